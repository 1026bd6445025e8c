#!/bin/bash
# Submits an ensemble to Slurm as a job array of SHARDS tasks of RUNS runs
# each, with consecutive seed ranges from FIRST, and the combine step as a job
# that starts once every task has succeeded.
#   submit-ensemble.sh DIR SHARDS RUNS FIRST [idealgas options]
# DIR receives shard-I.jsonl and shard-I.log per task, then combined.txt (the
# ensemble's statistics, as --runs SHARDS*RUNS --seed FIRST prints them).
# Prints the two job ids.
set -euo pipefail
# shellcheck source=submit-common.sh
source "$(dirname "${BASH_SOURCE[0]}")/submit-common.sh"
if [ $# -lt 4 ]; then
  echo "usage: submit-ensemble.sh DIR SHARDS RUNS FIRST [idealgas options]" >&2
  exit 2
fi
dir=$1 shards=$2 runs=$3 first=$4
shift 4
require_fresh_directory "$dir"
array=$(submit_array "$dir" "$shards" shard ensemble-shard.sbatch "$dir" "$runs" "$first" "$@")
echo "$array $(submit_combine "$dir" "$array")"
