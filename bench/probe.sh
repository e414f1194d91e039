#!/usr/bin/env bash
# probe against ffprobe on the same 1080p file. Goal: ratio <= 0.6.
source "$(dirname "$0")/common.sh"
require_tool
make_media probe-1080p.mp4 -f lavfi -i testsrc2=s=1920x1080:r=30:d=10 -f lavfi -i sine=d=10 \
  -c:v libx264 -preset ultrafast -c:a aac -shortest
in="$bench_out/probe-1080p.mp4"
RUNS=${RUNS:-30} compare probe "$tool probe $in" \
  "ffprobe -v error -show_entries format=duration -of csv=p=0 $in"
peak_memory "probe" "$tool" probe "$in"
peak_memory "ffprobe" ffprobe -v error -show_entries format=duration -of csv=p=0 "$in"
