#!/usr/bin/env bash
# Configures and builds into build/: a Release build, as users and packagers
# build, with warnings as errors (as the preset "default" sets it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DCORVANA_WERROR=ON >/dev/null
cmake --build "$root/build" -j "$(nproc)"
