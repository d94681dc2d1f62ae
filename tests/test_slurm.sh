#!/usr/bin/env bash
# scripts/reprocess --submit on a real one-node Slurm cluster (Debian's slurm-wlm
# and munge), started here for the test and stopped at its end: munged with a key
# and a socket of its own, slurmctld and slurmd with a generated slurm.conf
# (SLURM_CONF) whose ports, spool, state, log and pid files are all in a temporary
# directory, so a system-wide Slurm or munge that may be running is never touched.
# A three-day range is submitted with one day's neighbour file missing: the array
# ends with two days done and one failed, each task's log written; --submit
# --resume then submits just the failed day's index, and its rerun leaves the
# others alone. --sbatch-option reaches sbatch (the job's time limit and name).
# The archive's and OUT's names hold blanks and characters sbatch reads.
# Exits 77 (skipped) when Slurm or munge is not installed or the test does not
# run as root (slurmd starts the tasks as the submitting user).
# Usage: test_slurm.sh SONDE_GRANULE SONDE_SAMPLE
set -uo pipefail

granule_exe=$(realpath "$1")
sample_exe=$(realpath "$2")
reprocess="$(cd "$(dirname "$0")/.." && pwd)/scripts/reprocess"
started_at=$(date +%s)

for program in munged slurmctld slurmd sbatch squeue scontrol scancel sinfo; do
    if ! command -v "$program" >/dev/null && [ ! -x "/usr/sbin/$program" ]; then
        echo "SKIPPED: $program is not installed (Debian packages slurm-wlm and munge)"
        exit 77
    fi
done
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: slurmd must run as root to start the tasks"
    exit 77
fi
PATH="$PATH:/usr/sbin"

# shellcheck source=tests/shell_checks.sh
source "$(dirname "$0")/shell_checks.sh"
contains() { grep -qF -- "$2" <<<"$1"; }

