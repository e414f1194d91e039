#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, makes the example media and
# renders the bundled example project to examples/output/example.mp4.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-debian.sh"
"$root/scripts/build.sh"
"$root/examples/make-media.sh"
cd "$root/examples"
mkdir -p output
"$root/build/cli/corvana-clip" render project.json --progress
