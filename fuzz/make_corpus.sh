#!/usr/bin/env bash
# Seed corpora for the fuzz targets, one folder per target in the directory
# given: the small test media (clean and hostile), the inputs the fuzzer
# found before and a few recording-like files for media, project files
# for project_decoding, and fixed byte patterns for timeline. The test media
# are made afresh unless a folder that holds them already is given.
#   make_corpus.sh <dir> [<test media dir>]
set -euo pipefail
out=${1:?usage: make_corpus.sh <dir> [<test media dir>]}
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out/project_decoding" "$out/timeline" "$out/media"

# Media: the test fixtures up to 100 KB, so that mutations stay quick.
fixtures=${2:-}
if [ -z "$fixtures" ]; then
  fixtures=$(mktemp -d)
  trap 'rm -rf "$fixtures"' EXIT
  bash "$root/tests/fixtures/make_fixtures.sh" "$fixtures" >/dev/null
fi
find "$fixtures" -type f -size -100k -exec cp {} "$out/media/" \;
# What the fuzzer itself found (tests/fixtures/fuzzed/), whatever its size:
# mutations of real recordings lead where made-up files do not.
find "$fixtures/hostile" -type f -name 'fuzzed-*' -exec cp {} "$out/media/" \;

# Seeds of its own shaped like recordings: H.264 with B-frames and a moving
# picture, sound beside it, in the layouts cameras, phones and broadcasts
# write. Short and small, so that mutations stay quick.
ff() { ffmpeg -nostdin -v error -y "$@"; }
picture=(-f lavfi -i "testsrc2=size=96x64:rate=30:duration=0.6")
sound=(-f lavfi -i "sine=frequency=440:sample_rate=48000:duration=0.6")
x264=(-c:v libx264 -preset veryfast -g 8 -bf 2 -pix_fmt yuv420p)
seeds="$out/media"
# Fragmented, as a phone writes while recording.
ff "${picture[@]}" "${sound[@]}" "${x264[@]}" -c:a aac -b:a 32k \
  -movflags frag_keyframe+empty_moov+default_base_moof "$seeds/seed-fragmented.mp4"
# Edit lists: B-frames delay the picture, and the sound starts late.
ff "${picture[@]}" -itsoffset 0.1 "${sound[@]}" "${x264[@]}" -c:a aac -b:a 32k \
  "$seeds/seed-edit-listed.mp4"
# Several tracks: picture, two sounds (one E-AC-3) and timed text.
printf '1\n00:00:00,000 --> 00:00:00,500\nhello\n' > "$seeds/.captions.srt"
ff "${picture[@]}" "${sound[@]}" -i "$seeds/.captions.srt" -map 0 -map 1 -map 1 -map 2 \
  "${x264[@]}" -c:a:0 aac -b:a:0 32k -c:a:1 eac3 -b:a:1 96k -c:s mov_text \
  "$seeds/seed-multi-track.mov"
rm -f "$seeds/.captions.srt"
# Matroska and MPEG-TS, whose timestamps and indexes work differently.
ff "${picture[@]}" "${sound[@]}" "${x264[@]}" -c:a libvorbis -b:a 48k "$seeds/seed-matroska.mkv" \
  2>/dev/null ||
  ff "${picture[@]}" "${sound[@]}" "${x264[@]}" -c:a aac -b:a 32k "$seeds/seed-matroska.mkv"
ff "${picture[@]}" "${sound[@]}" "${x264[@]}" -c:a mp2 -b:a 64k "$seeds/seed-broadcast.ts"

# Projects: the example, every key with every kind of value, and the
# problems the decoder must name.
cp "$root/examples/project.json" "$out/project_decoding/example.json"
seed() { printf '%s' "$2" > "$out/project_decoding/$1.json"; }
seed full '{"output":"out.mp4","clips":[{"file":"a.mp4","start":0,"duration":2,"speed":1.5,"muted":false,"volume":0.5,"text":" Hello ","textPosition":"TOP","textSize":0.08,"textPlate":true},{"file":"b.mov","start":-1,"duration":0.01,"speed":null,"muted":true}],"transition":"Dissolve","transitionDuration":1,"aspect":"9:16"}'
seed fade '{"output":"o.mp4","clips":[{"file":"a","start":1,"duration":3},{"file":"b","start":0,"duration":1}],"transition":"fade","transitionDuration":0.1,"aspect":"1:1"}'
seed empty '{"output":"o.mp4","clips":[]}'
seed duplicate '{"output":"o.mp4","output":"p.mp4","clips":[{"file":"a","start":0,"start":1,"duration":1}]}'
seed types '{"output":1,"clips":[{"file":"a","start":"0","duration":true,"muted":1}]}'
seed nul '{"output":"o\u0000.mp4","clips":[{"file":"a\u0000b","start":0,"duration":1}]}'
seed range '{"output":"o.mp4","clips":[{"file":"a","start":1e400,"duration":-1e-400}]}'
seed deep "$(printf '%0.s[' {1..600})"
seed comment '{"output":"o.mp4", /* no */ "clips":[]}'
seed trailing '{"output":"o.mp4","clips":[]} x'
seed unicode '{"output":"\u00e9\ud83d\ude00.mp4","clips":[{"file":"\u0130","start":0,"duration":1,"text":"\u200f\u05e9\u05dc\u05d5\u05dd\u2028","textPosition":"CENTER"}],"transition":"D\u0130SSOLVE","aspect":"16:9"}'
printf '{"output":"\xff\xfe","clips":[{"file":"\xc0\xaf","start":0,"duration":1}]}' \
  > "$out/project_decoding/invalid-utf8.json"
printf '\xef\xbb\xbf{"output":"o.mp4","clips":[{"file":"a","start":0,"duration":1}]}' \
  > "$out/project_decoding/bom.json"

# Timeline: the target draws its clip values from the bytes, so a few
# lengths of repeatable patterns are enough to start from.
pattern() { awk -v n="$2" -v s="$3" 'BEGIN { srand(s); for (i = 0; i < n; i++) printf "%c", int(rand() * 256) }' \
  > "$out/timeline/$1"; }
export LC_ALL=C
pattern short 24 1
pattern few 96 2
pattern many 600 3
pattern most 4000 4
head -c 256 /dev/zero > "$out/timeline/zeros"
head -c 256 /dev/zero | tr '\0' '\377' > "$out/timeline/ones"
