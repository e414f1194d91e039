#!/usr/bin/env bash
# This build's render against another build's on two cores (taskset -c 0,1),
# side by side in one hyperfine call per project: the plain, reference and
# fade projects of bench/render.sh, with its media. A change that spends more
# threads shows here whether it costs time where there are few cores to give.
#
#   bench/render_cores.sh <other corvana-clip> [plain|reference|fade]...
#
# The other binary is, say, one built from an earlier commit in a separate
# build folder (with its corvana-render.so beside it). RUNS (default 3) sets
# hyperfine's runs. Prints the machine's core count and the cores the renders
# run on, then per project each build's mean wall and CPU time and peak
# memory, and this build's ratios to the other.
set -euo pipefail
if [ $# -lt 1 ] || [ ! -x "$1" ]; then
  echo "usage: bench/render_cores.sh <other corvana-clip> [plain|reference|fade]..." >&2
  exit 1
fi
other=$(realpath "$1")
shift
# The media, the projects and compare_render; this also moves into
# bench/out/render/ and sets $tool to this build's binary.
source "$(dirname "$0")/render.sh"

cpus=0,1
pinned() { echo "taskset -c $cpus $1 render $work/$2.json"; }

cores_compare() {  # NAME
  echo
  echo "-- $1 on cores $cpus of the machine's $(nproc --all)"
  compare_render "cores-$1" this "$(pinned "$tool" "$1")" other "$(pinned "$other" "$1")"
}

cores_plain() { write_plain; cores_compare plain; }
cores_reference() { make_sources; write_project reference "" no; cores_compare reference; }
cores_fade() { make_sources; write_project fade '"transition": "fade",' yes; cores_compare fade; }

[ $# -gt 0 ] || set -- reference plain fade
for what in "$@"; do
  case $what in
    plain | reference | fade) "cores_$what" ;;
    *) echo "usage: bench/render_cores.sh <other corvana-clip> [plain|reference|fade]..." >&2; exit 1 ;;
  esac
done
