#!/usr/bin/env bash
# Collisions per second of two builds of hard_spheres_bench, side by side:
# each benchmark runs A, B, A, B, ... on one pinned core, and the medians and
# the median of the pairs' ratios B/A are printed. For a machine whose load
# drifts: a ratio of runs taken seconds apart holds better than two figures
# taken minutes apart.
#
#   bench/hard_spheres_ab.sh OLD_BENCH NEW_BENCH [PAIRS] [CPU] [FILTER]
#
# PAIRS defaults to 5, CPU to 0, FILTER to every BM_HardSphereCollisions size
# (a FILTER naming N:1000000 adds --million).
set -euo pipefail
usage="usage: bench/hard_spheres_ab.sh OLD_BENCH NEW_BENCH [PAIRS] [CPU] [FILTER]"
old="${1:?$usage}"
new="${2:?$usage}"
pairs="${3:-5}"
cpu="${4:-0}"
filter="${5:-BM_HardSphereCollisions/}"
extra=()
[[ "$filter" == *1000000* ]] && extra=(--million)
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# "SIDE NAME SECONDS_PER_COLLISION" of one run of bench $2 on benchmark $3.
run() {
  taskset -c "$cpu" "$2" "${extra[@]}" --benchmark_filter="$3" \
    --benchmark_out="$scratch/out.json" --benchmark_out_format=json >/dev/null 2>&1
  python3 - "$1" "$scratch/out.json" <<'PY'
import json, sys
for b in json.load(open(sys.argv[2]))["benchmarks"]:
    print(sys.argv[1], b["name"], b["seconds_per_collision"])
PY
}

for name in $("$old" "${extra[@]}" --benchmark_list_tests --benchmark_filter="$filter"); do
  for ((p = 0; p < pairs; ++p)); do
    run A "$old" "^${name}\$"
    run B "$new" "^${name}\$"
  done
done >"$scratch/runs"
python3 - "$scratch/runs" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    side, name, seconds = line.split()
    runs.setdefault(name, {"A": [], "B": []})[side].append(float(seconds))
print("%-52s %15s %15s %6s  %s" % ("benchmark", "A collisions/s", "B collisions/s", "B/A", "pairs"))
for name, r in runs.items():
    ratios = [a / b for a, b in zip(r["A"], r["B"])]
    print("%-52s %15.4g %15.4g %6.2f  %.2f-%.2f" % (
        name, 1 / statistics.median(r["A"]), 1 / statistics.median(r["B"]),
        statistics.median(ratios), min(ratios), max(ratios)))
PY
