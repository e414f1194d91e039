#!/usr/bin/env bash
# trim and join side by side with the ffmpeg CLI doing the same stream copy
# (index first), and with cp of as many bytes, on a 1080p H.264/AAC movie of
# about 250 MB that this script makes once under bench/out/.
#
#   bench/trim_join.sh [corvana-clip binary]     (default: build/cli/corvana-clip)
#
# Prints hyperfine's timings, the ratios of the means and each command's peak
# memory (maximum resident set size).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=$(realpath "${1:-$here/../build/cli/corvana-clip}")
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
# cp of the bytes each command writes.
$ours_trim >/dev/null
cp_trim="cp trim.mp4 trim-cp.mp4"
cp_join="cp $movie join-cp.mp4"

mean() {  # mean seconds of the command in hyperfine's CSV export
  awk -F, -v c="$2" 'NR > 1 && $1 == c { print $2 }' "$1"
}

bench() {  # name, ours, peer, copy
  echo
  echo "== $1"
  hyperfine --warmup 1 --runs 5 --export-csv "$1.csv" -n ours "$2" -n ffmpeg "$3" -n cp "$4"
  local ours peer copy
  ours=$(mean "$1.csv" ours)
  peer=$(mean "$1.csv" ffmpeg)
  copy=$(mean "$1.csv" cp)
  awk -v o="$ours" -v p="$peer" -v c="$copy" -v n="$1" 'BEGIN {
    printf "%s: ours %.3f s, ffmpeg %.3f s, cp %.3f s; ours/ffmpeg %.2f, ours/cp %.2f\n",
           n, o, p, c, o / p, o / c }'
  for label in ours ffmpeg; do
    local command
    command=$([ "$label" = ours ] && echo "$2" || echo "$3")
    /usr/bin/time -f "$1 $label peak memory: %M KB" $command >/dev/null
  done
}

bench trim "$ours_trim" "$ffmpeg_trim" "$cp_trim"
bench join "$ours_join" "$ffmpeg_join" "$cp_join"
