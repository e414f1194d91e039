#!/usr/bin/env bash
# Renders one short clip per writing system, each with a caption in it, and
# tiles a frame of each into docs/caption-scripts.jpg (the README's picture).
# Needs the built binary (scripts/build.sh) and the ffmpeg CLI.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

ffmpeg -nostdin -v error -y -f lavfi -i "gradients=s=640x360:r=30:speed=0.02:n=2:seed=3" -t 1 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p background.mp4

captions=(
  "中文字幕 · 简体 · 繁體"
  "日本語の字幕です"
  "한국어 자막입니다"
  "हिन्दी उपशीर्षक"
  "বাংলা · தமிழ் · ગુજરાતી"
  "ภาษาไทย · ខ្មែរ"
  "مرحبا بالعالم"
  "שלום עולם"
  "Հայերեն · ქართული"
  "አማርኛ ቋንቋ"
  "Ελληνικά · Русский 😀"
  "Hello 世界 नमस्ते مرحبا"
)
clips=""
for text in "${captions[@]}"; do
  clip=$(printf '{"file":"background.mp4","start":0,"duration":0.5,"text":"%s","textPlate":true,"textPosition":"center","textSize":0.11}' "$text")
  clips="${clips:+$clips,}$clip"
done
printf '{"output":"captions.mp4","clips":[%s]}' "$clips" > project.json
"$root/build/cli/corvana-clip" render project.json >/dev/null

# The middle frame of each half-second clip, three to a row.
ffmpeg -nostdin -v error -y -i captions.mp4 \
  -vf "select='eq(mod(n\,15)\,7)',scale=400:-2,tile=3x4:padding=4:color=white" \
  -frames:v 1 -q:v 4 "$root/docs/caption-scripts.jpg"
echo "$root/docs/caption-scripts.jpg"
