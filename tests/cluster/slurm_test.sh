#!/usr/bin/env bash
# A fault campaign spread over a Slurm array job on a cluster of this one machine, as the README
# tells: its own munged, slurmctld and slurmd, configured in a folder of their own on ports of
# their own, scripts/cluster/faults-shard.sbatch submitted with `sbatch --array=1-N --wait`, and
# the shards and their merge by `faults report` compared with the campaign run here, byte for
# byte (see check_shards). The daemons are stopped however
# the test ends. Exit 77 (skipped) only where they cannot be started for a reason outside the
# project (see skip's callers).
#
#   slurm_test.sh BOOTSIM IMAGE.elf SBATCH_SCRIPT [SHARDS]
set -euo pipefail
BOOTSIM=$(realpath "$1")
IMAGE=$(realpath "$2")
JOB_SCRIPT=$(realpath "$3")
SHARDS=${4:-4}
here=$(dirname "$(realpath "$0")")
# shellcheck source=shards.sh
source "$here/shards.sh"

skip() {
    echo "SKIPPED: $*" >&2
    exit 77
}

# The daemons and mungekey are in /usr/sbin, which a user's PATH may leave out.
PATH=$PATH:/usr/sbin:/sbin
for tool in munged mungekey slurmctld slurmd sbatch scontrol sinfo scancel; do
    command -v "$tool" >/dev/null ||
        fail "$tool is not installed (Debian slurm-wlm, slurm-client, munge): run scripts/setup"
done

cluster_dir=$(mktemp -d "${TMPDIR:-/tmp}/bootsim-slurm.XXXXXX")
# munged takes a socket only in a folder every user may enter, and a key only in one of its own.
chmod 755 "$cluster_dir"
for sub in run state spool log jobs; do mkdir -m 755 "$cluster_dir/$sub"; done
mkdir -m 700 "$cluster_dir/munge"
export SLURM_CONF=$cluster_dir/slurm.conf
user=$(id -un)
node=$(hostname -s)

# Every daemon started here, stopped by its pid; the jobs first, while the controller is up.
# (cluster_dir is the one global the functions of shards.sh never name: a trap run from inside
# one of them sees its locals.)
stop_all() {
    local status=$? name pid
    trap - EXIT
    if [ -f "$cluster_dir/slurmctld.pid" ]; then
        scancel --quiet --user="$user" >/dev/null 2>&1 || true
    fi
    for name in slurmd slurmctld munged; do
        pid=$(cat "$cluster_dir/$name.pid" 2>/dev/null || true)
        [ -n "$pid" ] && kill "$pid" 2>/dev/null || continue
        for _ in $(seq 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$pid" 2>/dev/null; then
            kill -KILL "$pid" 2>/dev/null || true
            echo "FAIL: $name (pid $pid) did not stop within 10 s of SIGTERM" >&2
            [ "$status" -ne 0 ] || status=1
        fi
    done
    if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
        for log in "$cluster_dir"/log/*.log "$cluster_dir"/jobs/*.out; do
            [ -f "$log" ] && { echo "--- $log"; tail -n 30 "$log"; }
        done >&2
    fi
    rm -rf "$cluster_dir"
    exit "$status"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A TCP port nothing listens on, from a range the daemons' defaults (6817-6819) are not in.
free_port() {
    local port
    for _ in $(seq 50); do
        port=$((20000 + RANDOM % 20000))
        if ! (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return
        fi
    done
    fail "no free TCP port found"
}

cluster=bootsimtest
ctld_port=$(free_port)
slurmd_port=$(free_port)
while [ "$slurmd_port" = "$ctld_port" ]; do slurmd_port=$(free_port); done

# munge: a key of its own and a daemon on its own socket.
mungekey --create --keyfile="$cluster_dir/munge/munge.key" >/dev/null 2>&1 || fail "mungekey could not make a key"
munged --socket="$cluster_dir/run/munge.socket" --key-file="$cluster_dir/munge/munge.key" \
    --pid-file="$cluster_dir/munged.pid" --log-file="$cluster_dir/log/munged.log" \
    --seed-file="$cluster_dir/munge/munged.seed" ||
    skip "munged cannot be started here as $user (see above)"

: >"$cluster_dir/plugstack.conf"
cat >"$SLURM_CONF" <<CONF
ClusterName=$cluster
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$cluster_dir/run/munge.socket
PlugStackConfig=$cluster_dir/plugstack.conf
StateSaveLocation=$cluster_dir/state
SlurmdSpoolDir=$cluster_dir/spool
SlurmctldPidFile=$cluster_dir/slurmctld.pid
SlurmdPidFile=$cluster_dir/slurmd.pid
SlurmctldLogFile=$cluster_dir/log/slurmctld.log
SlurmdLogFile=$cluster_dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/builtin
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
ReturnToService=2
SlurmdParameters=config_overrides
NodeName=$node NodeAddr=127.0.0.1 CPUs=$SHARDS State=UNKNOWN
PartitionName=shards Nodes=$node Default=YES MaxTime=INFINITE State=UP
CONF

slurmctld -f "$SLURM_CONF" -i || skip "slurmctld cannot be started here as $user"
slurmd -f "$SLURM_CONF" -N "$node" || skip "slurmd cannot be started here as $user"

# The node up and idle.
state=""
for _ in $(seq 300); do
    state=$(sinfo --noheader --nodes="$node" --format=%t 2>/dev/null || true)
    [ "$state" = idle ] && break
    sleep 0.1
done
[ "$state" = idle ] || fail "the node is \"$state\", not idle, 30 s after slurmd started"

local_campaign "$cluster_dir/whole.jsonl"

# The recipe: one array job, a shard per task, waited for.
(cd "$cluster_dir/jobs" && BOOTSIM=$BOOTSIM timeout 240 sbatch --quiet --wait "--array=1-$SHARDS" \
    --output="$cluster_dir/jobs/task-%a.out" "$JOB_SCRIPT" "${CAMPAIGN[@]}" "$IMAGE") ||
    fail "the array job failed"
check_shards "$cluster_dir/whole.jsonl" "$cluster_dir/jobs" "$SHARDS"

# A campaign of pairs, the same recipe.
mkdir "$cluster_dir/pairs"
local_campaign "$cluster_dir/pairs/whole.jsonl" pairs
(cd "$cluster_dir/pairs" && BOOTSIM=$BOOTSIM timeout 240 sbatch --quiet --wait \
    "--array=1-$SHARDS" --output="$cluster_dir/pairs/task-%a.out" "$JOB_SCRIPT" \
    "${PAIR_CAMPAIGN[@]}" "$IMAGE") || fail "the array job of pairs failed"
check_shards "$cluster_dir/pairs/whole.jsonl" "$cluster_dir/pairs" "$SHARDS"
