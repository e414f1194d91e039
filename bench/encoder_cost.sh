#!/usr/bin/env bash
# What the render's encoding format costs against another build's (say, the
# build before a change of segment length or encoder threads): for each
# project, the file size, the quality against the source (SSIM and PSNR of
# the luma and chroma, ffmpeg's ssim and psnr filters, on projects at the
# source's own size), the wall and CPU time and the peak memory, one render
# of each build after the other on the same cores.
#
#   bench/encoder_cost.sh <other corvana-clip> [plain|pan|reference]...
#
#   plain      one 10 s 1080p camera clip with sensor noise (bench/render.sh)
#   pan        a slow 10 s 1080p pan across a still picture with light grain:
#              smooth footage, where each key frame costs the most
#   reference  the 9:16 reference project of bench/render.sh (size only)
#
# CPUS (default: all) runs both under taskset -c CPUS. Prints the machine's
# core count and, per project, both builds' figures and this build's ratios.
set -euo pipefail
if [ $# -lt 1 ] || [ ! -x "$1" ]; then
  echo "usage: bench/encoder_cost.sh <other corvana-clip> [plain|pan|reference]..." >&2
  exit 1
fi
other=$(realpath "$1")
shift
source "$(dirname "$0")/render.sh"

pinned=()
[ -n "${CPUS:-}" ] && pinned=(taskset -c "$CPUS")

make_pan() {
  [ -s pan.mp4 ] && return
  echo "making $work/pan.mp4" >&2
  ffmpeg -nostdin -v error -y -f lavfi -i "mandelbrot=s=3840x2160:start_scale=0.5,trim=end_frame=1" \
    -frames:v 1 pan-still.png
  ffmpeg -nostdin -v error -y -loop 1 -framerate 30 -i pan-still.png \
    -f lavfi -i "sine=f=330:sample_rate=48000:d=10" \
    -filter_complex "[0:v]crop=1920:1080:x='t*120':y='t*60',noise=alls=2:allf=t,format=yuv420p,trim=duration=10[v]" \
    -map '[v]' -map 1:a -c:v libx264 -preset veryfast -b:v 16M -maxrate 20M -bufsize 20M -g 60 \
    -c:a aac -shortest pan.mp4
}

# measure BINARY PROJECT OUTPUT SOURCE: "size wall cpu peak ssim psnr".
measure() {
  local binary=$1 project=$2 output=$3 source=$4 times quality="- -"
  times=$( { /usr/bin/time -f "%e %U %S %M" "${pinned[@]}" "$binary" render "$project" >/dev/null; } 2>&1 | tail -1)
  if [ -n "$source" ]; then
    quality=$(ffmpeg -nostdin -i "$output" -i "$source" -lavfi "[0:v][1:v]ssim;[0:v][1:v]psnr" -f null - 2>&1 |
      awk '/SSIM/ { for (i = 1; i <= NF; i++) if ($i ~ /^All:/) { sub("All:", "", $i); s = $i } }
           /PSNR/ { for (i = 1; i <= NF; i++) if ($i ~ /^average:/) { sub("average:", "", $i); p = $i } }
           END { print s, p }')
  fi
  echo "$(stat -c %s "$output") $times $quality" |
    awk '{ printf "%d %.2f %.1f %.0f %s %s", $1, $2, $3 + $4, $5 / 1024, $6, $7 }'
}

cost() {  # NAME PROJECT OUTPUT SOURCE
  local name=$1 project=$2 output=$3 source=$4 this that
  this=$(measure "$tool" "$project" "$output" "$source")
  that=$(measure "$other" "$project" "$output" "$source")
  echo
  echo "== $name ($(load), $(nproc) cores${CPUS:+, run on $CPUS})"
  printf '%s\n%s\n' "this $this" "other $that" | awk '
    { size[NR] = $2; wall[NR] = $3; cpu[NR] = $4; peak[NR] = $5; ssim[NR] = $6; psnr[NR] = $7
      printf "%s: %.2f MB, wall %.2f s, cpu %.1f s, peak %d MB, SSIM %s, PSNR %s dB\n", $1, $2 / 1e6, $3, $4, $5, $6, $7 }
    END { printf "this / other: size %.4f, wall %.2f, cpu %.2f, peak %.2f", size[1] / size[2], wall[1] / wall[2], cpu[1] / cpu[2], peak[1] / peak[2]
          if (ssim[1] != "-") printf ", SSIM %+.5f, PSNR %+.3f dB", ssim[1] - ssim[2], psnr[1] - psnr[2]
          printf "\n" }'
}

cost_plain() { write_plain; cost plain "$work/plain.json" "$work/plain-ours.mp4" "$work/plain.mp4"; }
cost_pan() {
  make_pan
  echo "{ \"output\": \"$work/pan-ours.mp4\", \"clips\": [ $(clip_json pan.mp4 0 10) ] }" >pan.json
  cost pan "$work/pan.json" "$work/pan-ours.mp4" "$work/pan.mp4"
}
cost_reference() {
  make_sources
  write_project reference "" no
  cost reference "$work/reference.json" "$work/reference-ours.mp4" ""
}

[ $# -gt 0 ] || set -- plain pan reference
for what in "$@"; do
  case $what in
    plain | pan | reference) "cost_$what" ;;
    *) echo "usage: bench/encoder_cost.sh <other corvana-clip> [plain|pan|reference]..." >&2; exit 1 ;;
  esac
done
