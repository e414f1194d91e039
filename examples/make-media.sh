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
make_clip clip.mp4 -f lavfi -i testsrc2=s=1280x720:r=30:d=4 -f lavfi -i sine=f=440:d=4:sample_rate=48000 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest
