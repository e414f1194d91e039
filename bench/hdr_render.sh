#!/usr/bin/env bash
# HDR phone footage: render and frame side by side with the ffmpeg CLI that
# scales first and then tone-maps with zscale + tonemap, the way a careful
# user converts HDR with it. Media (made once, a few seconds each) and
# outputs go to bench/out/hdr/.
#
#   bench/hdr_render.sh [render|sdr|frame|all]...
#
#   render  two 4K HEVC Main 10 HLG clips (the second turned a quarter by its
#           display matrix) and a 1080p SDR clip, 9:16 with dissolves
#   sdr     the same project from SDR sources of the same size and codec
#           (HEVC Main 10, BT.709): what tone mapping adds to our render
#   frame   one frame of the 4K HLG clip as PNG
#
# RUNS (default 2) sets hyperfine's runs. Prints mean wall and CPU times,
# ratios and peak memory (maximum resident set size), and the load.
source "$(dirname "$0")/common.sh"
require_tool
tool=$(realpath "$tool")
runs=${RUNS:-2}
seconds=${SECONDS_PER_CLIP:-3}
work="$bench_out/hdr"
mkdir -p "$work"
cd "$work"


# uhd_clip NAME SOURCE TRANSFER: 4K30 HEVC Main 10 at about 40 Mb/s (a phone's
# rate), hvc1, BT.2020 with TRANSFER, or BT.709 SDR for "bt709"; light
# temporal grain keeps decoding as costly as a recording's.
uhd_clip() {
  local name=$1 source=$2 transfer=$3 prim=bt2020 matrix=bt2020nc
  [ -s "$name" ] && return
  [ "$transfer" = bt709 ] && prim=bt709 matrix=bt709
  echo "making $work/$name" >&2
  ffmpeg -nostdin -v error -y -f lavfi \
    -i "$source=s=3840x2160:r=30:d=$seconds,noise=alls=3:allf=t,format=yuv420p10le" \
    -f lavfi -i "sine=f=330:sample_rate=48000:d=$seconds" \
    -c:v libx265 -preset ultrafast -tag:v hvc1 -b:v 40M -g 30 \
    -x265-params "log-level=error:colorprim=$prim:transfer=$transfer:colormatrix=$matrix" \
    -c:a aac -b:a 160k -shortest "$name.part.mp4"
  mv "$name.part.mp4" "$name"
}

make_sources() {
  uhd_clip hlg-a.mp4 testsrc2 arib-std-b67
  uhd_clip hlg-b-upright.mp4 gradients arib-std-b67
  [ -s hlg-b.mp4 ] || ffmpeg -nostdin -v error -y -i hlg-b-upright.mp4 -c copy \
    -metadata:s:v:0 rotate=270 hlg-b.mp4
  uhd_clip sdr-a.mp4 testsrc2 bt709
  uhd_clip sdr-b-upright.mp4 gradients bt709
  [ -s sdr-b.mp4 ] || ffmpeg -nostdin -v error -y -i sdr-b-upright.mp4 -c copy \
    -metadata:s:v:0 rotate=270 sdr-b.mp4
  if [ ! -s phone-1080.mp4 ]; then
    ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=s=1920x1080:r=30:d=$seconds,noise=alls=4:allf=t" \
      -f lavfi -i "sine=f=440:sample_rate=48000:d=$seconds" -c:v libx264 -preset veryfast \
      -b:v 16M -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709 \
      -c:a aac -shortest phone-1080.mp4
  fi
}

# project NAME FIRST SECOND: 9:16, dissolves of 0.5 s, three clips.
project() {
  cat >"$1.json" <<JSON
{ "output": "$work/$1-ours.mp4", "aspect": "9:16", "transition": "dissolve",
  "clips": [
    { "file": "$work/$2", "start": 0, "duration": $seconds },
    { "file": "$work/$3", "start": 0, "duration": $seconds },
    { "file": "$work/phone-1080.mp4", "start": 0, "duration": $seconds } ] }
JSON
}

fill="crop=w='min(iw,ih*9/16)':h='min(ih,iw*16/9)',scale=1080:1920:flags=bicubic,setsar=1"
# The careful CLI conversion of HLG to SDR (after scaling down, the cheaper order).
tonemap="zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=hable:desat=0,\
zscale=t=bt709:m=bt709:r=tv,format=yuv420p"

