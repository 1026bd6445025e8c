#!/bin/bash
# Submits a sweep to Slurm as a job array, one task per point, and the combine
# step as a job that starts once every task has succeeded.
#   submit-sweep.sh DIR --sweep PARAM=FROM:TO:COUNT [idealgas options]
# DIR receives point-I.jsonl and point-I.log per task, then sweep.csv and
# combined.txt (the test of the law, and the fit). Prints the two job ids.
# sbatch options such as the partition come from the environment
# (SBATCH_PARTITION, SBATCH_TIMELIMIT, ...).
set -euo pipefail
# shellcheck source=submit-common.sh
source "$(dirname "${BASH_SOURCE[0]}")/submit-common.sh"
if [ $# -lt 1 ]; then
  echo "usage: submit-sweep.sh DIR --sweep PARAM=FROM:TO:COUNT [idealgas options]" >&2
  exit 2
fi
dir=$1
shift
sweep=""
previous=""
for arg in "$@"; do
  case "$previous:$arg" in
    --sweep:*) sweep=$arg ;;
    *:--sweep=*) sweep=${arg#--sweep=} ;;
  esac
  previous=$arg
done
count=${sweep##*:}
if ! [[ "$count" =~ ^[0-9]+$ ]] || [ "$count" -lt 1 ]; then
  echo "submit-sweep.sh: needs --sweep PARAM=FROM:TO:COUNT among the options" >&2
  exit 2
fi
require_fresh_directory "$dir"
array=$(submit_array "$dir" "$count" point sweep-point.sbatch "$dir" "$@")
echo "$array $(submit_combine "$dir" "$array" --csv "$dir/sweep.csv")"
