#!/usr/bin/env bash
# render side by side with the ffmpeg CLI doing the same work in one filter
# graph, and with the encode-only limit: the same frames and sound, decoded
# from our output into raw files, encoded by the same encoders with the same
# settings. Media (1080p, made once) and outputs go to bench/out/render/.
#
#   bench/render.sh [plain|reference|dissolve|captions|fade|long|length|profile|all]...
#
#   plain      one 10 s 1080p clip at its natural size
#   reference  three 1080p clips (a phone clip turned by its display matrix,
#              one at speed 2 and volume 0.4, one muted), aspect 9:16
#   dissolve   the reference project with a 0.75 s dissolve (ffmpeg: xfade)
#   captions   the dissolve project with two captions, one on a plate (ffmpeg:
#              drawtext with box); then our render with and without captions
#   fade       the reference project with a fade through black and the two
#              captions (ffmpeg: fade, drawtext)
#   long       a 2-minute 1080p project: four clips of 30.75 s with 1 s
#              dissolves, 120 s in all (ffmpeg: xfade, amix); ours and the
#              ffmpeg CLI only, as the encode-only run's raw frames would
#              take 11 GB
#   length     peak memory of a 60 s render against a 10 s one
#   profile    where our time goes, by library and function (perf, cpu-clock)
#
# RUNS (default 3) sets hyperfine's runs. Prints the mean wall and CPU times,
# the ratios, each command's peak memory (maximum resident set size) and the
# machine's load before each comparison (the machines are shared).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
require_tool
tool=$(realpath "$tool")
runs=${RUNS:-3}
work="$bench_out/render"
mkdir -p "$work"
cd "$work"

container="-movflags +faststart"
font=$(fc-match -f '%{file}' 'Nimbus Sans:bold')

# ---------------------------------------------------------------- media

# camera_clip NAME SECONDS SOURCE: 1080p30 H.264 (B-frames, a key frame every
# 2 s, BT.709 tags, about 16 Mb/s as phones record 1080p) with 48 kHz stereo
# AAC, as cameras and phones write them. Light temporal noise keeps the
# encoder's work close to a real recording's; the bitrate cap keeps decoding
# as costly as a real recording's rather than that of raw noise.
camera_clip() {
  local name=$1 seconds=$2 source=$3
  [ -s "$name" ] && return
  echo "making $work/$name" >&2
  ffmpeg -nostdin -v error -y \
    -f lavfi -i "$source=s=1920x1080:r=30:d=$seconds,noise=alls=4:allf=t,\
scale=out_color_matrix=bt709:out_range=tv,format=yuv420p" \
    -f lavfi -i "sine=f=330:sample_rate=48000:d=$seconds" \
    -c:v libx264 -preset veryfast -b:v 16M -maxrate 20M -bufsize 20M -g 60 -pix_fmt yuv420p \
    -color_primaries bt709 -color_trc bt709 -colorspace bt709 \
    -c:a aac -b:a 160k -ac 2 -shortest "$name.part.mp4"
  mv "$name.part.mp4" "$name"
}

make_sources() {
  camera_clip street.mp4 10 testsrc
  camera_clip harbour.mp4 10 testsrc2
  if [ ! -s phone.mp4 ]; then
    camera_clip phone-upright.mp4 10 gradients
    # A phone's portrait recording: landscape pixels and a display matrix
    # that turns them a quarter clockwise.
    ffmpeg -nostdin -v error -y -i phone-upright.mp4 -c copy -metadata:s:v:0 rotate=270 phone.mp4
  fi
}

# ---------------------------------------------------------------- projects

clip_json() {  # file start duration [extra members]
  printf '{ "file": "%s", "start": %s, "duration": %s%s }' "$work/$1" "$2" "$3" "${4:+, $4}"
}

caption_top='"text": "Day one", "textPosition": "top", "textSize": 0.07, "textPlate": true'
caption_bottom='"text": "See you soon"'

