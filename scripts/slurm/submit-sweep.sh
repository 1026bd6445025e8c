#!/bin/bash
# Submits a sweep to Slurm as a job array, one task per point, and the combine
# step as a job that starts once every task has succeeded.
#   submit-sweep.sh [--resume] [--] DIR --sweep PARAM=FROM:TO:COUNT [idealgas options]
# DIR receives point-I.jsonl and point-I.log per task, then sweep.csv and
# combined.txt (the test of the law, and the fit). Prints the two job ids.
# After a failed task (the combine job is then cancelled), the same command
# with --resume submits only the points whose records are missing, and the
# combine step again.
# The program is $IDEALGAS, or idealgas on the PATH, checked here before
# anything is submitted. sbatch options such as the partition come from the
# environment (SBATCH_PARTITION, SBATCH_TIMELIMIT, ...).
set -euo pipefail
usage="submit-sweep.sh [--resume] [--] DIR --sweep PARAM=FROM:TO:COUNT [idealgas options]"
# shellcheck source=submit-common.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/submit-common.sh"
parse_submit_options "$@"
set -- "${operands[@]}"
[ $# -ge 1 ] || fail_usage "usage: $usage"
dir=$(absolute_directory "$1")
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
[ -n "$sweep" ] || fail_usage "needs --sweep PARAM=FROM:TO:COUNT among the options"
# COUNT as the program reads it (decimal, a leading zero too), within its bound.
count=${sweep##*:}
if ! [[ "$count" =~ ^[0-9]{1,9}$ ]] || ((10#$count < 1 || 10#$count > 10000)); then
  fail_usage "--sweep: '$sweep': COUNT must be a whole number from 1 to 10000"
fi
count=$((10#$count))
refuse_task_options point "$@"
refuse_option --point "each task runs the point of its array index (SLURM_ARRAY_TASK_ID), one\
 task a point: leave it out of the options (--resume runs only the points whose records are\
 missing)" "$@"
check_program
settle_kernel "$@"
check_task_options "$@" "${kernel_option[@]}" --point 0 --threads 1 --jsonl "$dir/point-0.jsonl"
require_fresh_directory "$dir"
tasks=$(missing_tasks "$dir" "$count" point)
[ -n "$tasks" ] || fail_usage "--resume: '$dir' holds the records of every point already"
array=$(submit_array "$dir" "$tasks" point sweep-point.sbatch "$dir" "$@" "${kernel_option[@]}")
combine=$(submit_combine "$dir" "$array" --csv "$dir/sweep.csv")
echo "$array $combine"
