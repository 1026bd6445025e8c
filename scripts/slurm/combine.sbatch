#!/bin/bash
# Merges the JSON lines that an array job left in DIR: the ensemble's
# statistics, or a sweep's test of the law and fit, into DIR/combined.txt; further
# arguments go to idealgas --combine (--csv FILE, --plot FILE.png).
#   sbatch --dependency=afterok:ARRAY_JOB combine.sbatch DIR [--csv DIR/sweep.csv]
#SBATCH --job-name=idealgas-combine
set -euo pipefail
dir=$1
shift
"${IDEALGAS:-idealgas}" --combine "$dir"/*.jsonl "$@" > "$dir/combined.txt"
