#!/usr/bin/env bash
# Renders a small project on a one-node Slurm cluster started here, through
# the example scripts of examples/cluster/slurm (three parts as one job array,
# then the assembly as a job that depends on it), and checks that the movie is
# byte for byte the one a plain render writes, that the assembly's log ends
# with the plain render's line and that no part file is left; then that parts
# which fail cancel the assembly.
#
# The cluster is this machine alone: MUNGE and the Slurm daemons run as root
# with everything they write (key, socket, state, spool, logs) in a scratch
# folder and their ports picked free on the loopback, so that they stay apart
# from any Slurm or MUNGE the machine runs. Each is stopped by its own process
# id at the end, also when a check fails. Processes are tracked by
# proctrack/linuxproc and tasks get no cgroup (task/none), so that slurmd runs
# inside a container without cgroup delegation.
#
# usage: check_slurm_render.sh <corvana-clip> <examples/cluster/slurm>
set -euo pipefail
tool=$(realpath "$1")
scripts=$(cd "$2" && pwd)
parts=3
# Generous: the whole test takes seconds on an idle machine.
job_timeout=300

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: slurmd starts jobs only as root (CI runs as root)"
  exit 77
fi
for program in munged mungekey slurmctld slurmd sbatch scontrol sinfo scancel ffmpeg; do
  command -v "$program" >/dev/null ||
    { echo "no $program: install slurm-wlm and munge (scripts/setup-debian.sh)" >&2; exit 1; }
done
# A test started from inside a Slurm job must not talk to that job's cluster.
unset "${!SLURM_@}" "${!SBATCH_@}" 2>/dev/null || true

scratch=$(mktemp -d)
daemons=()
jobs=()

fail() {
  echo "$*" >&2
  exit 1
}

# Asks a daemon to stop and waits for it; one that does not stop within ten
# seconds is killed.
stop_daemon() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

