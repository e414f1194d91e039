#!/usr/bin/env bash
# Runs every command on small fixtures under a sweep of address-space limits
# (ulimit -v), and under a cgroup v2 memory limit where this machine lets us
# make one. Whatever runs out, a command either succeeds (status 0, nothing
# on standard error) or fails with status 1 and exactly one line on standard
# error, which says "out of memory" (each command succeeds without a limit,
# so memory is the only cause left), and leaves no file behind: never a
# signal, never a library's own line beside ours.
#
# Release build only: the sanitizers' runtime reserves terabytes of address
# space up front, so a sanitizer build cannot start under any ulimit -v.
#
#   check_memory_limits.sh <corvana-clip> <fixture dir>
set -uo pipefail
tool=${1:?usage: check_memory_limits.sh <corvana-clip> <fixture dir>}
fixtures=${2:?usage: check_memory_limits.sh <corvana-clip> <fixture dir>}
tool=$(realpath "$tool")
fixtures=$(realpath "$fixtures")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/project.json" <<JSON
{"output": "out.mp4", "transition": "dissolve",
 "clips": [{"file": "$fixtures/basic.mp4", "start": 0, "duration": 1, "text": "Caption مرحبا 你好"},
           {"file": "$fixtures/basic.mp4", "start": 1, "duration": 1}]}
JSON
# One command per line: its output (removed before each run, so that a
# failure can be seen to leave nothing), then its arguments.
commands=(
  "- probe $fixtures/basic.mp4"
  "out.mp4 trim $fixtures/basic.mp4 out.mp4 0.5 1"
  "out.mp4 join out.mp4 $fixtures/basic.mp4 $fixtures/audio.m4a"
  "out.png frame $fixtures/basic.mp4 out.png 1"
  "out.png frame $fixtures/memory/huge_picture.mp4 out.png 0"
  "out.mp4 render $work/project.json"
)
# Megabytes of address space: from below what the libraries need to load
# to above what every command needs.
limits=(60 180 200 220 240 280 320 400 500 650 800 1000 1300 1600)

complain() {
  echo "FAIL: $*"
}

# Runs one command in a folder of its own: "run <label> <prefix> <output>
# <args...>", where the prefix is what starts the tool (a ulimit, a cgroup).
# Prints a "FAIL: ..." line for each fault, and "unloadable" when the
# dynamic loader could not map the libraries (the tool never ran).
run() {
  local label=$1 prefix=$2 output=$3
  shift 3
  local dir="$work/run.$BASHPID"
  mkdir -p "$dir"
  (cd "$dir" && eval "$prefix" && exec "$tool" "$@") >"$dir/stdout" 2>"$dir/stderr"
  local status=$?
  local lines
  lines=$(wc -l <"$dir/stderr")
  local said
  said=$(head -c 300 "$dir/stderr" | tr '\n' '|')
  if [[ $status -eq 127 ]] && grep -q 'error while loading shared libraries' "$dir/stderr"; then
    echo unloadable
  elif [[ $status -eq 0 ]]; then
    [[ -s "$dir/stderr" ]] && complain "$label: succeeded but wrote to standard error: $said"
    [[ $(wc -l <"$dir/stdout") -eq 1 ]] || complain "$label: succeeded without one line on standard output"
  elif [[ $status -eq 1 ]]; then
    [[ $lines -eq 1 && $(wc -c <"$dir/stderr") -gt 1 ]] ||
      complain "$label: status 1 with $lines lines on standard error: $said"
    grep -q 'out of memory' "$dir/stderr" || complain "$label: the message does not say out of memory: $said"
    [[ -s "$dir/stdout" ]] && complain "$label: failed but wrote to standard output"
    # Nothing half-written: no output and no hidden temporary file.
    if [[ $output != - && -e "$dir/$output" ]]; then complain "$label: failed but left $output"; fi
    if compgen -G "$dir/.*.part" >/dev/null; then complain "$label: failed but left a temporary file"; fi
  else
    complain "$label: status $status (a signal or an abort): $said"
  fi
  [[ $status -le 1 ]] && echo "ended $status"
  rm -rf "$dir"
}

# Without a limit every command succeeds: a failure below is memory's.
baseline=$(for command in "${commands[@]}"; do
  read -r output args <<<"$command"
  run "no limit: $args" ":" "$output" $args | sed "s|^unloadable|FAIL: $args: the tool does not load|"
done)
if grep '^FAIL' <<<"$baseline"; then
  echo "the commands fail without a memory limit"
  exit 1
fi

# Two at a time (the test claims two processors); every pair of limit and
# command once.
export -f run complain
export tool work
sweep() {
  local limit=$1 output=$2
  shift 2
  run "ulimit -v ${limit} MB: $*" "ulimit -v $((limit * 1024))" "$output" "$@" |
    sed "s/^unloadable\$/unloadable $limit/"
}
export -f sweep
results=$(for limit in "${limits[@]}"; do
  for command in "${commands[@]}"; do echo "$limit $command"; done
done | xargs -P 2 -L 1 bash -c 'sweep "$@"' sweep)
grep '^FAIL' <<<"$results"
failures=$(grep -c '^FAIL' <<<"$results")
loaded_from=$(echo "$results" | awk '$1 == "unloadable" { if ($2 > m) m = $2 } END { print m + 0 }')
echo "address-space sweep: ${limits[*]} MB; the tool could not load at ${loaded_from} MB and below;" \
  "$(grep -c '^ended 0' <<<"$results") runs succeeded, $(grep -c '^ended 1' <<<"$results") failed with one line"

# A cgroup v2 memory limit: the kernel takes memory back when it is
# touched rather than refusing it, so the tool must keep within what the
# limit leaves (the render's workers, a frame's picture). Needs a writable
# cgroup2 mount with the memory controller.
cgroup_root=$(awk '$3 == "cgroup2" { print $2; exit }' /proc/mounts)
if [[ -z $cgroup_root ]]; then
  echo "cgroup part skipped: no cgroup v2 mount"
elif ! grep -qw memory "$cgroup_root/cgroup.controllers" 2>/dev/null; then
  echo "cgroup part skipped: the cgroup v2 mount at $cgroup_root has no memory controller"
elif ! group=$(mktemp -d "$cgroup_root/corvana-memory.XXXXXX" 2>/dev/null) ||
  [[ ! -e $group/memory.max ]]; then
  [[ -n ${group:-} ]] && rmdir "$group" 2>/dev/null
  echo "cgroup part skipped: cannot make a cgroup with a memory limit under $cgroup_root"
else
  trap 'rm -rf "$work"; rmdir "$group" 2>/dev/null' EXIT
  limit_mb=256
  echo $((limit_mb << 20)) >"$group/memory.max"
  [[ -e $group/memory.swap.max ]] && echo 0 >"$group/memory.swap.max"
  limited=$(for command in "${commands[@]}"; do
    read -r output args <<<"$command"
    run "cgroup memory.max ${limit_mb} MB: $args" "echo \$BASHPID > $group/cgroup.procs" \
      "$output" $args
  done)
  grep '^FAIL' <<<"$limited"
  failures=$((failures + $(grep -c '^FAIL' <<<"$limited")))
  echo "cgroup memory.max: ${limit_mb} MB"
fi

if [[ $failures -gt 0 ]]; then
  echo "$failures failures"
  exit 1
fi
echo "every command ended with status 0, or status 1 and one line"
