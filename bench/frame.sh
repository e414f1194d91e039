#!/usr/bin/env bash
# frame against the ffmpeg CLI grabbing the same picture: one frame in the
# middle of a 2 s GOP of a rotated (phone-style) 1080p H.264 file, written
# upright as PNG. Prints the cores it may run on (fewer than the machine's
# under taskset), hyperfine's comparison, the ratio of mean wall times
# (ours / ffmpeg; the goal is at most 0.5) and the peak memory of each.
#
# usage: bench/frame.sh [path to corvana-clip]   (default: build/cli/corvana-clip)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=${1:-$here/../build/cli/corvana-clip}
work=${TMPDIR:-/tmp}/corvana-bench-frame
mkdir -p "$work"
media=$work/rotated-1080p.mp4
time=3  # key frames at 0, 2 and 4 s

if [ ! -f "$media" ]; then
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=30:d=6 \
    -c:v libx264 -preset medium -g 60 -keyint_min 60 -sc_threshold 0 -pix_fmt yuv420p \
    "$work/stored.mp4"
  ffmpeg -nostdin -v error -y -i "$work/stored.mp4" -c copy -metadata:s:v:0 rotate=270 "$media"
fi

ours=("$tool" frame "$media" "$work/ours.png" "$time")
theirs=(ffmpeg -nostdin -v error -y -ss "$time" -i "$media" -frames:v 1 "$work/ffmpeg.png")

cores=$(nproc)
[ "$cores" = "$(nproc --all)" ] || cores="$cores of $(nproc --all)"
echo "== frame ($(awk '{ printf "load average %s %s %s", $1, $2, $3 }' /proc/loadavg), $cores cores)"
hyperfine -N --warmup 3 --runs 30 --export-json "$work/frame.json" \
  -n corvana-clip "${ours[*]}" -n ffmpeg "${theirs[*]}"

python3 - "$work/frame.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
ours, theirs = results["corvana-clip"], results["ffmpeg"]
print(f"ratio corvana-clip / ffmpeg: mean {ours['mean'] / theirs['mean']:.2f}, "
      f"median {ours['median'] / theirs['median']:.2f}")
PY

peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
echo "peak memory: corvana-clip $(peak "${ours[@]}") KiB, ffmpeg $(peak "${theirs[@]}") KiB"
