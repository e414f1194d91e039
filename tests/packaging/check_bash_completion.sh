#!/usr/bin/env bash
# The bash completion offers the command words, file names where a command
# takes a path (names with spaces kept whole), nothing where it takes a
# number, and render's flags after its project.
# usage: check_bash_completion.sh <completion file>
set -uo pipefail
source "$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
touch 'my clip.mp4' project.json

status=0
# expect "<expected lines joined by |>" word...
expect() {
  local want=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _corvana_clip 2>/dev/null
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd '|')
  if [ "$got" != "$want" ]; then
    echo "completing '$*': expected '$want', got '$got'" >&2
    status=1
  fi
}

expect 'frame|join|probe|render|trim' corvana-clip ''
expect 'render' corvana-clip r
expect 'my clip.mp4' corvana-clip probe m
expect 'my clip.mp4|project.json' corvana-clip trim ''
expect '' corvana-clip trim in.mp4 out.mp4 ''
expect 'project.json' corvana-clip render p
expect '--assemble|--part|--progress' corvana-clip render project.json -
expect '--progress' corvana-clip render project.json --pr
expect 'my clip.mp4' corvana-clip join out.mp4 a.mp4 m
expect '' corvana-clip frame in.mp4 out.png ''
expect '' corvana-clip unknown ''
exit $status
