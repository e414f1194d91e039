#!/usr/bin/env bash
# Runs one fuzz target for a bounded time on the sanitizer build:
#   fuzz/run.sh project_decoding|timeline|media <seconds>
# Builds build-sanitize/ (preset "sanitize") when needed, makes the seed
# corpus once, and keeps what the session finds in
# build-sanitize/fuzz-work/<target>/ (new inputs in corpus/, crashing or
# hanging inputs in artifacts/). libFuzzer's final statistics end the output.
set -euo pipefail
target=${1:?usage: fuzz/run.sh project_decoding|timeline|media <seconds>}
seconds=${2:?usage: fuzz/run.sh project_decoding|timeline|media <seconds>}
case $target in
  project_decoding | timeline | media) ;;
  *) echo "unknown fuzz target: $target" >&2; exit 1 ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-sanitize
cd "$root"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize --target "${target}_fuzzer" -j "$(nproc)"
if [ ! -d "$build/fuzz-corpus/$target" ]; then "$root/fuzz/make_corpus.sh" "$build/fuzz-corpus"; fi
work=$build/fuzz-work/$target
mkdir -p "$work/corpus" "$work/artifacts"
cd "$work"
exec nice -n 10 "$build/fuzz/${target}_fuzzer" -timeout=10 -rss_limit_mb=2048 \
  -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
  "$work/corpus" "$build/fuzz-corpus/$target"