# write_project NAME TRANSITION CAPTIONS(yes|no): the reference project.
write_project() {
  local name=$1 transition=$2 captions=$3 first third
  first=$(clip_json phone.mp4 0 4.5 "$([ "$captions" = yes ] && echo "$caption_top")")
  third=$(clip_json harbour.mp4 3 5 "\"muted\": true$([ "$captions" = yes ] && echo ", $caption_bottom")")
  cat >"$name.json" <<EOF
{
  "output": "$work/$name-ours.mp4",
  "aspect": "9:16",
  $transition
  "clips": [
    $first,
    $(clip_json street.mp4 2 6 '"speed": 2, "volume": 0.4'),
    $third
  ]
}
EOF
}

# ---------------------------------------------------------------- peers

# The peer's inputs: each clip's stretch, cut at the input (an accurate seek:
# decoding starts at the key frame before the start, as ours does). The phone
# clip is turned upright by ffmpeg's autorotate.
reference_inputs="-ss 0 -t 4.5 -i $work/phone.mp4 -ss 2 -t 6 -i $work/street.mp4 \
-ss 3 -t 5 -i $work/harbour.mp4"
# Fill 1080x1920: crop to the visible 9:16 rectangle first, then scale it
# (bicubic, ffmpeg's default), which is the cheaper order of the two.
fill="crop=w='min(iw,ih*9/16)':h='min(ih,iw*16/9)',scale=1080:1920:flags=bicubic,setsar=1"
stereo="aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo"
# Frames the 30 fps grid does not show are dropped before they are scaled.
reference_video="[0:v]fps=30,$fill[v0];[1:v]setpts=(PTS-STARTPTS)/2,fps=30,$fill[v1];\
[2:v]fps=30,$fill[v2]"
reference_audio="[0:a]$stereo[a0];[1:a]atempo=2,volume=0.4,$stereo[a1]"

# drawtext for the two captions of write_project on the output timeline:
# position and size as ours, the 2 % fade in and out, the plate as a box and
# the glyph shadow as drawtext's (unblurred) shadow.
captions_filter() {  # first-start first-end third-start third-end
  local top="fontfile=$font:text='Day one':fontsize=134.4:fontcolor=white:\
x=(w-text_w)/2:y=96+(349.44-text_h)/2:box=1:boxcolor=black@0.55:boxborderw=40:\
enable='between(t,$1,$2)':alpha='min(1,min((t-$1),($2-t))/(0.02*($2-$1)))'"
  local bottom="fontfile=$font:text='See you soon':fontsize=105.6:fontcolor=white:\
x=(w-text_w)/2:y=h-96-274.56+(274.56-text_h)/2:shadowcolor=black@0.75:shadowx=0:shadowy=2:\
enable='between(t,$3,$4)':alpha='min(1,min((t-$3),($4-t))/(0.02*($4-$3)))'"
  echo "drawtext=$top,drawtext=$bottom"
}

# peer_script NAME INPUTS VIDEO AUDIO: bench/out/render/NAME-ffmpeg.sh runs the
# ffmpeg CLI with INPUTS (inputs and filter graph) and encodes the streams
# VIDEO and AUDIO. With "raw" it writes them unencoded instead, for the
# encode-only run.
peer_script() {
  local name=$1 inputs=$2 video=$3 audio=$4
  cat >"$name-ffmpeg.sh" <<EOF
if [ "\${1:-}" = raw ]; then
  exec ffmpeg -nostdin -v error -y $inputs \\
    -map '$video' -f rawvideo -pix_fmt yuv420p $work/$name.yuv \\
    -map '$audio' -f f32le -ar 48000 -ac 2 $work/$name.f32
fi
exec ffmpeg -nostdin -v error -y $inputs \\
  -map '$video' -map '$audio' $video_encoder $audio_encoder $container $work/$name-ffmpeg.mp4
EOF
}

# reference_peer NAME FILTERGRAPH: the peer on the reference inputs, with a
# graph that ends in [v] and [a].
reference_peer() { peer_script "$1" "$reference_inputs -filter_complex \"$2\"" '[v]' '[a]'; }