# peer NAME FIRST SECOND TONEMAP(yes|no): the same render by the ffmpeg CLI.
peer() {
  local name=$1 convert=""
  [ "$4" = yes ] && convert=",$tonemap"
  local d=0.5 second_at third_at total
  second_at=$(awk -v s="$seconds" -v d=$d 'BEGIN{print s - d}')
  third_at=$(awk -v s="$seconds" -v d=$d 'BEGIN{print 2 * (s - d)}')
  total=$(awk -v s="$seconds" -v d=$d 'BEGIN{print 3 * s - 2 * d}')
  cat >"$name-ffmpeg.sh" <<SH
exec ffmpeg -nostdin -v error -y -t $seconds -i $work/$2 -t $seconds -i $work/$3 \\
  -t $seconds -i $work/phone-1080.mp4 -filter_complex "\\
[0:v]fps=30,$fill$convert[v0];[1:v]fps=30,$fill$convert[v1];[2:v]fps=30,$fill,format=yuv420p[v2];\\
[v0][v1]xfade=transition=fade:duration=$d:offset=$second_at[x];\\
[x][v2]xfade=transition=fade:duration=$d:offset=$third_at[v];\\
[1:a]adelay=${second_at}s:all=1[a1];[2:a]adelay=${third_at}s:all=1[a2];\\
[0:a][a1][a2]amix=inputs=3:duration=longest:normalize=0,atrim=duration=$total[a]" \\
  -map '[v]' -map '[a]' $video_encoder $audio_encoder -movflags +faststart $work/$name-ffmpeg.mp4
SH
}

load() { awk '{ printf "load average %s %s %s", $1, $2, $3 }' /proc/loadavg; }

# compare LABEL NAME1 COMMAND1 NAME2 COMMAND2: one hyperfine call, each run
# under /usr/bin/time for its peak memory; mean wall and CPU time, peak, and
# the first command's ratios to the second.
compare() {
  local label=$1 a=$2 b=$4
  rm -f "$label-$a.rss" "$label-$b.rss"
  echo
  echo "== $label ($(load), $(nproc) cores)"
  hyperfine --runs "$runs" --export-json "$label.json" \
    -n "$a" "/usr/bin/time -a -o $work/$label-$a.rss -f %M $3" \
    -n "$b" "/usr/bin/time -a -o $work/$label-$b.rss -f %M $5" >/dev/null
  local pa pb
  pa=$(sort -n "$label-$a.rss" | tail -1)
  pb=$(sort -n "$label-$b.rss" | tail -1)
  jq -r --argjson pa "$pa" --argjson pb "$pb" '.results as $r |
    ($r | to_entries[] | "\(.value.command): wall \(.value.mean * 100 | round / 100) s, cpu \((.value.user + .value.system) * 10 | round / 10) s, peak \((if .key == 0 then $pa else $pb end) / 1024 | round) MB"),
    "\($r[0].command) / \($r[1].command): wall \($r[0].mean / $r[1].mean * 100 | round / 100), cpu \(($r[0].user + $r[0].system) / ($r[1].user + $r[1].system) * 100 | round / 100), peak memory \($pa / $pb * 100 | round / 100)"' "$label.json"
}

bench_render() {
  make_sources
  project hlg hlg-a.mp4 hlg-b.mp4
  peer hlg hlg-a.mp4 hlg-b.mp4 yes
  compare hdr-render ours "$tool render $work/hlg.json" ffmpeg "bash $work/hlg-ffmpeg.sh"
}

bench_sdr() {
  make_sources
  project hlg hlg-a.mp4 hlg-b.mp4
  project sdr sdr-a.mp4 sdr-b.mp4
  compare tone-mapping-cost hlg "$tool render $work/hlg.json" sdr "$tool render $work/sdr.json"
}

bench_frame() {
  make_sources
  local t=1.5
  RUNS=${RUNS:-10} runs=${RUNS:-10}
  compare hdr-frame ours "$tool frame $work/hlg-a.mp4 $work/frame-ours.png $t" \
    ffmpeg "ffmpeg -nostdin -v error -y -ss $t -i $work/hlg-a.mp4 -vf $tonemap,format=rgb24 -frames:v 1 $work/frame-ffmpeg.png"
}

[ $# -gt 0 ] || set -- all
for what in "$@"; do
  case $what in
    render | sdr | frame) "bench_$what" ;;
    all) for each in render sdr frame; do "bench_$each"; done ;;
    *) echo "usage: bench/hdr_render.sh [render|sdr|frame|all]..." >&2; exit 1 ;;
  esac
done
