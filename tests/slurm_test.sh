#!/bin/bash
# The README's cluster recipe on a real Slurm: a single-node cluster on
# localhost in a scratch directory (munged, slurmctld, slurmd, all started and
# stopped here), the sweep submitted with scripts/slurm/submit-sweep.sh as an
# array job and a dependent combine job, and an ensemble sharded by seed ranges
# with submit-ensemble.sh. The combined outputs must be byte-identical to the
# same sweep and ensemble run whole on this machine.
#
# One task of the sweep fails on its first attempt, so the README's recovery
# runs too: the combine job is cancelled, --combine names the missing point,
# and submit-sweep.sh --resume runs that point and the combine step again. The
# sweep's directory has a space and Slurm's own pattern characters in its name
# (%a, %j), the ensemble's begins with '-': logs and records must land there.
#
# usage: slurm_test.sh IDEALGAS SCRIPTS_DIR [OPTION...]
#
# OPTIONs are added to every run (sanitized and unoptimised builds pass a
# shorter run, --blocks 2 --steps 500, to stay well inside the time bound).
#
# Needs root (slurmd runs jobs as their user, munged as the munge user) and
# Debian's slurm-wlm and munge; without them it exits 77, which CTest shows as
# skipped, except under CI (CI set), where a missing package is a failure.
# IDEALGAS_SLURM_KEEP=1 keeps the scratch directory (logs, outputs) after a pass.
set -euo pipefail

idealgas=$(realpath "$1")
scripts=$(realpath "$2")
shift 2
shape=("$@")
# The README's sweep and an ensemble of the same size in four shards.
sweep=(--sweep speed=1:10:20 --runs 8 --seed 1 "${shape[@]}")
ensemble_shards=4 ensemble_runs=8 ensemble_seed=1
timeout_seconds=100

skip() {
  if [ -n "${CI:-}" ]; then
    echo "slurm_test: $1 (CI must run this test)" >&2
    exit 1
  fi
  echo "slurm_test: skipped: $1" >&2
  exit 77
}
fail() {
  echo "slurm_test: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || skip "needs root to start slurmd and munged"
for program in munged slurmctld slurmd sbatch scontrol squeue sinfo setpriv python3; do
  command -v "$program" >/dev/null ||
    skip "$program not found: install the Debian packages slurm-wlm and munge"
done
id munge >/dev/null 2>&1 || skip "no munge user: install the Debian package munge"

started=$SECONDS
scratch=$(mktemp -d "${TMPDIR:-/tmp}/idealgas-slurm.XXXXXX")
chmod 755 "$scratch"  # munged requires every directory above its socket to be searchable
daemons=()            # process ids of the daemons this script started

stop_daemons() {
  local pid
  for pid in "${daemons[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${daemons[@]}"; do wait "$pid" 2>/dev/null || true; done
  daemons=()
}
finish() {
  local status=$?
  stop_daemons
  if [ "$status" -eq 0 ] && [ -z "${IDEALGAS_SLURM_KEEP:-}" ]; then
    rm -rf "$scratch"
  else
    echo "slurm_test: logs and outputs kept in $scratch" >&2
  fi
}
trap finish EXIT

# The daemon's own words when it does not come up.
daemon_failed() {
  local name=$1 log=$2
  echo "slurm_test: $name did not start:" >&2
  sed 's/^/  /' "$log" >&2
  exit 1
}

# Waits until `check` succeeds while the daemon with process id `pid` lives.
wait_for() {
  local name=$1 pid=$2 log=$3 check=$4 deadline=$((SECONDS + 30))
  until eval "$check" >/dev/null 2>&1; do
    kill -0 "$pid" 2>/dev/null || daemon_failed "$name" "$log"
    [ "$SECONDS" -lt "$deadline" ] || daemon_failed "$name (not ready after 30 s)" "$log"
    sleep 0.2
  done
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

start_munge() {
  local dir=$scratch/munge
  mkdir -m 755 "$dir"
  head -c 1024 /dev/urandom >"$dir/munge.key"
  chmod 400 "$dir/munge.key"
  chown -R munge:munge "$dir"
  setpriv --reuid=munge --regid=munge --init-groups \
    munged --foreground --key-file="$dir/munge.key" --socket="$dir/munge.socket" \
    --pid-file="$dir/munged.pid" --log-file="$dir/munged.log" --seed-file="$dir/munged.seed" \
    >"$scratch/munged.out" 2>&1 &
  daemons+=($!)
  wait_for munged "$!" "$scratch/munged.out" "[ -S '$dir/munge.socket' ]"
}

write_slurm_conf() {
  mkdir "$scratch/state" "$scratch/spool"
  cat >"$scratch/slurm.conf" <<EOF
ClusterName=idealgas-test
SlurmctldHost=localhost
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$scratch/munge/munge.socket
StateSaveLocation=$scratch/state
SlurmdSpoolDir=$scratch/spool
SlurmctldPidFile=$scratch/slurmctld.pid
SlurmdPidFile=$scratch/slurmd.pid
SlurmctldLogFile=$scratch/slurmctld.log
SlurmdLogFile=$scratch/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MailProg=/bin/true
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
# The node counts as the 4 CPUs configured here whatever the machine has, so a
# smaller machine is not drained for too few.
SlurmdParameters=config_overrides
NodeName=localhost CPUs=4 State=UNKNOWN
PartitionName=test Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF
}

start_slurm() {
  export SLURM_CONF=$scratch/slurm.conf
  slurmctld -D -i >"$scratch/slurmctld.out" 2>&1 &
  daemons+=($!)
  local controller=$!
  wait_for slurmctld "$controller" "$scratch/slurmctld.out" "scontrol ping | grep -q UP"
  slurmd -D -N localhost >"$scratch/slurmd.out" 2>&1 &
  daemons+=($!)
  wait_for slurmd "$!" "$scratch/slurmd.out" "sinfo -h -n localhost -o %t | grep -qx idle"
  kill -0 "$controller" 2>/dev/null || daemon_failed slurmctld "$scratch/slurmctld.out"
}

job_state() { scontrol show job -o "$1" | grep -o 'JobState=[A-Z_]*' | head -n 1 | cut -d= -f2; }

# Waits for a job to end; prints its final state.
wait_for_job() {
  local job=$1 deadline=$2 state
  while :; do
    state=$(job_state "$job")
    case "$state" in
      PENDING | RUNNING | CONFIGURING | COMPLETING | "") ;;
      *) echo "$state" && return ;;
    esac
    [ "$SECONDS" -lt "$deadline" ] || fail "job $job still $state after ${timeout_seconds} s"
    sleep 0.5
  done
}