# ---- The cluster ----
cluster="$tmp/cluster"
mkdir -p "$cluster/state" "$cluster/spool"
# munged wants its socket's directory searchable by all and writable only by its owner.
chmod 755 "$tmp" "$cluster"
daemons=()    # pids of the daemons started here, stopped by them alone
jobs_submitted=()
# shellcheck disable=SC2317  # run by the trap
stop_cluster() {
    local pid index
    trap '' INT TERM HUP
    # The tasks first (slurmd leaves running tasks alone when it stops), then the
    # daemons, the last started first.
    if [ ${#jobs_submitted[@]} -gt 0 ]; then
        scancel "${jobs_submitted[@]}" 2>/dev/null
        for _ in $(seq 100); do
            [ -z "$(squeue -h -j "$(IFS=,; echo "${jobs_submitted[*]}")" 2>/dev/null)" ] && break
            sleep 0.1
        done
    fi
    for ((index = ${#daemons[@]} - 1; index >= 0; index--)); do
        pid=${daemons[$index]}
        kill -TERM "$pid" 2>/dev/null
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    rm -rf "$tmp"
}
trap stop_cluster EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP
show_logs() {
    local log
    for log in "$cluster"/*.log; do
        echo "---- $log"
        tail -n 20 "$log"
    done
}

head -c 1024 /dev/urandom >"$cluster/munge.key"
chmod 600 "$cluster/munge.key"
munged --foreground --key-file="$cluster/munge.key" --socket="$cluster/munge.socket" \
    --pid-file="$cluster/munged.pid" --log-file="$cluster/munged.log" \
    --seed-file="$cluster/munged.seed" >>"$cluster/munged.log" 2>&1 &
daemons+=($!)

# Two ports free now on the loopback interface, for slurmctld and slurmd.
read -r ctld_port slurmd_port < <(python3 -c '
import socket
sockets = [socket.socket() for _ in range(2)]
for s in sockets:
    s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in sockets])')
host=$(hostname -s)
export SLURM_CONF="$cluster/slurm.conf"
cat >"$SLURM_CONF" <<EOF
ClusterName=sondetest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$cluster/munge.socket
StateSaveLocation=$cluster/state
SlurmdSpoolDir=$cluster/spool
SlurmctldPidFile=$cluster/slurmctld.pid
SlurmdPidFile=$cluster/slurmd.pid
SlurmctldLogFile=$cluster/slurmctld.log
SlurmdLogFile=$cluster/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SwitchType=switch/none
MpiDefault=none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MinJobAge=600
NodeName=sonde1 NodeHostname=$host NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=sonde Nodes=sonde1 Default=YES MaxTime=INFINITE State=UP
EOF
for _ in $(seq 50); do [ -S "$cluster/munge.socket" ] && break; sleep 0.1; done
slurmctld -D -c -f "$SLURM_CONF" >>"$cluster/slurmctld.log" 2>&1 &
daemons+=($!)
slurmd -D -N sonde1 -f "$SLURM_CONF" >>"$cluster/slurmd.log" 2>&1 &
daemons+=($!)
for _ in $(seq 150); do
    [ "$(sinfo -h -n sonde1 -o %T 2>/dev/null)" = idle ] && break
    sleep 0.2
done
if [ "$(sinfo -h -n sonde1 -o %T 2>/dev/null)" != idle ]; then
    show_logs
    echo "FAILED: the one-node cluster did not come up within 30 seconds"
    exit 1
fi
echo "cluster up in $(($(date +%s) - started_at)) s"

# Waits until the array job $1 has ended (2 minutes at most).
wait_for_job() {
    local _
    for _ in $(seq 240); do
        [ -z "$(squeue -h -j "$1" 2>/dev/null)" ] && return 0
        sleep 0.5
    done
    show_logs
    echo "FAILED: job $1 did not end within 2 minutes"
    return 1
}
# The job id of sbatch's "Submitted batch job N".
job_of() { sed -n 's/^Submitted batch job \([0-9][0-9]*\)$/\1/p' <<<"$1"; }
# Runs `reprocess --submit ARGS...` (named $1 in the checks), waits for the array
# job it submitted and sets job and record (scontrol's line of each task); ends
# the test when nothing was submitted or the job does not end.
submit_and_wait() {
    local name=$1 output status
    shift
    output=$("$reprocess" --submit "$@" 2>&1)
    status=$?
    echo "$output"
    check "$name succeeds" test "$status" -eq 0
    job=$(job_of "$output")
    check "sbatch took the array ($output)" test -n "$job"
    [ -n "$job" ] || exit 1
    jobs_submitted+=("$job")
    wait_for_job "$job" || exit 1
    record=$(scontrol -o show job "$job")
}

# ---- The archive: 20240101 to 20240105, 20240105 held back ----
# Both paths hold blanks; OUT also holds a %, a #, quotes and "hetjob" (a word
# that older versions of sbatch took anywhere on an #SBATCH line for the
# separator of a heterogeneous job), all of which sbatch reads on the #SBATCH --output line.
archive="$tmp/the archive"
out="$tmp/out put 100% #1 'q' \"hetjob\""
mkdir -p "$archive" "$tmp/gen"
for day in 20240101 20240102 20240103 20240104 20240105; do
    "$sample_exe" --day "$day" --soundings 6 --seed "${day: -1}" --force --dir "$tmp/gen" >/dev/null ||
        { echo "sonde-sample failed"; exit 1; }
    mv "$tmp/gen/raob_baseday.file" "$archive/raob_$day.file"
done
mv "$archive/raob_20240105.file" "$tmp/held_back.file"

# ---- Three days: 20240104 fails, its day after is missing ----
submit_and_wait "--submit" --exe "$granule_exe" --sbatch-option=--time=10 \
    --sbatch-option "--job-name=sonde-test" 20240102 20240104 "$archive" "$out"
check "the array had the three tasks" \
    test "$(grep -c "ArrayJobId=$job " <<<"$record")" -eq 3
check "--sbatch-option set the time limit" \
    test "$(grep -c 'TimeLimit=00:10:00 ' <<<"$record")" -eq 3
check "--sbatch-option set the job name" test "$(grep -c 'JobName=sonde-test ' <<<"$record")" -eq 3
for task in 0 1 2; do
    check "task $task wrote its log" test -s "$out/logs/slurm-${job}_$task.out"
done
for day in 20240102 20240103; do
    check "$day: its pair" test -s "$out/$day/sonde.nc" -a -s "$out/$day/Collocation_Info.nc"
    check "$day: its status is ok" grep -q '^ok [1-9][0-9]* soundings$' "$out/logs/$day.status"
done
check "20240104: no pair" test ! -e "$out/20240104/sonde.nc"
check "20240104: failed on its missing day after" grep -qxF \
    "failed: missing input: $archive/raob_20240105.file (day after)" "$out/logs/20240104.status"
check "task 2 says so in its log" grep -q "20240104: FAILED: missing input" \
    "$out/logs/slurm-${job}_2.out"
check "no working directory left behind" test ! -e "$out/work/20240102" -a ! -e "$out/work/20240103"

# ---- --submit --resume: just the failed day's index ----
mv "$tmp/held_back.file" "$archive/raob_20240105.file"
before=$(stat -c %Y.%i "$out/20240102/sonde.nc" "$out/20240103/sonde.nc")
submit_and_wait "--submit --resume" --resume --exe "$granule_exe" 20240102 20240104 "$archive" "$out"
check "the array had just index 2 ($(grep -o 'ArrayTaskId=[^ ]*' <<<"$record" | tr '\n' ' '))" \
    test "$(grep -o "ArrayJobId=$job ArrayTaskId=[^ ]*" <<<"$record")" = "ArrayJobId=$job ArrayTaskId=2"
check "20240104: its pair now" test -s "$out/20240104/sonde.nc" -a -s "$out/20240104/Collocation_Info.nc"
check "20240104: its status is ok now" grep -q '^ok [1-9][0-9]* soundings$' "$out/logs/20240104.status"
check "the other days were left alone" \
    test "$(stat -c %Y.%i "$out/20240102/sonde.nc" "$out/20240103/sonde.nc")" = "$before"
check "only task 2 of the resumed array wrote a log" \
    test "$(find "$out/logs" -name "slurm-${job}_*.out" -printf '%f ')" = "slurm-${job}_2.out "

echo "$passed passed, $failed failed ($(($(date +%s) - started_at)) s)"
[ "$failed" -eq 0 ]
