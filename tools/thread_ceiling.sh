#!/usr/bin/env bash
# What this machine's cores deliver together, as a ceiling for the thread team.
#
#   tools/thread_ceiling.sh [-c COPIES | -C CPUS] [-r ROUNDS] [-b BINARY] [-t] [-o OTHER]
#                           [-- RUN OPTIONS]
#
# Each round, on the CPUs 0 ... COPIES - 1, or on the CPUs of the list CPUS
# (taskset's form, say 10-14 or 0,2,4-6: one copy on each, the team on all of
# them; the rest of the machine left to other work), with taskset:
#   1. times one single-thread run alone, pinned to one of those CPUs (the
#      median of three), as the round's baseline: a baseline taken once, or
#      unpinned, drifts with the load away from the copies it is set against;
#   2. starts COPIES independent copies of it at once, each pinned to its own
#      CPU, and prints
#        throughput  sum over the copies of t_alone / t_copy, over COPIES: the
#                    share of COPIES cores' work the machine delivered (1 on
#                    ideal cores); a team that shares its work out as its
#                    members come free can reach at most this efficiency;
#        lock-step   t_alone / (slowest copy): the most a team that gives each
#                    member a fixed equal share, and waits for the slowest each
#                    step, can reach;
#   3. with -t, times the run on COPIES threads on the same CPUs (the median
#      of three) and prints the team's efficiency, t_alone / (COPIES t_team),
#      and its share of the round's lock-step ceiling and throughput; with
#      -o OTHER, also OTHER's run on COPIES threads (another build, say the
#      one before a change), interleaved with BINARY's, against the same
#      round's ceiling.
# Each round's line gives the load average as it starts: on a shared machine,
# compare rounds taken at a like load, and prefer a quiet moment.
# On a virtual machine whose vCPUs share physical cores with each other (or with
# other guests), all fall below 1 with nothing wrong in the program; a share
# above 1 means that the load changed within the round.
#
# The default run is N = 2,000, 3 blocks of 1,000 steps: some 3 s alone and
# 0.3 s on 14 threads. A run of 300 steps takes some 50 ms on 14 threads, of
# which the process's start-up (loading, the team's threads, the report) is
# several: that measures the start-up more than the team. At N = 8,000 give
# `-- --seed 1 --particles 8000 --blocks 2 --steps 100`.
set -euo pipefail

copies=14
cpu_list=""
rounds=3
team=0
other=""
binary="$(dirname "${BASH_SOURCE[0]}")/../build/idealgas"
usage="usage: $0 [-c COPIES | -C CPUS] [-r ROUNDS] [-b BINARY] [-t] [-o OTHER] [-- RUN OPTIONS]"
while getopts "c:C:r:b:to:" option; do
  case "$option" in
    c) copies="$OPTARG" ;;
    C) cpu_list="$OPTARG" ;;
    r) rounds="$OPTARG" ;;
    b) binary="$OPTARG" ;;
    t) team=1 ;;
    o) other="$OPTARG" team=1 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[[ "${1:-}" == "--" ]] && shift
