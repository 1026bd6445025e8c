# shellcheck shell=bash
# Shared by the submit scripts (sourced, not run): the output directory's
# check and the two submissions, a job array and the combine step after it.

slurm_scripts="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# DIR must not hold run records already: the combine step merges every
# *.jsonl it finds there with the new ones.
require_fresh_directory() {
  local dir=$1
  mkdir -p "$dir"
  if compgen -G "$dir/*.jsonl" >/dev/null; then
    echo "${0##*/}: $dir already holds run records (*.jsonl), which the combine step would merge" \
      "with the new ones: choose a fresh directory" >&2
    exit 2
  fi
}

# submit_array DIR TASKS LOG_NAME SCRIPT [SCRIPT_ARGS...]: SCRIPT as an array of
# TASKS tasks, each one's log DIR/LOG_NAME-I.log. Prints the array's job id.
submit_array() {
  local dir=$1 tasks=$2 log_name=$3 script=$4 id
  shift 4
  id=$(sbatch --parsable --array="0-$((tasks - 1))" --output="$dir/$log_name-%a.log" \
    "$slurm_scripts/$script" "$@")
  echo "${id%%;*}"
}

# submit_combine DIR ARRAY_ID [COMBINE_ARGS...]: the combine step, to start once
# every task of the array has succeeded. Prints its job id.
submit_combine() {
  local dir=$1 array=$2 id
  shift 2
  id=$(sbatch --parsable --dependency="afterok:$array" --kill-on-invalid-dep=yes \
    --output="$dir/combine.log" "$slurm_scripts/combine.sbatch" "$dir" "$@")
  echo "${id%%;*}"
}
