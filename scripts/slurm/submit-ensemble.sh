#!/bin/bash
# Submits an ensemble to Slurm as a job array of SHARDS tasks of RUNS runs
# each, with consecutive seed ranges from FIRST, and the combine step as a job
# that starts once every task has succeeded.
#   submit-ensemble.sh DIR SHARDS RUNS FIRST [idealgas options]
# DIR receives shard-I.jsonl and shard-I.log per task, then combined.txt (the
# ensemble's statistics, as --runs SHARDS*RUNS --seed FIRST prints them).
# Prints the two job ids.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ $# -lt 4 ]; then
  echo "usage: submit-ensemble.sh DIR SHARDS RUNS FIRST [idealgas options]" >&2
  exit 2
fi
dir=$1 shards=$2 runs=$3 first=$4
shift 4
mkdir -p "$dir"
if compgen -G "$dir/*.jsonl" >/dev/null; then
  echo "${0##*/}: $dir already holds run records (*.jsonl), which the combine step would merge" \
    "with the new ones: choose a fresh directory" >&2
  exit 2
fi
array=$(sbatch --parsable --array="0-$((shards - 1))" --output="$dir/shard-%a.log" \
  "$here/ensemble-shard.sbatch" "$dir" "$runs" "$first" "$@")
array=${array%%;*}
combine=$(sbatch --parsable --dependency="afterok:$array" --kill-on-invalid-dep=yes \
  --output="$dir/combine.log" "$here/combine.sbatch" "$dir")
echo "${array} ${combine%%;*}"
