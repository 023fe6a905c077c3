#!/usr/bin/env bash
# The Slurm gate: a sweep run as a job array on a real scheduler gives, once
# its shards are merged, the outputs of the same sweep run here, byte for
# byte.
#
# It starts a single-node Slurm of its own on this machine, from Debian's
# packages (slurm-wlm, munge): a munge daemon with a key made for it,
# slurmctld and slurmd with a private configuration and state folder, all
# inside a network namespace of their own that has nothing but loopback
# (and a PID namespace, so nothing they start outlives the gate). It submits
# the sweep with deploy/slurm/submit.sh (a job array of 3 shards and the
# merge after it), runs the same sweep here unsharded, compares the five
# outputs, then stops the daemons it started.
#
# A machine where it cannot run (not root, no namespaces, no packages) is
# skipped with the reason (exit 77); under CI (CI=true) that is a failure,
# since CI's machine must run it.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

skip() {
  if [[ ${CI:-} == true ]]; then gate_fail "cannot run on the CI machine: $*"; fi
  echo "GATE SKIPPED: $GATE_NAME: $*" >&2
  exit 77
}

# The sweep: 12 runs (2 x 2 combinations at 3 seeds) of the noisy panel.
SWEEP=(sweep sim/scenarios/noisy.scn --vary Samples=2,4 --vary MaxXVariance+MaxYVariance=20,50
  --seeds 1..3 --require 'rejection<=30%')
SHARDS=3

if [[ ${1:-} != --inside ]]; then
  [[ $(uname -s) == Linux ]] || skip "Slurm's daemons here are Linux's (this is $(uname -s))"
  (($(id -u) == 0)) || skip "starting munged, slurmctld and slurmd in namespaces of their own needs root (uid $(id -u))"
  for tool in munged mungekey slurmctld slurmd sbatch squeue sinfo scontrol; do
    command -v "$tool" >/dev/null ||
      skip "$tool is missing: scripts/install-deps.sh installs slurm-wlm and munge"
  done
  command -v unshare >/dev/null || skip "unshare (util-linux) is missing"
  command -v ip >/dev/null || skip "ip (iproute2) is missing: it brings up the namespace's loopback"
  unshare --net --pid --mount --fork --mount-proc true 2>/dev/null ||
    skip "this machine does not let a process make network, PID and mount namespaces ($(unshare --net true 2>&1 | head -n 1))"
  [[ -x build/bin/touchsim ]] || { gate_say "no build/bin/touchsim: building"; scripts/build.sh >/dev/null; }
  start=$SECONDS
  # PID 1 of the namespace is this script again: when it ends, everything in
  # the namespace ends with it.
  unshare --net --pid --mount --fork --mount-proc --kill-child "$0" --inside ||
    gate_fail "the sweep on Slurm did not give the local sweep's outputs (see above)"
  gate_say "passed in $((SECONDS - start))s"
  exit 0
fi

# --- inside the namespaces ------------------------------------------------
# Loopback, and a second loopback address: the daemons look their addresses
# up as resolvers do for a machine on a network, which finds none where
# 127.0.0.1 is the only one.
ip link set lo up
ip addr add 127.0.0.2/8 dev lo
state=$(mktemp -d "${TMPDIR:-/tmp}/touchsim-slurm.XXXXXX")
pids=()
stop_daemons() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
show_logs() {
  local log
  for log in "$state"/*.log "$state"/jobs/*; do
    [[ -f $log ]] || continue
    echo "---- $log" >&2
    tail -n 40 "$log" >&2
  done
}
trap 'stop_daemons; rm -rf "$state"' EXIT

mkdir -p "$state/munge" "$state/ctld" "$state/d" "$state/jobs" "$state/out"
chmod 700 "$state/munge"
mungekey --create --keyfile="$state/munge/munge.key" >/dev/null
munged --foreground --force --key-file="$state/munge/munge.key" --socket="$state/munge/socket" \
  --pid-file="$state/munge/munged.pid" --log-file="$state/munged.log" --seed-file="$state/munge/seed" \
  >>"$state/munged.log" 2>&1 &
pids+=($!)

host=$(hostname -s)
cpus=$(nproc)
export SLURM_CONF=$state/slurm.conf
cat >"$SLURM_CONF" <<CONF
ClusterName=touchsim-gate
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=6817
SlurmdPort=6818
AuthType=auth/munge
AuthInfo=socket=$state/munge/socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$state/ctld
SlurmdSpoolDir=$state/d
SlurmctldPidFile=$state/slurmctld.pid
SlurmdPidFile=$state/slurmd.pid
SlurmctldLogFile=$state/slurmctld.log
SlurmdLogFile=$state/slurmd.log
ProctrackType=proctrack/pgid
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/builtin
MpiDefault=none
ReturnToService=2
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MinJobAge=300
NodeName=gate NodeHostname=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=gate Nodes=gate Default=YES MaxTime=INFINITE State=UP
CONF

# munged answers once its socket is there.
for ((i = 0; i < 100; i++)); do [[ -S $state/munge/socket ]] && break; sleep 0.1; done
[[ -S $state/munge/socket ]] || { show_logs; gate_fail "munged did not start"; }
slurmctld -D -i -f "$SLURM_CONF" >>"$state/slurmctld.log" 2>&1 &
ctld=$!
pids+=($ctld)
slurmd -D -N gate -f "$SLURM_CONF" >>"$state/slurmd.log" 2>&1 &
slurmd=$!
pids+=($slurmd)
# Up within 30 s, or never: each look is bounded, and a daemon that ended is not waited for.
up=$((SECONDS + 30))
node=""
while ((SECONDS < up)); do
  kill -0 "$ctld" 2>/dev/null && kill -0 "$slurmd" 2>/dev/null || break
  node=$(timeout 5 sinfo -h -n gate -o %t 2>/dev/null || true)
  [[ $node == idle ]] && break
  sleep 0.2
done
[[ $node == idle ]] || { show_logs; gate_fail "the Slurm node did not come up (its state: ${node:-none})"; }
gate_say "Slurm up (slurmctld, slurmd, munged on loopback only, in namespaces of their own)"

local_start=$SECONDS
build/bin/touchsim "${SWEEP[@]}" --out "$state/out/local" >/dev/null
gate_say "the sweep here: $((SECONDS - local_start))s"

slurm_start=$SECONDS
timeout 300 deploy/slurm/submit.sh --shards "$SHARDS" --logs "$state/jobs" --wait "$state/out/slurm" "${SWEEP[@]}" ||
  { show_logs; gate_fail "the sweep's job array or its merge failed"; }
gate_say "the sweep as $SHARDS shards on Slurm and their merge: $((SECONDS - slurm_start))s"

differ=0
for output in txt csv json reg svg; do
  if ! cmp -s "$state/out/local.$output" "$state/out/slurm.$output"; then
    echo "the merged .$output differs from the local one:" >&2
    diff "$state/out/local.$output" "$state/out/slurm.$output" | head -n 20 >&2 || true
    differ=1
  fi
done
((differ == 0)) || { show_logs; exit 1; }
for ((k = 1; k <= SHARDS; k++)); do
  [[ -f $state/out/slurm.shard-$k-of-$SHARDS.json ]] || gate_fail "shard $k's part is missing"
done
gate_say "the merged outputs are the local ones, byte for byte (txt, csv, json, reg, svg)"