# Each job must have completed; a failed one shows its task logs.
expect_completed() {
  local what=$1 dir=$2 job=$3 state
  state=$(wait_for_job "$job" "$((started + timeout_seconds))")
  if [ "$state" != COMPLETED ]; then
    echo "slurm_test: the $what combine job ended $state; the task logs say:" >&2
    tail -n +1 "$dir"/*.log >&2 || true
    scontrol show job "$job" >&2 || true
    exit 1
  fi
}

expect_same() {
  cmp "$1" "$2" || {
    diff "$1" "$2" >&2 || true
    fail "$3: $1 and $2 differ"
  }
}

# The reference runs on this machine while the cluster starts.
mkdir "$scratch/whole"
(cd "$scratch/whole" &&
  "$idealgas" "${sweep[@]}" --csv sweep.csv --jsonl sweep.jsonl >sweep.txt &&
  "$idealgas" --runs $((ensemble_shards * ensemble_runs)) --seed "$ensemble_seed" "${shape[@]}" \
    >ensemble.txt) &
reference=$!

start_munge
write_slurm_conf
start_slurm
echo "slurm_test: cluster up after $((SECONDS - started)) s"

# Waits until no task of an array job is left in the queue.
wait_for_array() {
  local job=$1
  while [ -n "$(squeue -h -j "$job" 2>/dev/null)" ]; do
    [ "$SECONDS" -lt "$((started + timeout_seconds))" ] ||
      fail "array job $job still queued after ${timeout_seconds} s"
    sleep 0.5
  done
}

# The program as the tasks see it: point 2 of the sweep fails until $healed exists.
healed=$scratch/healed
cat >"$scratch/flaky-idealgas" <<FLAKY
#!/bin/bash
if [ "\${SLURM_ARRAY_TASK_ID:-}" = 2 ] && [[ " \$* " == *" --point "* ]] && [ ! -e '$healed' ]; then
  echo "flaky-idealgas: point 2 fails on its first attempt" >&2
  exit 1
fi
exec '$idealgas' "\$@"
FLAKY
chmod +x "$scratch/flaky-idealgas"

cd "$scratch"
# Options the scripts set for each task are refused before sbatch is called:
# one line naming the option, status 2, no job in the queue, no directory.
jobs_before=$(scontrol show jobs -o | grep -c JobId= || true)
for refused in "submit-sweep.sh refused --sweep speed=1:2:2 --seed 1 --point 1" \
  "submit-ensemble.sh refused 2 3 1 --seed 5" "submit-ensemble.sh refused 2 3 1 --jsonl x"; do
  read -r -a command <<<"$refused"
  option=${command[*]: -2:1}
  status=0
  IDEALGAS=$idealgas "$scripts/${command[0]}" "${command[@]:1}" >/dev/null 2>"$scratch/refused.err" ||
    status=$?
  [ "$status" = 2 ] && grep -q "^${command[0]}: $option: " "$scratch/refused.err" ||
    fail "${command[*]} ended $status: $(cat "$scratch/refused.err")"
  [ ! -e "$scratch/refused" ] || fail "${command[*]} made its directory"
done
[ "$(scontrol show jobs -o | grep -c JobId= || true)" = "$jobs_before" ] ||
  fail "a refused submission reached the queue"

sweep_dir="$scratch/sweep 100%a %j"
ensemble_dir="$scratch/-ensemble"
export IDEALGAS=$scratch/flaky-idealgas
jobs=$("$scripts/submit-sweep.sh" "$sweep_dir" "${sweep[@]}")
read -r sweep_array sweep_combine <<<"$jobs"
jobs=$("$scripts/submit-ensemble.sh" -- -ensemble "$ensemble_shards" "$ensemble_runs" \
  "$ensemble_seed" "${shape[@]}")
read -r ensemble_array ensemble_combine <<<"$jobs"
echo "slurm_test: sweep jobs $sweep_array (array) and $sweep_combine (combine)," \
  "ensemble jobs $ensemble_array and $ensemble_combine"

wait "$reference" || fail "the whole sweep or ensemble failed on this machine"
expect_completed ensemble "$ensemble_dir" "$ensemble_combine"

# The failed task cancels the combine job; the README's recovery follows.
state=$(wait_for_job "$sweep_combine" "$((started + timeout_seconds))")
[ "$state" = CANCELLED ] || fail "the sweep's combine job ended $state after a failed task"
wait_for_array "$sweep_array"
point_count=${sweep[1]##*:}  # COUNT of PARAM=FROM:TO:COUNT
for ((i = 0; i < point_count; ++i)); do
  log="$sweep_dir/point-$i.log"
  [ -e "$log" ] || fail "no log $log: Slurm rewrote the directory's name"
done
if "$idealgas" --combine "$sweep_dir"/*.jsonl >/dev/null 2>"$scratch/partial.err"; then
  fail "--combine merged a sweep with a point missing"
fi
grep -q "lacks point 2 of $point_count" "$scratch/partial.err" ||
  fail "--combine did not name the missing point: $(cat "$scratch/partial.err")"
touch "$healed"
jobs=$("$scripts/submit-sweep.sh" --resume "$sweep_dir" "${sweep[@]}")
read -r sweep_array sweep_combine <<<"$jobs"
echo "slurm_test: point 2 resubmitted as $sweep_array, combine $sweep_combine"
expect_completed sweep "$sweep_dir" "$sweep_combine"
grep -q "point 2 fails on its first attempt" "$sweep_dir/point-2.log" ||
  fail "the resumed task's log lost the failed attempt's"
echo "slurm_test: jobs done after $((SECONDS - started)) s"

points=()
for ((i = 0; i < point_count; ++i)); do points+=("$sweep_dir/point-$i.jsonl"); done
cat "${points[@]}" >"$scratch/points.jsonl"
expect_same "$scratch/whole/sweep.jsonl" "$scratch/points.jsonl" "the points' records"
expect_same "$scratch/whole/sweep.csv" "$sweep_dir/sweep.csv" "the sweep's table"
expect_same "$scratch/whole/sweep.txt" "$sweep_dir/combined.txt" "the sweep's fit"
expect_same "$scratch/whole/ensemble.txt" "$ensemble_dir/combined.txt" "the ensemble"
for ((i = 0; i < ensemble_shards; ++i)); do
  [ -e "$ensemble_dir/shard-$i.log" ] || fail "no log of shard $i in $ensemble_dir"
done
# Every run of the ensemble has a seed of its own across the array's tasks.
python3 -c 'import json, sys
seeds = sorted(json.loads(line)["seed"] for name in sys.argv[2:] for line in open(name))
sys.exit(seeds != list(range(int(sys.argv[1]), int(sys.argv[1]) + len(seeds))))' \
  "$ensemble_seed" "$ensemble_dir"/shard-*.jsonl ||
  fail "the shards' seeds are not $ensemble_seed onwards, each once"
stop_daemons
echo "slurm_test: $point_count array tasks and $ensemble_shards shards" \
  "on Slurm $(sinfo -V | cut -d' ' -f2):" \
  "records, table, fit and ensemble byte-identical to the whole runs, a failed task resumed;" \
  "$((SECONDS - started)) s in all"