run=("$@")
((${#run[@]})) || run=(--seed 1 --particles 2000 --blocks 3 --steps 1000)

if ! [[ "$copies" =~ ^[1-9][0-9]*$ && "$rounds" =~ ^[1-9][0-9]*$ ]]; then
  echo "$0: COPIES and ROUNDS must be positive integers" >&2
  exit 2
fi
command -v taskset >/dev/null || { echo "$0: needs taskset (util-linux)" >&2; exit 1; }
# The CPUs, one a line, of a list in taskset's form; nothing if it is not one.
cpus_of() {
  local part first last cpu
  [[ "$1" =~ ^[0-9]+(-[0-9]+)?(,[0-9]+(-[0-9]+)?)*$ ]] || return 0
  for part in ${1//,/ }; do
    first=${part%-*} last=${part#*-}
    for ((cpu = 10#$first; cpu <= 10#$last; ++cpu)); do echo "$cpu"; done
  done | sort -n | uniq
}
if [[ -n "$cpu_list" ]]; then
  mapfile -t cpu_of_copy < <(cpus_of "$cpu_list")
  if ((${#cpu_of_copy[@]} == 0)); then
    echo "$0: -C takes a list of CPUs such as 10-14 or 0,2,4-6, not '$cpu_list'" >&2
    exit 2
  fi
  copies=${#cpu_of_copy[@]}
else
  if ((copies > $(nproc))); then
    echo "$0: $copies copies need as many CPUs; this machine has $(nproc)" >&2
    exit 2
  fi
  mapfile -t cpu_of_copy < <(seq 0 $((copies - 1)))
fi
for cpu in "${cpu_of_copy[@]}"; do
  if ! taskset -c "$cpu" true 2>/dev/null; then
    echo "$0: this process may not run on CPU $cpu" >&2
    exit 2
  fi
done
if [[ ! -x "$binary" ]]; then
  echo "$0: no program at $binary (build it, or give -b BINARY)" >&2
  exit 1
fi
if [[ -n "$other" && ! -x "$other" ]]; then
  echo "$0: no program at $other (-o OTHER)" >&2
  exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cpus=$(IFS=,; echo "${cpu_of_copy[*]}")

# Wall-clock seconds of one run of the program on the CPUs $2, written to
# file $1; on $3 threads (1 unless given), of program $4 (BINARY unless given).
timed_run() {
  local start end
  start=$(date +%s%N)
  taskset -c "$2" "${4:-$binary}" "${run[@]}" --threads "${3:-1}" >/dev/null
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.4f\n", ns / 1e9 }' >"$1"
}

median_of_three() { sort -n "$@" | sed -n 2p; }

echo "$copies copies at once on CPUs $cpus, each round against its own pinned lone run; rounds: $rounds"
for ((round = 1; round <= rounds; ++round)); do
  rm -f "$work"/alone.* "$work"/copy.* "$work"/team.* "$work"/other.*
  load=$(cut -d' ' -f1 /proc/loadavg)
  lone_cpu=${cpu_of_copy[(round - 1) % copies]}
  for k in 1 2 3; do timed_run "$work/alone.$k" "$lone_cpu"; done
  alone=$(median_of_three "$work"/alone.*)
  for cpu in "${cpu_of_copy[@]}"; do timed_run "$work/copy.$cpu" "$cpu" & done
  wait
  sort -n "$work"/copy.* | awk -v alone="$alone" -v copies="$copies" -v round="$round" \
    -v cpu="$lone_cpu" -v load="$load" '
    { t[NR] = $1; share += alone / $1 }
    END {
      line = ""
      for (i = 1; i <= NR; ++i) line = line sprintf(" %.2f", t[i])
      printf "round %d (load average %s): one copy alone on CPU %d %.3f s; copies took%s s\n",
             round, load, cpu, alone, line
      printf "  throughput %.2f of ideal, lock-step %.2f\n", share / copies, alone / t[NR]
    }' | tee "$work/round"
  ((team)) || continue
  for k in 1 2 3; do
    timed_run "$work/team.$k" "$cpus" "$copies"
    [[ -z "$other" ]] || timed_run "$work/other.$k" "$cpus" "$copies" "$other"
  done
  throughput=$(awk '/throughput/ { print $2 }' "$work/round")
  lock_step=$(awk '/throughput/ { print $6 }' "$work/round")
  share() {
    median_of_three "$work/$1".* | awk -v alone="$alone" -v copies="$copies" -v who="$2" \
      -v throughput="$throughput" -v lock_step="$lock_step" '{
        efficiency = alone / (copies * $1)
        printf "  %s on %d threads: %.3f s, efficiency %.2f: %.2f of the lock-step ceiling, %.2f of the throughput\n",
               who, copies, $1, efficiency, efficiency / lock_step, efficiency / throughput
      }'
  }
  share team "the run"
  [[ -z "$other" ]] || share other "$other"
done
