#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking need
# (the arm64 cross toolchain, Debian's arm64 libraries beside the native
# ones and qemu-user for the arm64 smoke run among them)
# (clang, its sanitizer and libFuzzer runtimes and llvm-symbolizer for the
# sanitizer build and the fuzz targets; Debian's python3-jsonschema and groff
# for the checks of the project schema and the manual page; Slurm and MUNGE
# for the test that renders on a one-node Slurm cluster, and python3-yaml for
# the check of the Kubernetes examples), and the fonts
# that captions need for the world's scripts (Noto: CJK, Indic, Thai,
# Ethiopic and more).
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

# Package names that differ between the releases: the clang runtime is
# versioned in Debian 12 and 13 and not in testing, which also has qemu-user
# in place of qemu-user-static and no hyperfine (the benchmarks say so when
# it is missing). An unknown release gets testing's names.
codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
case $codename in
  bookworm) release_packages=(libclang-rt-14-dev qemu-user-static hyperfine) ;;
  trixie) release_packages=(libclang-rt-19-dev qemu-user-static hyperfine) ;;
  *) release_packages=(libclang-rt-dev qemu-user) ;;
esac

packages=(
  build-essential cmake pkg-config
  libavformat-dev libavcodec-dev libavfilter-dev libavutil-dev libswscale-dev libswresample-dev
  libcairo2-dev libpango1.0-dev libpng-dev nlohmann-json3-dev libgtest-dev
  fontconfig fonts-urw-base35 fonts-dejavu-core
  fonts-noto-color-emoji fonts-noto-core fonts-noto-cjk
  ffmpeg time locales file
  clang llvm
  python3-jsonschema groff-base
  slurm-wlm munge python3-yaml
  crossbuild-essential-arm64 binutils
  "${release_packages[@]}"
)
# The same libraries for arm64 (multiarch), for the cross-compiled smoke run.
arm64_packages=(
  libavformat-dev:arm64 libavcodec-dev:arm64 libavutil-dev:arm64 libswscale-dev:arm64
  libswresample-dev:arm64 libavfilter-dev:arm64 libpango1.0-dev:arm64 libcairo2-dev:arm64
  libpng-dev:arm64 libglib2.0-dev:arm64
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  "${sudo_cmd[@]}" dpkg --add-architecture arm64
fi

missing=()
for p in "${packages[@]}" "${arm64_packages[@]}"; do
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
