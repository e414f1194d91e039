# Shared by the benchmark scripts: paths, media generation and reporting.
# shellcheck shell=bash
set -euo pipefail
bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo_root=$(cd "$bench_root/.." && pwd)
bench_out="$bench_root/out"
tool="$repo_root/build/cli/corvana-clip"
mkdir -p "$bench_out"

# The render engine's encoders as it sets them up, for the peer commands.
# shellcheck disable=SC2034
video_encoder="-c:v libx264 -preset medium -crf 18 -profile:v high -pix_fmt yuv420p \
-color_primaries bt709 -color_trc bt709 -colorspace bt709 -color_range tv"
# shellcheck disable=SC2034
audio_encoder="-c:a aac -profile:a aac_low -b:a 192k -ar 48000 -ac 2"

require_tool() {
  if [ ! -x "$tool" ]; then
    echo "build first: scripts/build.sh" >&2
    exit 1
  fi
  if ! command -v hyperfine >/dev/null; then
    echo "the benchmarks need hyperfine, which this release does not package (Debian testing)" >&2
    exit 1
  fi
}

# make_media NAME ARGS...: runs ffmpeg to make bench/out/NAME unless it exists.
make_media() {
  local name=$1; shift
  [ -s "$bench_out/$name" ] || ffmpeg -nostdin -v error -y "$@" "$bench_out/$name"
}

# compare LABEL OURS PEER: hyperfine side by side; prints ours / peer of the mean wall times.
compare() {
  local label=$1 ours=$2 peer=$3 csv="$bench_out/$1.csv"
  hyperfine -N --warmup 2 --runs "${RUNS:-10}" --export-csv "$csv" "$ours" "$peer" >/dev/null
  awk -F, -v label="$label" 'NR==2{ours=$2} NR==3{peer=$2}
    END{printf "%s: ours %.3f s, peer %.3f s, ratio %.2f\n", label, ours, peer, ours/peer}' "$csv"
}

# peak_memory LABEL COMMAND...: maximum resident set size in MB.
peak_memory() {
  local label=$1; shift
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -v label="$label" '/Maximum resident/{printf "%s: peak %.1f MB\n", label, $6/1024}'
}
