#!/usr/bin/env bash
# Makes the example's media into examples/media/ (or the folder given) with
# the ffmpeg CLI (media is generated, never committed). Skips files that are
# already there.
#   examples/make-media.sh [folder]
set -euo pipefail
media=${1:-$(cd "$(dirname "$0")" && pwd)/media}
mkdir -p "$media"
make_clip() {
  local name=$1; shift
  [ -s "$media/$name" ] || ffmpeg -nostdin -v error -y "$@" "$media/$name"
}
# A landscape clip with a tone, a phone-style portrait recording (stored
# sideways, turned by its display matrix) and a third clip with its own sound.
make_clip clip.mp4 -f lavfi -i testsrc2=s=1280x720:r=30:d=4 \
  -f lavfi -i sine=f=440:d=4:sample_rate=48000 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest
make_clip portrait-stored.mp4 -f lavfi -i mandelbrot=s=960x540:r=30 -t 4 \
  -f lavfi -i sine=f=660:d=4:sample_rate=48000 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest
# The CLI writes the display matrix from -display_rotation where it has the
# option (6.1 on, which no longer reads the rotate tag), else from the tag.
if [ ! -s "$media/portrait.mp4" ]; then
  case $'\n'$(ffmpeg -hide_banner -h long 2>/dev/null) in
    *$'\n'-display_rotation*)
      ffmpeg -nostdin -v error -y -display_rotation 270 -i "$media/portrait-stored.mp4" \
        -c copy "$media/portrait.mp4" ;;
    *)
      ffmpeg -nostdin -v error -y -i "$media/portrait-stored.mp4" \
        -c copy -metadata:s:v:0 rotate=270 "$media/portrait.mp4" ;;
  esac
fi
make_clip rings.mp4 -f lavfi -i "gradients=s=640x480:r=30:speed=0.03:n=3:seed=7" -t 4 \
  -f lavfi -i "sine=f=330:d=4:sample_rate=48000" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest
