#!/bin/bash
# The submit scripts' own checks, without a cluster: a stand-in sbatch on the
# PATH records every submission and either accepts it (printing a job id, as
# sbatch --parsable does) or refuses it (status 1, as on an invalid partition).
# A refused submission must fail the script and print no job ids; a bad
# --sweep must be named as such before anything is submitted.
#
# usage: slurm_submit_test.sh IDEALGAS SCRIPTS_DIR
set -euo pipefail

idealgas=$(realpath "$1")
scripts=$(realpath "$2")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/idealgas-submit.XXXXXX")
trap 'rm -rf -- "$scratch"' EXIT
mkdir "$scratch/bin"
cat >"$scratch/bin/sbatch" <<'SBATCH'
#!/bin/bash
echo "$*" >>"$SUBMISSIONS"
if [ "$SBATCH_OUTCOME" = refuse ]; then
  echo "sbatch: error: Batch job submission failed: Invalid partition name specified" >&2
  exit 1
fi
echo $((100 + $(wc -l <"$SUBMISSIONS")))
SBATCH
chmod +x "$scratch/bin/sbatch"
export PATH="$scratch/bin:$PATH" IDEALGAS="$idealgas" SUBMISSIONS="$scratch/submissions"

failures=0
# expect STATUS OUTCOME STDOUT STDERR_PART SUBMISSIONS -- SCRIPT ARGS...
expect() {
  local status=$1 outcome=$2 want_out=$3 want_err=$4 want_submissions=$5 out err got
  shift 6
  : >"$SUBMISSIONS"
  rm -rf -- "$scratch/dir"
  got=0
  out=$(SBATCH_OUTCOME=$outcome "$scripts/$1" "$scratch/dir" "${@:2}" 2>"$scratch/err") || got=$?
  err=$(<"$scratch/err")
  local submissions
  submissions=$(wc -l <"$SUBMISSIONS")
  if [ "$got" != "$status" ] || [ "$out" != "$want_out" ] || [[ "$err" != *"$want_err"* ]] ||
    [ "$submissions" != "$want_submissions" ]; then
    echo "FAIL: $* (sbatch ${outcome}s): status $got (want $status), output '$out' (want" \
      "'$want_out'), $submissions submissions (want $want_submissions), errors: $err" >&2
    failures=$((failures + 1))
  fi
}

expect 0 accept "101 102" "" 2 -- submit-sweep.sh --sweep speed=1:2:2 --seed 1
expect 0 accept "101 102" "" 2 -- submit-sweep.sh --sweep speed=1:2:2 --seed=1 --runs=3
expect 0 accept "101 102" "" 2 -- submit-ensemble.sh 2 3 1
# A refused array: nothing more is submitted, no job id is printed.
expect 1 refuse "" "sbatch refused the job array" 1 -- submit-sweep.sh --sweep speed=1:2:2 --seed 1
expect 1 refuse "" "sbatch refused the job array" 1 -- submit-ensemble.sh 2 3 1
# The sweep's faults, each named, before any submission.
expect 2 accept "" "submit-sweep.sh: needs --sweep PARAM=FROM:TO:COUNT among the options" 0 \
  -- submit-sweep.sh --runs 2
expect 2 accept "" "--sweep: 'speed=1:2:0': COUNT must be a whole number from 1 to 10000" 0 \
  -- submit-sweep.sh --sweep speed=1:2:0
expect 2 accept "" "--sweep: 'speed=1:2:x': COUNT must be a whole number from 1 to 10000" 0 \
  -- submit-sweep.sh --sweep=speed=1:2:x
expect 2 accept "" "--sweep: 'speed=1:2:10001': COUNT must be a whole number from 1 to 10000" 0 \
  -- submit-sweep.sh --sweep speed=1:2:10001
# Options the program refuses fail here, in its words, not in every task.
expect 2 accept "" "submit-sweep.sh: the tasks would be refused, so nothing was submitted: --point: needs --seed" 0 \
  -- submit-sweep.sh --sweep speed=1:2:2
expect 2 accept "" "nothing was submitted: The following arguments were not expected: 3 --speeed" 0 \
  -- submit-sweep.sh --sweep speed=1:2:2 --seed 1 --speeed 3
expect 2 accept "" "nothing was submitted: --sweep: 'gravity=1:300:2' at gravity=300: at 300 a particle" 0 \
  -- submit-sweep.sh --sweep gravity=1:300:2 --seed 1
expect 2 accept "" "submit-ensemble.sh: the tasks would be refused, so nothing was submitted: --gravity: at 1e+99" 0 \
  -- submit-ensemble.sh 2 3 1 --gravity 1e99
# The options the scripts set for each task, or that no task could honour,
# each refused in one line that names it and says why; a sweep's --runs and
# --seed go through (above).
refused=(
  "submit-sweep.sh --threads: the scripts set it for each task from SLURM_CPUS_PER_TASK|--threads 4"
  "submit-ensemble.sh --threads: the scripts set it|--threads=2"
  "submit-sweep.sh --jsonl: each task writes its runs' records to DIR/point-I.jsonl|--jsonl x.jsonl"
  "submit-ensemble.sh --jsonl: each task writes its runs' records to DIR/shard-I.jsonl|--jsonl=x"
  "submit-sweep.sh --point: each task runs the point of its array index|--point 1"
  "submit-ensemble.sh --runs: each shard runs RUNS runs|--runs 4"
  "submit-ensemble.sh --seed: shard I runs the seeds FIRST + I x RUNS onwards|--seed=4"
  "submit-ensemble.sh --sweep: each shard would run the whole sweep|--sweep speed=1:2:2"
)
for case in "${refused[@]}"; do
  script=${case%% *} message=${case%|*}
  message="$script: ${message#* }"
  read -r -a options <<<"${case#*|}"
  if [ "$script" = submit-sweep.sh ]; then
    expect 2 accept "" "$message" 0 -- "$script" --sweep speed=1:2:2 --seed 1 "${options[@]}"
  else
    expect 2 accept "" "$message" 0 -- "$script" 2 3 1 "${options[@]}"
  fi
done
if [ -e "$scratch/dir" ]; then
  echo "FAIL: a refused submission made its directory" >&2
  failures=$((failures + 1))
fi
# A count with a leading zero is the program's decimal count, not octal.
expect 0 accept "101 102" "" 2 -- submit-sweep.sh --sweep speed=1:2:010 --seed 1
if ! grep -q -- '--array=0-9 ' "$SUBMISSIONS"; then
  echo "FAIL: --sweep speed=1:2:010 submitted $(head -n 1 "$SUBMISSIONS")" >&2
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || exit 1
echo "slurm_submit_test: passed"
