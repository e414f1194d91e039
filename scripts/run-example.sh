#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, makes the example media and runs
# the main job on it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-debian.sh"
"$root/scripts/build.sh"
"$root/examples/make-media.sh"
cd "$root/examples"
"$root/build/cli/corvana-clip" probe media/clip.mp4