finish() {
  local status=$?
  set +e
  if [ "${#jobs[@]}" -gt 0 ]; then
    # Jobs still queued or running end before slurmd does, so that no render
    # outlives the cluster.
    scancel "${jobs[@]}" 2>/dev/null
    for _ in $(seq 100); do
      [ -z "$(squeue -h -j "$(IFS=,; echo "${jobs[*]}")" 2>/dev/null)" ] && break
      sleep 0.1
    done
  fi
  if [ "$status" -ne 0 ]; then
    for log in "$scratch"/daemons/*.log "$scratch"/daemons/*.err "$scratch"/logs/*.log; do
      [ -f "$log" ] || continue
      echo "--- $(basename "$log") (last lines)" >&2
      tail -n 15 "$log" >&2
    done
  fi
  local i
  for ((i = ${#daemons[@]} - 1; i >= 0; i--)); do
    stop_daemon "${daemons[i]}"
  done
  rm -rf "$scratch"
  exit "$status"
}
trap finish EXIT
trap 'exit 1' INT TERM HUP

# The project: 17 s of 30 fps video, so three 240-frame segments (the last
# one short), with a dissolve across the first boundary between them, a
# caption, slowed-down and muted clips, from two small clips of a few seconds
# with different frame and sample rates.
mkdir "$scratch/media" "$scratch/plain" "$scratch/cluster" "$scratch/logs" "$scratch/daemons"
ffmpeg -nostdin -v error -f lavfi -i testsrc2=s=320x180:r=30:d=5 \
  -f lavfi -i sine=f=440:d=5:sample_rate=48000 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest "$scratch/media/a.mp4"
ffmpeg -nostdin -v error -f lavfi -i "gradients=s=240x180:r=25:speed=0.05:seed=3" -t 4 \
  -f lavfi -i sine=f=660:d=4:sample_rate=44100 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest "$scratch/media/b.mp4"
project=$(cat <<EOF
{
  "output": "out/movie.mp4",
  "transition": "dissolve",
  "transitionDuration": 1,
  "clips": [
    { "file": "$scratch/media/a.mp4", "start": 0, "duration": 4.25, "speed": 0.5, "text": "one" },
    { "file": "$scratch/media/b.mp4", "start": 0, "duration": 4 },
    { "file": "$scratch/media/a.mp4", "start": 1, "duration": 4, "volume": 0.5 },
    { "file": "$scratch/media/b.mp4", "start": 0.5, "duration": 3.5, "muted": true }
  ]
}
EOF
)
for dir in plain cluster; do
  mkdir "$scratch/$dir/out"
  printf '%s\n' "$project" >"$scratch/$dir/project.json"
done
plain_line=$(cd "$scratch/plain" && "$tool" render project.json) ||
  fail "the plain render failed"

# MUNGE signs the daemons' and the commands' messages; its key, socket, pid
# and seed live in the scratch folder. munged wants every user to be able to
# reach its socket (not so mktemp's private folder).
chmod 755 "$scratch" "$scratch/daemons"
mungekey --create --keyfile="$scratch/daemons/munge.key"
# Each daemon also gets SIGTERM should this script be killed outright (a
# ctest timeout) and so never run its trap. Started in the background, the
# function runs in a subshell: exec makes the daemon that subshell, a child
# of this script, whose pid $! is.
daemon() {
  exec setpriv --pdeathsig TERM "$@"
}
daemon munged --foreground --socket="$scratch/daemons/munge.socket" \
  --key-file="$scratch/daemons/munge.key" --pid-file="$scratch/daemons/munged.pid" \
  --seed-file="$scratch/daemons/munged.seed" \
  </dev/null >"$scratch/daemons/munged.log" 2>&1 &
daemons+=($!)

# Two free TCP ports, one for slurmctld and one for slurmd.
read -r ctld_port slurmd_port < <(/usr/bin/python3 -c '
import socket
sockets = [socket.socket() for _ in range(2)]
for s in sockets:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in sockets))')
host=$(hostname -s)
# The node as slurmd measures it (CPUs, sockets, cores, memory): a node
# configured with more than it has is drained.
node=$(slurmd -C | grep '^NodeName=')
for _ in $(seq 50); do
  [ -S "$scratch/daemons/munge.socket" ] && break
  sleep 0.1
done
[ -S "$scratch/daemons/munge.socket" ] || fail "munged did not start"

export SLURM_CONF=$scratch/slurm.conf
cat >"$SLURM_CONF" <<EOF
ClusterName=corvana-test
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$scratch/daemons/munge.socket
StateSaveLocation=$scratch/daemons/state
SlurmdSpoolDir=$scratch/daemons/spool
SlurmctldPidFile=$scratch/daemons/slurmctld.pid
SlurmdPidFile=$scratch/daemons/slurmd.pid
SlurmctldLogFile=$scratch/daemons/slurmctld.log
SlurmdLogFile=$scratch/daemons/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
MailProg=/bin/true
# Jobs are scheduled as soon as they are submitted and pending ones looked at
# every second, rather than after Slurm's default delays (3 s and 60 s).
SchedulerParameters=batch_sched_delay=0,sched_interval=1
ReturnToService=2
$node NodeAddr=127.0.0.1 State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
mkdir "$scratch/daemons/state" "$scratch/daemons/spool"
# In the foreground they log to their log files and to standard error; the
# latter is kept only for what they say before opening the former.
daemon slurmctld -D -f "$SLURM_CONF" </dev/null >/dev/null 2>"$scratch/daemons/slurmctld.err" &
daemons+=($!)
daemon slurmd -D -f "$SLURM_CONF" -N "$host" </dev/null >/dev/null 2>"$scratch/daemons/slurmd.err" &
daemons+=($!)

started=$SECONDS
state=
until [ "$state" = idle ]; do
  [ $((SECONDS - started)) -lt 60 ] || fail "the node is not idle after 60 s (sinfo: '$state')"
  for pid in "${daemons[@]}"; do
    kill -0 "$pid" 2>/dev/null || fail "a daemon (pid $pid) has stopped"
  done
  sleep 0.2
  state=$(sinfo -h -n "$host" -o %t 2>/dev/null) || state=
done
echo "cluster up in $((SECONDS - started)) s"

submitted=$(cd "$scratch/cluster" &&
  CORVANA_CLIP=$tool LOG_DIR="$scratch/logs" "$scripts/submit.sh" project.json "$parts") ||
  fail "submit.sh failed"
echo "$submitted"
parts_job=$(sed -n 's/^parts: \([0-9]*\)$/\1/p' <<<"$submitted")
assembly_job=$(sed -n 's/^assembly: \([0-9]*\)$/\1/p' <<<"$submitted")
if [ -z "$parts_job" ] || [ -z "$assembly_job" ]; then
  fail "submit.sh printed no job ids"
fi
jobs=("$parts_job" "$assembly_job")

# The assembly is held while the parts run, so that their files can be
# seen: a binary that rendered the whole movie for every part (ignoring
# --part) would otherwise pass.
scontrol hold "$assembly_job" || fail "cannot hold the assembly job $assembly_job"

# Waits until every task of a job has ended and prints their states, one
# of each.
ended_states() {
  local job=$1 started=$SECONDS states
  while :; do
    states=$(scontrol show job "$job" | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p' |
      sort -u | paste -sd ' ')
    [ -n "$states" ] || fail "slurmctld does not know job $job"
    if ! grep -qwE 'PENDING|CONFIGURING|RUNNING|COMPLETING|REQUEUED|SUSPENDED' <<<"$states"; then
      echo "$states"
      return 0
    fi
    [ $((SECONDS - started)) -lt "$job_timeout" ] ||
      fail "job $job is still $states after $job_timeout s"
    sleep 0.2
  done
}

started=$SECONDS
states=$(ended_states "$parts_job")
[ "$states" = COMPLETED ] || fail "the parts ended $states"
echo "parts done in $((SECONDS - started)) s"
for k in $(seq "$parts"); do
  [ -s "$scratch/cluster/out/movie.mp4.part-$k-of-$parts" ] || fail "no part file $k of $parts"
done
[ ! -e "$scratch/cluster/out/movie.mp4" ] || fail "the parts wrote the output"

started=$SECONDS
scontrol release "$assembly_job"
states=$(ended_states "$assembly_job")
[ "$states" = COMPLETED ] || fail "the assembly ended $states"
echo "assembly done in $((SECONDS - started)) s"

# Says where two movies differ: which decoded video frames, and whether the
# sound's packets do.
describe_difference() {
  local stream
  for stream in v a; do
    ffmpeg -nostdin -v error -i "$1" -map "0:$stream?" -f framemd5 "$scratch/$stream-1.md5"
    ffmpeg -nostdin -v error -i "$2" -map "0:$stream?" -f framemd5 "$scratch/$stream-2.md5"
  done
  local frames
  frames=$(diff "$scratch/v-1.md5" "$scratch/v-2.md5" | sed -n 's/^< 0, *\([0-9]*\),.*/\1/p' |
    paste -sd ' ' | cut -c1-120)
  echo "video frames differing: ${frames:-none}; sound $(cmp -s "$scratch/a-1.md5" "$scratch/a-2.md5" &&
    echo identical || echo different)"
}
if ! cmp "$scratch/plain/out/movie.mp4" "$scratch/cluster/out/movie.mp4"; then
  fail "the cluster's movie differs from the plain render's:" \
    "$(describe_difference "$scratch/plain/out/movie.mp4" "$scratch/cluster/out/movie.mp4")"
