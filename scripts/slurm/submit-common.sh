# shellcheck shell=bash
# Shared by the submit scripts (sourced, not run): their own options, the
# program's check, the output directory's check and the two submissions, a job
# array and the combine step after it.

slurm_scripts="$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)"
script_name=${0##*/}
: "${usage:?the submit script sets its usage line before sourcing this}"

fail_usage() {
  echo "$script_name: $*" >&2
  exit 2
}

# A submission sbatch refused. The submit functions run in command
# substitutions, so this ends that subshell, and the failed assignment then
# ends the script (set -e) before anything else is submitted or printed.
fail_submission() {
  echo "$script_name: $*" >&2
  exit 1
}

# The submit scripts' own options, before DIR: --resume, and -- (after which
# DIR may begin with '-'). Sets `resume` and `operands` (the rest).
parse_submit_options() {
  resume=""
  while [ $# -gt 0 ]; do
    case $1 in
      --resume) resume=1 ;;
      --) shift && break ;;
      -h | --help) echo "$usage" && exit 0 ;;
      -*) fail_usage "unknown option '$1' (a DIR that begins with '-' follows --); usage: $usage" ;;
      *) break ;;
    esac
    shift
  done
  # shellcheck disable=SC2034  # read by the submit script
  operands=("$@")
}

# The program every task runs: $IDEALGAS, or idealgas on the PATH, run here
# once before anything is submitted (the tasks inherit this environment), and
# passed to the tasks by its full path.
check_program() {
  local program=${IDEALGAS:-idealgas} found
  if ! found=$(command -v -- "$program") || ! "$found" --version >/dev/null 2>&1; then
    if [ -n "${IDEALGAS:-}" ]; then
      fail_usage "IDEALGAS='$IDEALGAS' does not run (idealgas --version failed): name the program" \
        "with IDEALGAS=/path/to/idealgas, on a file system the cluster's nodes share"
    fi
    fail_usage "idealgas is not on the PATH here, so no task could run it: put its directory on" \
      "the PATH (PATH=/opt/idealgas/bin:\$PATH) or name it with IDEALGAS=/path/to/idealgas"
  fi
  IDEALGAS=$(realpath -- "$found")
  export IDEALGAS
}

# refuse_option OPTION WHY [OPTIONS...]: OPTION among the user's OPTIONS
# (--name VALUE or --name=VALUE) is one the scripts set for each task, or one
# no task could honour; refused here in one line, saying why, rather than in
# the program's words about an option given twice.
refuse_option() {
  local option=$1 why=$2 arg
  shift 2
  for arg in "$@"; do
    case $arg in
      "$option" | "$option"=*) fail_usage "$option: $why" ;;
    esac
  done
}

# refuse_task_options NAME [OPTIONS...]: each task runs with --threads from
# its SLURM_CPUS_PER_TASK (its allocation's CPUs) and writes its records to
# DIR/NAME-I.jsonl, where the combine step finds them.
refuse_task_options() {
  local name=$1
  shift
  refuse_option --threads "the scripts set it for each task from SLURM_CPUS_PER_TASK (the CPUs\
 each task is given, --cpus-per-task in the .sbatch scripts): leave it out of the options" "$@"
  refuse_option --jsonl "each task writes its runs' records to DIR/$name-I.jsonl (I its array\
 index), which the combine step merges: leave it out of the options" "$@"
}

# A task's command line (its program's options) checked by the program here
# with --check, so that options it refuses (a typo, a value out of range, a
# sweep without --seed) fail now, in one line, rather than in every task.
check_task_options() {
  local refusal
  if ! refusal=$("$IDEALGAS" "$@" --check 2>&1); then
    fail_usage "the tasks would be refused, so nothing was submitted: ${refusal#idealgas: }"
  fi
}

