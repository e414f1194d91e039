#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, and runs the whole test suite
# twice: on the release build in build/, then under AddressSanitizer and
# UndefinedBehaviorSanitizer on the clang build in build-sanitize/ (preset
# "sanitize"), where the fuzz targets also replay their seed corpora; then
# the tests that start threads under ThreadSanitizer in build-tsan/ (preset
# "tsan"); last, an arm64 cross build run under qemu-user (scripts/arm64-smoke.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-debian.sh"
"$root/scripts/build.sh"
(cd "$root/build" && ctest -j "$(nproc)" --output-on-failure --timeout 300)

cd "$root"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "$(nproc)"
ctest --preset sanitize -j "$(nproc)"

cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$(nproc)"
ctest --preset tsan -j "$(nproc)"

"$root/scripts/arm64-smoke.sh"