fi
assembly_line=$(tail -n 1 "$scratch/logs/assemble-$assembly_job.log")
[ "$assembly_line" = "$plain_line" ] ||
  fail "the assembly printed '$assembly_line', a plain render '$plain_line'"
leftovers=$(find "$scratch/cluster/out" -mindepth 1 ! -name movie.mp4)
[ -z "$leftovers" ] || fail "files left beside the output: $leftovers"
echo "cluster render identical to the plain render ($(stat -c %s "$scratch/plain/out/movie.mp4") bytes, $plain_line s)"

# Parts that fail cancel the assembly instead of leaving it waiting for ever:
# here every part fails, since the output's folder does not exist.
mkdir "$scratch/broken"
sed 's#"out/movie.mp4"#"missing/movie.mp4"#' "$scratch/cluster/project.json" \
  >"$scratch/broken/project.json"
submitted=$(cd "$scratch/broken" &&
  CORVANA_CLIP=$tool LOG_DIR="$scratch/logs" "$scripts/submit.sh" project.json "$parts") ||
  fail "submit.sh failed"
parts_job=$(sed -n 's/^parts: \([0-9]*\)$/\1/p' <<<"$submitted")
assembly_job=$(sed -n 's/^assembly: \([0-9]*\)$/\1/p' <<<"$submitted")
jobs+=("$parts_job" "$assembly_job")
started=$SECONDS
states=$(ended_states "$parts_job")
[ "$states" = FAILED ] || fail "parts that cannot write ended $states"
states=$(ended_states "$assembly_job")
[ "$states" = CANCELLED ] || fail "the assembly after failed parts ended $states"
[ "$(ls -A "$scratch/broken")" = project.json ] || fail "failed parts left files behind"
for k in $(seq "$parts"); do
  [ -s "$scratch/logs/part-${parts_job}_$k.log" ] || fail "part $k failed without a message in its log"
done
echo "failed parts cancel the assembly ($((SECONDS - started)) s)"
