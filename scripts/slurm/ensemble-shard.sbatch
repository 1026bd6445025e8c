#!/bin/bash
# One shard of an ensemble as one task of a Slurm job array: task I runs RUNS
# runs with seeds FIRST + I * RUNS onwards, so the shards cover consecutive,
# disjoint seed ranges, and records them as JSON lines for the combine job.
#   sbatch --array=0-3 ensemble-shard.sbatch DIR RUNS FIRST [idealgas options]
# submit-ensemble.sh submits it with the combine job. $IDEALGAS names the
# program (default: idealgas on the PATH).
#SBATCH --job-name=idealgas-shard
#SBATCH --cpus-per-task=1
set -euo pipefail
dir=$1 runs=$2 first=$3
shift 3
exec "${IDEALGAS:-idealgas}" "$@" --runs "$runs" --seed "$((first + SLURM_ARRAY_TASK_ID * runs))" \
  --threads "${SLURM_CPUS_PER_TASK:-1}" --jsonl "$dir/shard-$SLURM_ARRAY_TASK_ID.jsonl"
