#!/usr/bin/env bash
# Cross-compiles the tool for 64-bit Arm (Debian's aarch64 toolchain against
# Debian's arm64 libraries, installed beside the native ones by
# setup-debian.sh) into build-arm64/, and runs each command once under
# qemu-user on media made here: probe, trim, join, frame and a captioned HDR
# render, each output checked with the native ffprobe. A smoke run: that it
# builds and works on arm64, not how fast (emulation is slow).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-arm64"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCORVANA_WERROR=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target corvana-clip corvana_render_module

tool="$build/cli/corvana-clip"
readelf -h "$tool" | grep -q "Machine: *AArch64" || { echo "not an arm64 binary: $tool" >&2; exit 1; }
media=$(mktemp -d)
trap 'rm -rf "$media"' EXIT
# The HDR charts the tests use (phone-style HLG and PQ clips).
bash "$root/tests/fixtures/media/hdr.sh" "$media" >/dev/null

# Debian 12 and 13 name the emulator qemu-aarch64-static, testing qemu-aarch64.
qemu=$(command -v qemu-aarch64-static || command -v qemu-aarch64) ||
  { echo "no qemu-aarch64 emulator (qemu-user-static or qemu-user)" >&2; exit 1; }

run() {  # the tool under emulation, its one line shown
  local line
  line=$("$qemu" "$tool" "$@")
  printf '%-6s %s\n' "$1" "$line"
}
duration() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1"; }

clip="$media/hdr_hlg_turned.mp4"
run probe "$clip"
run trim "$clip" "$media/trim.mp4" 0.2 0.5
run join "$media/join.mp4" "$clip" "$clip"
run frame "$clip" "$media/frame.png" 0.5
cat >"$media/project.json" <<JSON
{"output": "$media/render.mp4", "aspect": "9:16", "transition": "dissolve",
 "clips": [{"file": "$clip", "start": 0, "duration": 1, "text": "arm64", "textPlate": true},
           {"file": "$media/hdr_pq_mastered.mp4", "start": 0, "duration": 1, "speed": 1.5}]}
JSON
run render "$media/project.json"

echo "checked with ffprobe:"
printf '  trim   %s s\n' "$(duration "$media/trim.mp4")"
printf '  join   %s s\n' "$(duration "$media/join.mp4")"
printf '  frame  %s\n' "$(ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 "$media/frame.png")"
printf '  render %s s, %s\n' "$(duration "$media/render.mp4")" \
  "$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 "$media/render.mp4")"
