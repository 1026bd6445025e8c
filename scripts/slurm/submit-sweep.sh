#!/bin/bash
# Submits a sweep to Slurm as a job array, one task per point, and the combine
# step as a job that starts once every task has succeeded.
#   submit-sweep.sh DIR --sweep PARAM=FROM:TO:COUNT [idealgas options]
# DIR receives point-I.jsonl and point-I.log per task, then sweep.csv and
# combined.txt (the test of the law, and the fit). Prints the two job ids.
# sbatch options such as the partition come from the environment
# (SBATCH_PARTITION, SBATCH_TIMELIMIT, ...).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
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
mkdir -p "$dir"
if compgen -G "$dir/*.jsonl" >/dev/null; then
  echo "${0##*/}: $dir already holds run records (*.jsonl), which the combine step would merge" \
    "with the new ones: choose a fresh directory" >&2
  exit 2
fi
array=$(sbatch --parsable --array="0-$((count - 1))" --output="$dir/point-%a.log" \
  "$here/sweep-point.sbatch" "$dir" "$@")
array=${array%%;*}
combine=$(sbatch --parsable --dependency="afterok:$array" --kill-on-invalid-dep=yes \
  --output="$dir/combine.log" "$here/combine.sbatch" "$dir" --csv "$dir/sweep.csv")
echo "${array} ${combine%%;*}"
