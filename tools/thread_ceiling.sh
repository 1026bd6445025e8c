#!/usr/bin/env bash
# What this machine's cores deliver together, as a ceiling for the thread team.
#
#   tools/thread_ceiling.sh [-c COPIES] [-r ROUNDS] [-b BINARY] [-t] [-- RUN OPTIONS]
#
# Times one single-thread run alone (the median of three), then starts COPIES
# independent copies of it at once, ROUNDS times, and prints per round:
#   throughput  sum over the copies of t_alone / t_copy, over COPIES: the share
#               of COPIES cores' work the machine delivered (1 on ideal cores);
#               a team that shares its work out as the members come free can
#               reach at most this efficiency;
#   lock-step   t_alone / (slowest copy): the most a team that gives each member
#               a fixed equal share, and waits for the slowest, can reach.
# On a virtual machine whose vCPUs share physical cores with each other (or with
# other guests), both fall below 1 with nothing wrong in the program.
# With -t it also times the run on COPIES threads after each round (the median
# of three) and prints the team's efficiency, t_alone / (COPIES t_team), and
# its share of that round's throughput.
#
# The default run is the thread benchmark's: N = 2,000, 3 blocks of 100 steps.
set -euo pipefail

copies=14
rounds=3
team=0
binary="$(dirname "${BASH_SOURCE[0]}")/../build/idealgas"
while getopts "c:r:b:t" option; do
  case "$option" in
    c) copies="$OPTARG" ;;
    r) rounds="$OPTARG" ;;
    b) binary="$OPTARG" ;;
    t) team=1 ;;
    *) echo "usage: $0 [-c COPIES] [-r ROUNDS] [-b BINARY] [-t] [-- RUN OPTIONS]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[[ "${1:-}" == "--" ]] && shift
run=("$@")
((${#run[@]})) || run=(--seed 1 --particles 2000 --blocks 3 --steps 100)

if ! [[ "$copies" =~ ^[1-9][0-9]*$ && "$rounds" =~ ^[1-9][0-9]*$ ]]; then
  echo "$0: COPIES and ROUNDS must be positive integers" >&2
  exit 2
fi
if [[ ! -x "$binary" ]]; then
  echo "$0: no program at $binary (build it, or give -b BINARY)" >&2
  exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Wall-clock seconds of one run of the program, written to file $1; on $2
# threads (1 unless given).
timed_run() {
  local start end
  start=$(date +%s%N)
  "$binary" "${run[@]}" --threads "${2:-1}" >/dev/null
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.4f\n", ns / 1e9 }' >"$1"
}

for k in 1 2 3; do timed_run "$work/alone.$k"; done
alone=$(sort -n "$work"/alone.* | sed -n 2p)
echo "one copy alone: $alone s (median of 3); $copies copies at once, rounds: $rounds"

for ((round = 1; round <= rounds; ++round)); do
  rm -f "$work"/copy.*
  for ((c = 1; c <= copies; ++c)); do timed_run "$work/copy.$c" & done
  wait
  sort -n "$work"/copy.* | awk -v alone="$alone" -v copies="$copies" -v round="$round" '
    { t[NR] = $1; share += alone / $1 }
    END {
      line = ""
      for (i = 1; i <= NR; ++i) line = line sprintf(" %.2f", t[i])
      printf "round %d: copies took%s s\n", round, line
      printf "  throughput %.2f of ideal, lock-step %.2f\n", share / copies, alone / t[NR]
    }' | tee "$work/round"
  ((team)) || continue
  for k in 1 2 3; do timed_run "$work/team.$k" "$copies"; done
  throughput=$(awk '/throughput/ { print $2 }' "$work/round")
  sort -n "$work"/team.* | sed -n 2p | awk -v alone="$alone" -v copies="$copies" \
    -v ceiling="$throughput" '{
      efficiency = alone / (copies * $1)
      printf "  the run on %d threads: %.3f s, efficiency %.2f, %.2f of the throughput\n",
             copies, $1, efficiency, efficiency / ceiling
    }'
done
