#!/usr/bin/env bash
# Builds idealgas at two commits side by side and compares, byte for byte, the
# outputs a refactoring must leave alone: the golden report, a fixed seed's
# report, summary, CSV, JSON and JSONL, an ensemble, a sweep's CSV and its fit,
# a combine of the sweep's records, and a trajectory; standard output and
# standard error of every run (*.txt, *.err).
#
#   tools/compare_outputs.sh OLD_REF [NEW_REF]    (NEW_REF defaults to HEAD)
#
# Each commit is exported with git archive and built (Release, no tests) under
# ${IDEALGAS_COMPARE_DIR:-/tmp/idealgas-compare}/<commit>, reused when present.
# Prints one line per output and exits 1 if any differs. An output that differs
# only in what says what made it (the version, the pair kernel, the comment
# line of a CSV, a trajectory's provenance fields and radius and masses
# columns: tools/strip_provenance.py) is listed as "made-by" and does not
# fail. --help is shown as a diff for information only: its wording may change.
set -euo pipefail
cd "$(dirname "$0")/.."

old_ref="${1:?usage: tools/compare_outputs.sh OLD_REF [NEW_REF]}"
new_ref="${2:-HEAD}"
root="${IDEALGAS_COMPARE_DIR:-/tmp/idealgas-compare}"
jobs="${IDEALGAS_COMPARE_JOBS:-4}"

build_at() {
  local commit dir
  commit="$(git rev-parse --verify "$1^{commit}")"
  dir="$root/$commit"
  if [ ! -x "$dir/build/idealgas" ]; then
    rm -rf "$dir" && mkdir -p "$dir/src"
    git archive "$commit" | tar -x -C "$dir/src"
    cmake -S "$dir/src" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DIDEALGAS_BUILD_TESTS=OFF \
      >/dev/null
    cmake --build "$dir/build" -j "$jobs" --target idealgas >/dev/null
  fi
  echo "$dir"
}

# Runs every case with the binary $1, writing into the directory $2.
produce() {
  local exe="$1" out="$2"
  mkdir -p "$out" && cd "$out"
  "$exe" --seed 1 >golden.txt 2>golden.err
  "$exe" --seed 7 --summary --csv run.csv --json run.json --jsonl run.jsonl >summary.txt \
    2>summary.err
  "$exe" --seed 9 --particles 7 --box 3 4 50 --radius 0.2 --speed 3 --blocks 4 --steps 300 \
    --json small.json --csv small.csv >small.txt 2>small.err
  "$exe" --seed 3 --runs 5 --blocks 4 --steps 250 --jsonl ensemble.jsonl >ensemble.txt \
    2>ensemble.err
  "$exe" --seed 5 --sweep speed=2:6:3 --runs 3 --blocks 2 --steps 250 --csv sweep.csv \
    --jsonl sweep.jsonl >sweep.txt 2>sweep.err
  "$exe" --seed 5 --sweep box-z=50:150:3 --runs 2 --blocks 2 --steps 200 >sweep_box.txt \
    2>sweep_box.err
  "$exe" --combine sweep.jsonl >combine.txt 2>combine.err
  "$exe" --seed 2 --blocks 2 --steps 500 --trajectory run.xyz --every 50 >trajectory_report.txt \
    2>trajectory.err
  PRINTF_EXPONENT_DIGITS=2 "$exe" --seed 1 >golden_two_digits.txt 2>golden_two_digits.err
  # Hard spheres, where the program has them (an older one refuses the option).
  "$exe" --seed 4 --collisions --blocks 2 --steps 200 --summary --json spheres.json \
    >spheres.txt 2>spheres.err || true
  "$exe" --seed 4 --collisions --sweep radius=0.2:0.4:2 --runs 2 --blocks 2 --steps 100 \
    >spheres_sweep.txt 2>spheres_sweep.err || true
  "$exe" --help >help.txt
  cd - >/dev/null
}

old_dir="$(build_at "$old_ref")"
new_dir="$(build_at "$new_ref")"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
produce "$old_dir/build/idealgas" "$scratch/old"
produce "$new_dir/build/idealgas" "$scratch/new"

echo "old: $old_ref ($(git rev-parse --short "$old_ref")), new: $new_ref ($(git rev-parse --short "$new_ref"))"
status=0
for file in $(cd "$scratch/old" && ls); do
  [ "$file" = help.txt ] && continue
  if cmp -s "$scratch/old/$file" "$scratch/new/$file"; then
    printf '  identical  %-24s %8d bytes\n' "$file" "$(wc -c <"$scratch/old/$file")"
  elif cmp -s <(python3 tools/strip_provenance.py "$scratch/old/$file") \
              <(python3 tools/strip_provenance.py "$scratch/new/$file"); then
    printf '  made-by    %-24s (differs only in what says what made it)\n' "$file"
  else
    printf '  DIFFERENT  %s\n' "$file"
    status=1
  fi
done
if ! cmp -s "$scratch/old/help.txt" "$scratch/new/help.txt"; then
  echo "  --help changed (for information):"
  diff "$scratch/old/help.txt" "$scratch/new/help.txt" | sed 's/^/    /' || true
fi
exit $status
