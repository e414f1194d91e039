#!/usr/bin/env bash
# Makes the example's media into examples/media/ with the ffmpeg CLI (media is
# generated, never committed). Skips files that are already there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$here/media"
make_clip() {
  local name=$1; shift
  [ -s "$here/media/$name" ] || ffmpeg -nostdin -v error -y "$@" "$here/media/$name"
}
# A landscape clip with a tone, a phone-style portrait recording (stored
# sideways, turned by its display matrix) and a third clip with its own sound.
make_clip clip.mp4 -f lavfi -i testsrc2=s=1280x720:r=30:d=4 \
  -f lavfi -i sine=f=440:d=4:sample_rate=48000 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest
make_clip portrait-stored.mp4 -f lavfi -i mandelbrot=s=960x540:r=30 -t 4 \
  -f lavfi -i sine=f=660:d=4:sample_rate=48000 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest
[ -s "$here/media/portrait.mp4" ] || ffmpeg -nostdin -v error -y -i "$here/media/portrait-stored.mp4" \
  -c copy -metadata:s:v:0 rotate=270 "$here/media/portrait.mp4"
make_clip rings.mp4 -f lavfi -i "gradients=s=640x480:r=30:speed=0.03:n=3:seed=7" -t 4 \
  -f lavfi -i "sine=f=330:d=4:sample_rate=48000" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest
