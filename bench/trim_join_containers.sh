#!/usr/bin/env bash
# trim and join of footage that is not MPEG-4 to begin with (Matroska, WebM,
# MPEG-TS) and of a variable-frame-rate MP4, side by side with the ffmpeg CLI
# doing the same stream copy into MP4 with the index in front. The inputs are
# 30 s at 1080p and a phone's bitrate (16 Mb/s H.264 with B-frames and AAC;
# VP9 and Opus for WebM), made once under bench/out/.
#
#   bench/trim_join_containers.sh [corvana-clip binary]   (default: build/cli/corvana-clip)
#   RUNS=20 bench/trim_join_containers.sh                 (runs per command, default 10)
#
# For each input and command: hyperfine's means, ours / ffmpeg, and each
# side's peak memory (maximum resident set size, /usr/bin/time -v). An input
# that our tool refuses or mishandles is reported with its message instead.
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
tool=$(realpath "${1:-$tool}")
require_tool
cd "$bench_out"

ff() { ffmpeg -nostdin -v error -y "$@"; }
seconds=30
picture=(-f lavfi -i "testsrc2=s=1920x1080:r=30:d=$seconds")
sound=(-f lavfi -i "sine=f=440:d=$seconds:sample_rate=48000")
# A phone's H.264: 16 Mb/s, B-frames, a key frame every second.
phone=(-c:v libx264 -preset veryfast -b:v 16M -maxrate 16M -bufsize 32M -g 30 -bf 3 -pix_fmt yuv420p)
aac=(-c:a aac -b:a 192k -ac 2)

if [ ! -s footage.mkv ]; then
  echo "making $bench_out/footage.mkv (once)" >&2
  ff "${picture[@]}" "${sound[@]}" "${phone[@]}" "${aac[@]}" footage.part.mkv
  mv footage.part.mkv footage.mkv
fi
[ -s footage.ts ] || { ff -i footage.mkv -c copy -f mpegts footage.part.ts && mv footage.part.ts footage.ts; }
if [ ! -s footage.webm ]; then
  echo "making $bench_out/footage.webm (once)" >&2
  ff "${picture[@]}" "${sound[@]}" -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -row-mt 1 -b:v 12M \
    -g 30 -c:a libopus -b:a 128k footage.part.webm
  mv footage.part.webm footage.webm
fi
if [ ! -s footage-vfr.mp4 ]; then
  echo "making $bench_out/footage-vfr.mp4 (once)" >&2
  # A screen recorder's variable rate: 60 fps with frames left out unevenly.
  ff -f lavfi -i "testsrc2=s=1920x1080:r=60:d=$seconds" "${sound[@]}" \
    -vf "select='not(eq(mod(n\,5)\,1))*not(eq(mod(n\,7)\,3))'" -fps_mode passthrough \
    -video_track_timescale 600 "${phone[@]}" "${aac[@]}" footage-vfr.part.mp4
  mv footage-vfr.part.mp4 footage-vfr.mp4
fi
ls -l footage.mkv footage.webm footage.ts footage-vfr.mp4 | awk '{ printf "%-18s %6.1f MB\n", $NF, $5 / 1e6 }'

mean() {  # mean seconds of the command named $2 in hyperfine's CSV export $1
  awk -F, -v c="$2" 'NR > 1 && $1 == c { print $2 }' "$1"
}
peak() {  # maximum resident set size of the command, in MB
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk '/Maximum resident/ { printf "%.1f", $6 / 1024 }'
}

# side_by_side LABEL OURS FFMPEG: both commands are strings without quoting.
side_by_side() {
  local label=$1 ours=$2 peer=$3 message
  echo
  echo "== $label (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
  # shellcheck disable=SC2086
  if ! message=$($ours 2>&1 >/dev/null); then
    echo "$label: ours fails: $message"
    return
  fi
  hyperfine -N --warmup 1 --runs "${RUNS:-10}" --export-csv "$label.csv" -n ours "$ours" -n ffmpeg "$peer"
  local o p mine theirs
  o=$(mean "$label.csv" ours)
  p=$(mean "$label.csv" ffmpeg)
  # shellcheck disable=SC2086
  mine=$(peak $ours)
  # shellcheck disable=SC2086
  theirs=$(peak $peer)
  awk -v o="$o" -v p="$p" -v m="$mine" -v t="$theirs" -v n="$label" 'BEGIN {
    printf "%s: ours %.3f s, ffmpeg %.3f s, ours/ffmpeg %.2f; peak memory ours %.1f MB, ffmpeg %.1f MB\n",
           n, o, p, o / p, m, t }'
}

copy="-c copy -movflags +faststart"
for input in footage.mkv footage.webm footage.ts footage-vfr.mp4; do
  name=${input#footage}
  name=${name#[-.]}
  name=${name//./-}
  side_by_side "trim-$name" "$tool trim $input trim-$name.mp4 10 15" \
    "ffmpeg -nostdin -v error -y -ss 10 -i $input -t 15 $copy trim-$name-ffmpeg.mp4"
  printf "file '%s'\nfile '%s'\n" "$input" "$input" > "twice-$name.txt"
  side_by_side "join-$name" "$tool join join-$name.mp4 $input $input" \
    "ffmpeg -nostdin -v error -y -f concat -safe 0 -i twice-$name.txt $copy join-$name-ffmpeg.mp4"
done
