#!/bin/bash
# Submits an ensemble to Slurm as a job array of SHARDS tasks of RUNS runs
# each, with consecutive seed ranges from FIRST, and the combine step as a job
# that starts once every task has succeeded.
#   submit-ensemble.sh [--resume] [--] DIR SHARDS RUNS FIRST [idealgas options]
# DIR receives shard-I.jsonl and shard-I.log per task, then combined.txt (the
# ensemble's statistics, as --runs SHARDS*RUNS --seed FIRST prints them).
# Prints the two job ids. After a failed task, the same command with --resume
# submits only the shards whose records are missing, and the combine step.
# The program is $IDEALGAS, or idealgas on the PATH, checked here first.
set -euo pipefail
usage="submit-ensemble.sh [--resume] [--] DIR SHARDS RUNS FIRST [idealgas options]"
# shellcheck source=submit-common.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/submit-common.sh"
parse_submit_options "$@"
set -- "${operands[@]}"
[ $# -ge 4 ] || fail_usage "usage: $usage"
dir=$(absolute_directory "$1")
shards=$2 runs=$3 first=$4
shift 4
for number in "$shards" "$runs" "$first"; do
  [[ "$number" =~ ^[0-9]+$ ]] || fail_usage "SHARDS, RUNS and FIRST must be whole numbers, not '$number'"
done
[ "$shards" -ge 1 ] || fail_usage "SHARDS must be at least 1"
refuse_task_options shard "$@"
refuse_option --runs "each shard runs RUNS runs (SHARDS x RUNS in all): give the count as RUNS,\
 not among the options" "$@"
refuse_option --seed "shard I runs the seeds FIRST + I x RUNS onwards, so that no two shards\
 share a seed: give the first seed as FIRST, not among the options" "$@"
refuse_option --sweep "each shard would run the whole sweep, on seeds that overlap the next\
 shard's: submit a sweep with submit-sweep.sh, one task a point" "$@"
check_program
settle_kernel "$@"
check_task_options "$@" "${kernel_option[@]}" --runs "$runs" --seed "$first" --threads 1 \
  --jsonl "$dir/shard-0.jsonl"
require_fresh_directory "$dir"
tasks=$(missing_tasks "$dir" "$shards" shard)
[ -n "$tasks" ] || fail_usage "--resume: '$dir' holds the records of every shard already"
array=$(submit_array "$dir" "$tasks" shard ensemble-shard.sbatch "$dir" "$runs" "$first" "$@" "${kernel_option[@]}")
combine=$(submit_combine "$dir" "$array")
echo "$array $combine"
