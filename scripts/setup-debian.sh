#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking need
# (clang, its sanitizer and libFuzzer runtimes and llvm-symbolizer for the
# sanitizer build and the fuzz targets; Debian's python3-jsonschema and groff
# for the checks of the project schema and the manual page), and the fonts
# that captions need for the world's scripts (Noto: CJK, Indic, Thai,
# Ethiopic and more).
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libavformat-dev libavcodec-dev libavfilter-dev libavutil-dev libswscale-dev libswresample-dev
  libcairo2-dev libpango1.0-dev libspng-dev libpng-dev nlohmann-json3-dev libgtest-dev
  fontconfig fonts-urw-base35 fonts-dejavu-core
  fonts-noto-color-emoji fonts-noto-core fonts-noto-cjk
  ffmpeg hyperfine time locales
  clang libclang-rt-14-dev llvm
  python3-jsonschema groff-base
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A comma-decimal locale lets the tests show that numbers ignore the locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
