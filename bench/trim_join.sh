#!/usr/bin/env bash
# trim and join side by side with the ffmpeg CLI doing the same stream copy
# (index first), with cp of as many bytes, and against the limit: program
# start-up (our probe of the same file) plus cp of the bytes written. The
# input is a 4-minute 1080p H.264/AAC movie of about 250 MB that this script
# makes once under bench/out/.
#
#   bench/trim_join.sh [corvana-clip binary]     (default: build/cli/corvana-clip)
#   RUNS=20 bench/trim_join.sh                   (runs per command, default 10)
#
# Prints hyperfine's timings, the medians with their ratios (goals: at most
# 0.6 of the ffmpeg CLI, at most 1.5 times the limit), the load average, and
# each command's peak memory (maximum resident set size) next to the
# start-up footprint.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=$(realpath "${1:-$here/../build/cli/corvana-clip}")
runs=${RUNS:-10}
out=$here/out
mkdir -p "$out"
cd "$out"

ff() { ffmpeg -nostdin -v error -y "$@"; }
movie=movie-1080p.mp4
if [ ! -s "$movie" ]; then
  echo "making $out/$movie (about 250 MB, once)" >&2
  # 4 minutes at 8 Mb/s; B-frames and a key frame every 2 s, as cameras write.
  ff -f lavfi -i testsrc2=s=1920x1080:r=30:d=240 -f lavfi -i sine=f=440:d=240:sample_rate=48000 \
    -c:v libx264 -preset veryfast -b:v 8M -minrate 8M -maxrate 8M -bufsize 16M -g 60 \
    -pix_fmt yuv420p -c:a aac -b:a 128k -ac 2 -movflags +faststart -f mp4 "$movie.part"
  mv "$movie.part" "$movie"
fi
if [ ! -s half2.mp4 ]; then
  ff -i "$movie" -t 120 -c copy half1.mp4
  ff -ss 120 -i "$movie" -c copy half2.mp4
  printf "file '%s'\nfile '%s'\n" half1.mp4 half2.mp4 > halves.txt
fi
ls -l "$movie" half1.mp4 half2.mp4 | awk '{ printf "%-20s %6.1f MB\n", $NF, $5 / 1e6 }'

ours_trim="$tool trim $movie trim.mp4 90 60"
ffmpeg_trim="ffmpeg -nostdin -v error -y -ss 90 -i $movie -t 60 -c copy -movflags +faststart trim-ffmpeg.mp4"
ours_join="$tool join join.mp4 half1.mp4 half2.mp4"
ffmpeg_join="ffmpeg -nostdin -v error -y -f concat -safe 0 -i halves.txt -c copy -movflags +faststart join-ffmpeg.mp4"
# Program start-up: reading the same file's index and nothing else.
startup="$tool probe $movie"
# cp of the bytes each command writes.
$ours_trim >/dev/null
$ours_join >/dev/null
cp_trim="cp trim.mp4 trim-cp.mp4"
cp_join="cp join.mp4 join-cp.mp4"

median() {  # median seconds of the command in hyperfine's CSV export
  awk -F, -v c="$2" 'NR > 1 && $1 == c { print $4 }' "$1"
}

peak() {  # maximum resident set size of the command, in KB
  /usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -1
}

bench() {  # name, ours, peer, copy
  echo
  echo "== $1 (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
  hyperfine -N --warmup 2 --runs "$runs" --export-csv "$1.csv" \
    -n ours "$2" -n ffmpeg "$3" -n cp "$4" -n startup "$startup"
  local ours peer copy start
  ours=$(median "$1.csv" ours)
  peer=$(median "$1.csv" ffmpeg)
  copy=$(median "$1.csv" cp)
  start=$(median "$1.csv" startup)
  awk -v o="$ours" -v p="$peer" -v c="$copy" -v s="$start" -v n="$1" 'BEGIN {
    printf "%s medians: ours %.3f s, ffmpeg %.3f s, cp %.3f s, start-up %.3f s, limit %.3f s\n",
           n, o, p, c, s, s + c
    printf "%s: ours/ffmpeg %.2f (goal <= 0.6), ours/limit %.2f (goal <= 1.5)\n",
           n, o / p, o / (s + c) }'
  local mine theirs base
  # shellcheck disable=SC2086
  mine=$(peak $2)
  # shellcheck disable=SC2086
  theirs=$(peak $3)
  # shellcheck disable=SC2086
  base=$(peak $startup)
  awk -v m="$mine" -v t="$theirs" -v b="$base" -v n="$1" 'BEGIN {
    printf "%s peak memory: ours %.1f MB, ffmpeg %.1f MB, start-up footprint %.1f MB; ours - start-up %.1f MB (goal <= 20)\n",
           n, m / 1024, t / 1024, b / 1024, (m - b) / 1024 }'
}

bench trim "$ours_trim" "$ffmpeg_trim" "$cp_trim"
bench join "$ours_join" "$ffmpeg_join" "$cp_join"

# Memory over the whole 4-minute file: every sample passes through the index.
whole=$(peak "$tool" trim "$movie" whole.mp4 0 240)
base=$(peak "$tool" probe "$movie")
awk -v m="$whole" -v b="$base" 'BEGIN {
  printf "whole-file trim peak memory: %.1f MB, start-up footprint %.1f MB; difference %.1f MB (goal <= 20)\n",
         m / 1024, b / 1024, (m - b) / 1024 }'
rm -f whole.mp4
