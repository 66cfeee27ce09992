#!/usr/bin/env bash
# A one-node SLURM cluster on this machine, for trying and testing the
# workflow's slurm profile: munged, slurmctld and slurmd run as root from
# files in DIR (configuration, key, state, spool, logs, pid files), on two
# free TCP ports of the loopback, with nothing written under /etc, /run or
# /var. The node is this machine, with the cores and memory slurmd finds.
# Each job is held to the memory it asks for, as on a production cluster:
# by a cgroup of its own where the kernel has cgroup v1's memory controller
# (slurmd makes the cgroups under /sys/fs/cgroup/memory/slurm), its swap
# counted too and none allowed; elsewhere by slurmd sampling the job's
# processes every second and killing it once it is over (it can miss a short
# peak). SLURM_CLUSTER_MEMORY=sampled takes the second where both would do.
#
#   slurm_cluster.sh start DIR   # then: export SLURM_CONF=DIR/slurm.conf
#   slurm_cluster.sh stop DIR    # cancels the cluster's jobs, stops its daemons
#
# start stops first whatever an earlier start in DIR left running. stop ends
# only the processes whose ids this script recorded in DIR, and only while
# their command line still names DIR (a recycled id is left alone).
# Needs the Debian packages slurmctld, slurmd, slurm-client and munge.
set -euo pipefail
usage() { echo "usage: $0 start|stop DIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
action=$1
mkdir -p "$2"
dir=$(cd "$2" && pwd -P)
conf=$dir/slurm.conf
export SLURM_CONF=$conf
# The daemons live in sbin, which not every root's PATH holds.
export PATH=$PATH:/usr/sbin:/sbin
say() { echo "slurm_cluster: $*" >&2; }

# The pid in DIR/NAME.pid, if that process is alive and still one of ours.
ours() {
  local pid
  pid=$(cat "$dir/$1.pid" 2> /dev/null) || return 1
  [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] || return 1
  tr '\0' ' ' < "/proc/$pid/cmdline" | grep -qF -- "$dir/" || return 1
  echo "$pid"
}

stop() {
  local name pid i
  # Running jobs first, while the controller is there to end them; the
  # steps left behind end with them.
  if ours slurmctld > /dev/null && [ -f "$conf" ]; then
    scancel --full --user="$(id -un)" 2> /dev/null || true
    for ((i = 0; i < 40; i++)); do
      [ -z "$(squeue -h -o %i 2> /dev/null)" ] && break
      sleep 0.5
    done
  fi
  for name in slurmd slurmctld munged; do
    pid=$(ours "$name") || { rm -f "$dir/$name.pid"; continue; }
    kill -TERM "$pid" 2> /dev/null || true
    for ((i = 0; i < 40; i++)); do
      kill -0 "$pid" 2> /dev/null || break
      sleep 0.25
    done
    if kill -0 "$pid" 2> /dev/null; then
      say "$name ($pid) did not stop on SIGTERM: killed"
      kill -KILL "$pid" 2> /dev/null || true
    fi
    rm -f "$dir/$name.pid"
  done
}

# A daemon in the foreground of a background process, so that its id is the
# one recorded; its output goes to DIR/NAME.log, never to the caller's pipes.
daemon() {  # name command...
  local name=$1
  shift
  setsid "$@" < /dev/null >> "$dir/$name.log" 2>&1 &
  echo $! > "$dir/$name.pid"
}

wait_for() {  # daemon what seconds command...
  local name=$1 what=$2 n=$(($3 * 4)) i
  shift 3
  for ((i = 0; i < n; i++)); do
    "$@" > /dev/null 2>&1 && return 0
    ours "$name" > /dev/null || break
    sleep 0.25
  done
  say "$what did not come up; the logs:"
  tail -n 20 "$dir"/*.log >&2 || true
  stop
  exit 1
}

# Whether slurmd can give each job a memory cgroup of its own: cgroup v1's
# memory controller mounted, with swap accounted, and room to make a group.
memory_cgroups() {
  local top=/sys/fs/cgroup/memory probe
  [ "$(stat -f -c %T /sys/fs/cgroup 2> /dev/null)" != cgroup2fs ] || return 1
  [ -f "$top/memory.limit_in_bytes" ] && [ -f "$top/memory.memsw.limit_in_bytes" ] || return 1
  probe=$top/genochain-probe.$$
  mkdir "$probe" 2> /dev/null || return 1
  rmdir "$probe"
}

start() {
  local tool ports host node
  for tool in munged mungekey slurmctld slurmd sbatch squeue scontrol sinfo scancel setsid python3; do
    command -v "$tool" > /dev/null || { say "$tool is not installed (apt-get install slurmctld slurmd slurm-client munge)"; exit 1; }
  done
  [ "$(id -u)" -eq 0 ] || { say "the daemons run as root: run this as root"; exit 1; }
  stop
  rm -rf "$dir/state" "$dir/spool" "$dir/munge" "$dir"/*.log
  # munged wants its socket's directory, and each one above it, searchable
  # by all, and the key private.
  local up=$dir
  while [ "$up" != / ]; do
    up=$(dirname "$up")
    [ "$(($(stat -c %#a "$up") & 1))" -eq 1 ] \
      || { say "munged needs $up searchable by all (chmod o+x), since its socket lies below"; exit 1; }
  done
  chmod 755 "$dir"
  mkdir -p "$dir/state" "$dir/spool" "$dir/munge"
  chmod 755 "$dir/munge"
  [ -s "$dir/munge.key" ] || mungekey --create --keyfile="$dir/munge.key"
  chmod 600 "$dir/munge.key"
  daemon munged munged --foreground --socket="$dir/munge/socket" --key-file="$dir/munge.key" \
    --pid-file="$dir/munge/munged.pid" --seed-file="$dir/munge/seed" --log-file="$dir/munge/munged.log"
  wait_for munged munged 10 munge -n -S "$dir/munge/socket"

  # Two ports nobody listens on, so that clusters (and leftovers) never meet.
  ports=$(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*(x.getsockname()[1] for x in s))')
  host=$(hostname -s)
  # slurmd -C: this machine as slurm sees it (NodeName, CPUs, sockets, cores, RealMemory).
  node=$(slurmd -C | head -n 1)
  local track=proctrack/linuxproc task=task/none gather="jobacct_gather/linux
JobAcctGatherParams=OverMemoryKill
JobAcctGatherFrequency=1"
  if [ "${SLURM_CLUSTER_MEMORY:-}" != sampled ] && memory_cgroups; then
    track=proctrack/cgroup task=task/cgroup gather=jobacct_gather/none
    # slurmd reads cgroup.conf beside slurm.conf.
    cat > "$dir/cgroup.conf" <<EOF
CgroupPlugin=cgroup/v1
CgroupMountpoint=/sys/fs/cgroup
ConstrainRAMSpace=yes
ConstrainSwapSpace=yes
AllowedSwapSpace=0
EOF
  else
    rm -f "$dir/cgroup.conf"
  fi
  say "memory held by $task, $(echo "$gather" | tr '\n' ' ')"
  cat > "$conf" <<EOF
ClusterName=genochain
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=${ports% *}
SlurmdPort=${ports#* }
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/state/slurmctld.pid
SlurmdPidFile=$dir/spool/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=$track
TaskPlugin=$task
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
SchedulerType=sched/backfill
MpiDefault=none
JobAcctGatherType=$gather
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
ReturnToService=2
# A cancelled job's processes get SIGTERM, then SIGKILL this many seconds later.
KillWait=5
# Ended jobs stay visible to scontrol this long (accounting is off), or
# as long as the environment's MIN_JOB_AGE says.
MinJobAge=${MIN_JOB_AGE:-600}
$node NodeAddr=127.0.0.1 State=UNKNOWN
PartitionName=main Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOF
  daemon slurmctld slurmctld -D -i -f "$conf"
  wait_for slurmctld slurmctld 20 scontrol ping
  daemon slurmd slurmd -D -f "$conf"
  wait_for slurmd "the node $host" 30 sh -c 'sinfo -h -N -o %t | grep -qx idle'
  say "up: $(sinfo -h -N -o '%N %c cores %m MB %t')"
  echo "export SLURM_CONF=$conf"
}

case $action in
  start) start ;;
  stop) stop ;;
  *) usage ;;
esac
