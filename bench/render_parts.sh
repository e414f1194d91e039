#!/usr/bin/env bash
# A render split into parts against the same render in one go, and the
# segmented encoder against an earlier build.
#
#   bench/render_parts.sh parts              # a 2-minute 1080p project as 4 parts, one after another
#   bench/render_parts.sh against <binary>   # plain renders: this build against <binary> (an earlier build)
#
# parts: renders the project whole, then parts 1..4 of 4 one after another
# and the assembly, each timed on its own (/usr/bin/time -v: wall, CPU, peak
# memory), and prints what four machines would give: whole wall / (slowest
# part + assembly), and the assembly's share of the whole render's CPU. It
# checks that the assembled movie is the whole render's bytes.
#
# against: the 10 s 1080p reference projects of bench/render.sh (dissolve and
# captions) rendered by both builds side by side (hyperfine, RUNS runs,
# default 3): wall times and their ratio, peak memory, and the file sizes at
# the same quality settings.
source "$(dirname "$0")/common.sh"
require_tool
tool=$(realpath "$tool")
work="$bench_out/render_parts"
mkdir -p "$work"
cd "$work"

# 1080p30, light temporal noise and a 16 Mb/s cap, as a phone records.
source_clip() {  # NAME SECONDS SOURCE
  [ -s "$1" ] && return
  echo "making $work/$1" >&2
  ffmpeg -nostdin -v error -y \
    -f lavfi -i "$3=s=1920x1080:r=30:d=$2,noise=alls=4:allf=t,format=yuv420p" \
    -f lavfi -i "sine=f=330:sample_rate=48000:d=$2" \
    -c:v libx264 -preset veryfast -b:v 16M -maxrate 20M -bufsize 20M -g 60 -pix_fmt yuv420p \
    -c:a aac -b:a 160k -ac 2 -shortest "$1.tmp.mp4"
  mv "$1.tmp.mp4" "$1"
}

# seconds wall, CPU seconds and peak MB of one run of the tool.
timed() {  # LABEL ARGS...
  local label=$1; shift
  /usr/bin/time -f "%e %U %S %M" -o "$label.time" "$tool" "$@" >/dev/null
  awk -v l="$label" '{printf "%-10s wall %7.2f s  cpu %7.2f s  peak %6.1f MB\n", l, $1, $2 + $3, $4 / 1024}' \
    "$label.time"
}
field() { awk -v f="$2" '{print (f == "cpu") ? $2 + $3 : $1}' "$1.time"; }

parts() {
  source_clip long_a.mp4 61 testsrc2
  source_clip long_b.mp4 61 smptehdbars
  cat >long.json <<JSON
{ "output": "long.mp4", "transition": "dissolve", "transitionDuration": 1,
  "clips": [
    { "file": "long_a.mp4", "start": 0, "duration": 60.5, "text": "two minutes, 1080p", "textPlate": true },
    { "file": "long_b.mp4", "start": 0, "duration": 60.5, "volume": 0.5 } ] }
JSON
  echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  timed whole render long.json
  cp long.mp4 whole.mp4
  for k in 1 2 3 4; do timed "part$k" render long.json --part "$k/4"; done
  timed assembly render long.json --assemble 4
  cmp whole.mp4 long.mp4 && echo "assembled movie: the same bytes as the whole render"
  local slowest=0
  for k in 1 2 3 4; do slowest=$(awk -v a="$slowest" -v b="$(field "part$k" wall)" 'BEGIN{print (b > a) ? b : a}'); done
  awk -v w="$(field whole wall)" -v s="$slowest" -v a="$(field assembly wall)" \
    -v wc="$(field whole cpu)" -v ac="$(field assembly cpu)" 'BEGIN{
      printf "four machines: %.2f x (whole %.1f s / (slowest part %.1f s + assembly %.1f s))\n", w / (s + a), w, s, a
      printf "assembly: %.2f %% of the whole render'"'"'s CPU\n", 100 * ac / wc }'
}

against() {
  local peer=${1:?usage: render_parts.sh against <binary>}
  peer=$(realpath "$peer")
  source_clip street.mp4 10 testsrc
  source_clip harbour.mp4 10 testsrc2
  for name in dissolve captions; do
    local caption=''
    [ "$name" = captions ] && caption=', "text": "harbour at dusk", "textPlate": true'
    cat >"$name.json" <<JSON
{ "output": "$name.mp4", "aspect": "9:16", "transition": "dissolve", "transitionDuration": 0.75,
  "clips": [
    { "file": "street.mp4", "start": 0, "duration": 6$caption },
    { "file": "harbour.mp4", "start": 2, "duration": 6, "speed": 2, "volume": 0.4 },
    { "file": "street.mp4", "start": 5, "duration": 4, "muted": true } ] }
JSON
    echo "$name: load before: $(cut -d' ' -f1-3 /proc/loadavg)"
    hyperfine -N --runs "${RUNS:-3}" --export-csv "$name.csv" \
      "$tool render $name.json" "$peer render $name.json" >/dev/null
    awk -F, -v n="$name" 'NR==2{o=$2} NR==3{p=$2} END{printf "%s: wall ours %.2f s, earlier %.2f s, ratio %.3f\n", n, o, p, o/p}' "$name.csv"
    "$tool" render "$name.json" >/dev/null && local ours=$(stat -c %s "$name.mp4")
    peak_memory "$name ours" "$tool" render "$name.json"
    "$peer" render "$name.json" >/dev/null && local theirs=$(stat -c %s "$name.mp4")
    peak_memory "$name earlier" "$peer" render "$name.json"
    awk -v o="$ours" -v t="$theirs" -v n="$name" 'BEGIN{printf "%s: size ours %d, earlier %d, ratio %.4f\n", n, o, t, o/t}'
  done
}

case ${1:-parts} in
  parts) parts ;;
  against) against "${2:-}" ;;
  *) echo "usage: bench/render_parts.sh parts | against <binary>" >&2; exit 2 ;;
esac
