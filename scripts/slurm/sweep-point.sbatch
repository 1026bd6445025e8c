#!/bin/bash
# One point of a sweep as one task of a Slurm job array: task I runs point I
# with the value and seeds it has in the whole sweep, and records its runs as
# JSON lines for the combine job. The arguments after DIR are the sweep's
# options, the same for every task:
#   sbatch --array=0-19 sweep-point.sbatch DIR --sweep speed=1:10:20 --runs 8 --seed 1
# submit-sweep.sh submits it with the combine job. $IDEALGAS names the program
# (default: idealgas on the PATH).
#SBATCH --job-name=idealgas-point
#SBATCH --cpus-per-task=1
set -euo pipefail
dir=$1
shift
# SLURM_CPUS_PER_TASK is set only when the job asks for --cpus-per-task.
exec "${IDEALGAS:-idealgas}" "$@" --point "$SLURM_ARRAY_TASK_ID" \
  --threads "${SLURM_CPUS_PER_TASK:-1}" --jsonl "$dir/point-$SLURM_ARRAY_TASK_ID.jsonl"
