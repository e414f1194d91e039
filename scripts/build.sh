#!/usr/bin/env bash
# Configures and builds into build/ with the CMake preset "default": a
# Release build, as users and packagers build, with warnings as errors.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