# Every task computes the pair forces with one kernel: the one the program
# chooses here (timed once and kept in its cache), passed as --kernel. Tasks
# that each timed the candidates afresh could choose differently under load,
# and the kernels that trade exactness for speed give other last bits, so the
# points (or shards) of one job would not be computed alike. A --kernel among
# the options is kept as given. Sets kernel_option.
settle_kernel() {
  local arg name
  kernel_option=()
  for arg in "$@"; do
    case $arg in --kernel | --kernel=*) return ;; esac
  done
  name=$("$IDEALGAS" --version 2>/dev/null |
    sed -n 's/^pair sweep kernel: \([a-z0-9_]*\).*/\1/p')
  [ -n "$name" ] || fail_usage "'$IDEALGAS --version' names no pair sweep kernel: give --kernel NAME"
  kernel_option=(--kernel "$name")
}

# DIR as a full path, so that no command reads it as an option; refused if
# Slurm would rewrite it: --output reads %x as a pattern (written %% here) and
# a backslash as "no patterns at all", which would merge every task's log.
absolute_directory() {
  local dir=$1
  [ -n "$dir" ] || fail_usage "the output directory is empty"
  case $dir in
    *\\*) fail_usage "'$dir' holds a backslash, which Slurm's --output would read as an escape:" \
      "choose a directory name without one" ;;
  esac
  case $dir in
    /*) ;;
    *) dir=$PWD/$dir ;;
  esac
  printf '%s\n' "$dir"
}

# DIR for a --output pattern: each % doubled.
output_pattern() { printf '%s\n' "${1//%/%%}"; }

# DIR must not hold run records already: the combine step merges every
# *.jsonl it finds there with the new ones. With --resume it must exist.
require_fresh_directory() {
  local dir=$1 records
  if [ -n "$resume" ]; then
    [ -d "$dir" ] || fail_usage "--resume: '$dir' is not a directory"
    return
  fi
  mkdir -p -- "$dir"
  records=("$dir"/*.jsonl)
  if [ -e "${records[0]}" ]; then
    fail_usage "'$dir' already holds run records (*.jsonl), which the combine step would merge" \
      "with the new ones: choose a fresh directory, or give --resume to run only the missing tasks"
  fi
}

# The tasks of TASKS whose records DIR/NAME-I.jsonl are missing, as an array
# index list ("2,5"); all of them (0-(TASKS-1)) without --resume. Empty if none.
missing_tasks() {
  local dir=$1 tasks=$2 name=$3 list="" i
  if [ -z "$resume" ]; then
    printf '0-%s\n' "$((tasks - 1))"
    return
  fi
  for ((i = 0; i < tasks; ++i)); do
    [ -e "$dir/$name-$i.jsonl" ] || list+=${list:+,}$i
  done
  printf '%s\n' "$list"
}

# submit_array DIR INDICES LOG_NAME SCRIPT [SCRIPT_ARGS...]: SCRIPT as an array
# of the tasks INDICES (0-19, or 2,5), each one's log DIR/LOG_NAME-I.log (a
# resumed task's after the failed attempt's). Prints the array's job id.
submit_array() {
  local dir=$1 indices=$2 log_name=$3 script=$4 id mode=truncate
  shift 4
  [ -z "$resume" ] || mode=append
  id=$(sbatch --parsable --array="$indices" --output="$(output_pattern "$dir")/$log_name-%a.log" \
    --open-mode="$mode" "$slurm_scripts/$script" "$@") ||
    fail_submission "sbatch refused the job array (its message above): nothing was submitted"
  echo "${id%%;*}"
}

# submit_combine DIR ARRAY_ID [COMBINE_ARGS...]: the combine step, to start once
# every task of the array has succeeded. Prints its job id.
submit_combine() {
  local dir=$1 array=$2 id
  shift 2
  id=$(sbatch --parsable --dependency="afterok:$array" --kill-on-invalid-dep=yes \
    --output="$(output_pattern "$dir")/combine.log" "$slurm_scripts/combine.sbatch" "$dir" "$@") ||
    fail_submission "sbatch refused the combine job (its message above), so job array $array" \
      "runs without it: cancel it (scancel $array) and submit again"
  echo "${id%%;*}"
}