# encode_only_script NAME SIZE: the peer's pictures and samples, made once as
# raw files, encoded with the same settings and nothing else. These are the
# frames the peer encodes; ours differ only by the scaler's rounding.
encode_only_script() {
  local name=$1 size=$2
  bash "$name-ffmpeg.sh" raw
  cat >"$name-encode.sh" <<EOF
exec ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt yuv420p -video_size $size -framerate 30 \\
  -color_primaries bt709 -color_trc bt709 -colorspace bt709 -color_range tv -i $work/$name.yuv \\
  -f f32le -ar 48000 -ch_layout stereo -i $work/$name.f32 \\
  $video_encoder $audio_encoder $container $work/$name-encode.mp4
EOF
}

# ---------------------------------------------------------------- reporting

load() { awk '{ printf "load average %s %s %s", $1, $2, $3 }' /proc/loadavg; }

# x264's settings as written into each output's stream; the comparison is
# only fair when they are identical.
same_encoder() {
  local first="" movie settings
  for movie in "$@"; do
    settings=$(strings "$movie" | grep -m1 -o 'options: .*' || true)
    if [ -z "$first" ]; then
      first=$settings
    elif [ "$settings" != "$first" ]; then
      echo "WARNING: $movie was encoded with other x264 settings:" >&2
      diff <(tr ' ' '\n' <<<"$first") <(tr ' ' '\n' <<<"$settings") >&2 || true
    fi
  done
}

peak_mb() { /usr/bin/time -f %M bash -c "$1" 2>&1 >/dev/null | tail -1 | awk '{ printf "%.0f", $1 / 1024 }'; }

# compare_render LABEL NAME1 COMMAND1 NAME2 COMMAND2 [NAME3 COMMAND3]: one
# hyperfine call, each run under /usr/bin/time for its peak memory; then every
# command's mean wall and CPU (user + system) time and largest peak, and the
# first command's ratios to the others.
compare_render() {
  local label=$1; shift
  local -a args=() peaks=()
  while [ $# -gt 0 ]; do
    rm -f "$label-$1.rss"
    args+=(-n "$1" "/usr/bin/time -a -o $work/$label-$1.rss -f %M $2")
    peaks+=("$label-$1.rss")
    shift 2
  done
  echo
  echo "== $label ($(load), $(nproc) cores)"
  hyperfine --runs "$runs" --export-json "$label-times.json" "${args[@]}" >/dev/null
  local kb
  kb=$(for f in "${peaks[@]}"; do sort -n "$f" | tail -1; done | tr '\n' ' ')
  jq -r --arg kb "$kb" '
    ($kb | split(" ") | map(select(. != "") | tonumber / 1024 | round)) as $mb
    | .results as $r
    | ($r | to_entries[] | "\(.value.command): wall \(.value.mean * 1000 | round / 1000) s \u00b1 \((.value.stddev // 0) * 1000 | round / 1000), cpu \((.value.user + .value.system) * 10 | round / 10) s, peak \($mb[.key]) MB"),
      ($r[1:] | to_entries[] | "\($r[0].command) / \(.value.command): wall \($r[0].mean / .value.mean * 100 | round / 100), cpu \(($r[0].user + $r[0].system) / (.value.user + .value.system) * 100 | round / 100), peak memory \($mb[0] / $mb[.key + 1] * 100 | round / 100)")
  ' "$label-times.json"
}

ours() { echo "$tool render $work/$1.json"; }

# ---------------------------------------------------------------- comparisons

# write_plain: one 10 s clip at its natural size, as plain.json.
write_plain() {
  camera_clip plain.mp4 10 testsrc2
  cat >plain.json <<EOF
{ "output": "$work/plain-ours.mp4", "clips": [ $(clip_json plain.mp4 0 10) ] }
EOF
}

bench_plain() {
  write_plain
  peer_script plain "-i $work/plain.mp4" 0:v 0:a
  three_way plain 1920x1080
}

# three_way NAME SIZE: ours, the peer script and the encode-only limit.
three_way() {
  local name=$1
  encode_only_script "$name" "$2"
  compare_render "$name" ours "$(ours "$name")" ffmpeg "bash $name-ffmpeg.sh" \
    encode-only "bash $name-encode.sh"
  same_encoder "$name-ours.mp4" "$name-ffmpeg.mp4" "$name-encode.mp4"
  rm -f "$name.yuv" "$name.f32"
}

bench_reference() {
  make_sources
  write_project reference "" no
  reference_peer reference "$reference_video;$reference_audio;\
anullsrc=r=48000:cl=stereo,atrim=duration=5[a2];[v0][a0][v1][a1][v2][a2]concat=n=3:v=1:a=1[v][a]"
  three_way reference 1080x1920
}

# Starts 0, 3.75 and 6; 11 s in all. The sounds overlap in the dissolve and are
# summed, as ours mixes them; the muted clip's time is silence.
dissolve_graph="$reference_video;\
[v0][v1]xfade=transition=fade:duration=0.75:offset=3.75[x];\
[x][v2]xfade=transition=fade:duration=0.75:offset=6"
dissolve_audio="$reference_audio;[a1]adelay=3750:all=1[d1];\
[a0][d1]amix=inputs=2:duration=longest:normalize=0,apad=whole_dur=11[a]"

bench_dissolve() {
  make_sources
  write_project dissolve '"transition": "dissolve", "transitionDuration": 0.75,' no
  reference_peer dissolve "$dissolve_graph[v];$dissolve_audio"
  three_way dissolve 1080x1920
}

bench_captions() {
  make_sources
  write_project captions '"transition": "dissolve", "transitionDuration": 0.75,' yes
  reference_peer captions "$dissolve_graph,$(captions_filter 0 4.5 6 11)[v];$dissolve_audio"
  three_way captions 1080x1920
  write_project dissolve '"transition": "dissolve", "transitionDuration": 0.75,' no
  compare_render captions-cost with-captions "$(ours captions)" without "$(ours dissolve)"
}

# Clips at 0, 4.5 and 7.5; 12.5 s. Black over 0.25 s either side of each cut,
# clearing at the start, and rising from the last cut's fade-in to the end.
bench_fade() {
  make_sources
  write_project fade '"transition": "fade",' yes
  reference_peer fade "[0:v]fps=30,$fill,fade=t=in:st=0:d=0.25,fade=t=out:st=4.25:d=0.25[v0];\
[1:v]setpts=(PTS-STARTPTS)/2,fps=30,$fill,fade=t=in:st=0:d=0.25,fade=t=out:st=2.75:d=0.25[v1];\
[2:v]fps=30,$fill,fade=t=in:st=0:d=0.25,fade=t=out:st=0.25:d=4.75[v2];$reference_audio;\
anullsrc=r=48000:cl=stereo,atrim=duration=5[a2];[v0][a0][v1][a1][v2][a2]concat=n=3:v=1:a=1[vc][a];\
[vc]$(captions_filter 0 4.5 7.5 12.5)[v]"
  three_way fade 1080x1920
}

# Four landscape clips of 30.75 s at their natural size, each starting 1 s
# before the one ahead of it ends (0, 29.75, 59.5, 89.25): 120 s. The peer
# cuts each at its input, dissolves with xfade and sums the sounds where they
# overlap, as ours mixes them. It opens each file twice, once for its picture
# and once for its sound: with one input per file, the sound mixed from the
# start would make ffmpeg decode every clip's pictures from the start too and
# queue them raw until their dissolve (12 GB at 120 s).
long_clips=(long-a.mp4 long-b.mp4 long-c.mp4 long-d.mp4)
long_starts=(0 29.75 59.5 89.25)
long_delays_ms=(0 29750 59500 89250)

bench_long() {
  local sources=(testsrc2 smptehdbars testsrc gradients) i clips="" inputs="" video="" audio=""
  local previous=v0
  for i in 0 1 2 3; do
    camera_clip "${long_clips[$i]}" 31 "${sources[$i]}"
    clips+="${clips:+, }$(clip_json "${long_clips[$i]}" 0 30.75)"
    inputs+=" -ss 0 -t 30.75 -an -i $work/${long_clips[$i]}"
    video+="[$i:v]fps=30,setsar=1[v$i];"
    audio+="[$((i + 4)):a]$stereo,adelay=${long_delays_ms[$i]}:all=1[a$i];"
  done
  for i in 0 1 2 3; do inputs+=" -ss 0 -t 30.75 -vn -i $work/${long_clips[$i]}"; done
  for i in 1 2 3; do
    video+="[$previous][v$i]xfade=transition=fade:duration=1:offset=${long_starts[$i]}[x$i];"
    previous=x$i
  done
  cat >long.json <<EOF
{
  "output": "$work/long-ours.mp4",
  "transition": "dissolve", "transitionDuration": 1,
  "clips": [ $clips ]
}
EOF
  peer_script long "$inputs -filter_complex \"$video$audio\
[a0][a1][a2][a3]amix=inputs=4:duration=longest:normalize=0[a];[$previous]null[v]\"" '[v]' '[a]'
  compare_render long ours "$(ours long)" ffmpeg "bash long-ffmpeg.sh"
  same_encoder long-ours.mp4 long-ffmpeg.mp4
}

# Peak memory must not grow with the render's length: the same one-clip
# projects at 10 s and 60 s, at the clip's size and turned into 9:16 with a
# caption (the composition and overlay path).
bench_length() {
  local kind seconds
  local -A peak=()
  camera_clip long.mp4 60 testsrc2
  echo
  echo "== length ($(load), $(nproc) cores)"
  for kind in natural portrait; do
    for seconds in 10 60; do
      local members="" aspect=""
      if [ $kind = portrait ]; then
        members='"text": "See you soon", "textPlate": true'
        aspect='"aspect": "9:16", '
      fi
      cat >"length-$kind-$seconds.json" <<EOF
{ "output": "$work/length-ours.mp4", $aspect"clips": [ $(clip_json long.mp4 0 "$seconds" "$members") ] }
EOF
      peak[$kind-$seconds]=$(peak_mb "$(ours "length-$kind-$seconds")")
      echo "$kind $seconds s: peak ${peak[$kind-$seconds]} MB"
    done
    awk -v a="${peak[$kind-60]}" -v b="${peak[$kind-10]}" -v k="$kind" \
      'BEGIN { printf "%s 60 s / 10 s: %.2f\n", k, a / b }'
  done
}

# Samples every thread of one render of the captions project by library and
# by function (no call graphs: the libraries have no frame pointers).
bench_profile() {
  make_sources
  write_project captions '"transition": "dissolve", "transitionDuration": 0.75,' yes
  echo
  echo "== profile of the captions project ($(load))"
  perf record -q -e cpu-clock -F 499 -o profile.data $(ours captions) >/dev/null 2>&1
  perf report -i profile.data --stdio --sort dso 2>/dev/null | grep -v '^#' | grep -v '^$' | head -12
  echo "-- functions outside libx264"
  perf report -i profile.data --stdio --sort dso,sym 2>/dev/null | grep -v '^#' |
    grep -v '^$' | grep -v libx264 | head -25
}

# bench/render_cores.sh sources this file for its media and projects.
[ "${BASH_SOURCE[0]}" = "$0" ] || return 0

[ $# -gt 0 ] || set -- all
for what in "$@"; do
  case $what in
    plain | reference | dissolve | captions | fade | long | length | profile) "bench_$what" ;;
    all) for each in plain reference dissolve captions fade long length profile; do "bench_$each"; done ;;
    *) echo "usage: bench/render.sh [plain|reference|dissolve|captions|fade|long|length|profile|all]..." >&2; exit 1 ;;
  esac
done
