#!/usr/bin/env bash
# Builds and tests the project on another Debian release, in a debootstrap
# chroot of it: scripts/setup-debian.sh inside, then the release build
# (preset "default") and its whole suite, the package test and the Slurm test
# among it, as scripts/run-tests.sh runs them on the release build.
#
#   scripts/test-release.sh trixie|testing|bookworm [command...]
#
# With a command, the set-up and the build are done as usual and the command
# then runs in the chroot's build folder (/src/build) in place of the suite:
# `scripts/test-release.sh trixie ctest -R Probe --output-on-failure`.
#
# The chroot is made once under /var/cache/corvana-chroots/<release> (or
# $CORVANA_CHROOTS/<release>) and reused, with its packages and its build
# folder, by later runs; a chroot that did not finish being made is made
# again. The source tree is copied in afresh each run (build folders and .git
# left out), so the chroot's build never mixes with the host's.
# Needs root, debootstrap and Debian's archive ($CORVANA_MIRROR, by default
# deb.debian.org). $CORVANA_JOBS sets the build's and ctest's parallelism
# (default: the usable processors).
set -euo pipefail

release=${1:-}
shift || true
case $release in
  bookworm | trixie) suite=$release script=$release ;;
  # debootstrap may have no script for testing's current name: sid's is the
  # one that works for every newer suite.
  testing) suite=testing script=sid ;;
  *)
    echo "usage: test-release.sh trixie|testing|bookworm" >&2
    exit 1
    ;;
esac

if [ "$(id -u)" -ne 0 ]; then
  echo "test-release.sh: debootstrap, mounts and chroot need root" >&2
  exit 1
fi

root=$(cd "$(dirname "$0")/.." && pwd)
chroots=${CORVANA_CHROOTS:-/var/cache/corvana-chroots}
dir=$chroots/$release
mirror=${CORVANA_MIRROR:-http://deb.debian.org/debian}
jobs=${CORVANA_JOBS:-$(nproc)}

if ! command -v debootstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
fi

# A finished chroot carries this file; anything else at the path is what an
# interrupted debootstrap left behind.
ready=$dir/.corvana-ready
if [ ! -e "$ready" ]; then
  echo "== making the $release chroot in $dir"
  if [ -d "$dir" ]; then
    # Never follow mounts into the host if a previous run left some.
    if findmnt -rn -o TARGET | grep -q "^$dir/"; then
      echo "test-release.sh: $dir has mounts left from an earlier run; unmount them first" >&2
      exit 1
    fi
    rm -rf --one-file-system "$dir"
  fi
  mkdir -p "$chroots"
  debootstrap --variant=minbase "$suite" "$dir" "$mirror" "/usr/share/debootstrap/scripts/$script"
  # Debian's stable suites list the security archive too; testing's Release
  # file may be past its Valid-Until date between two publications.
  case $release in
    testing)
      echo 'Acquire::Check-Valid-Until "false";' >"$dir/etc/apt/apt.conf.d/99corvana-valid-until"
      ;;
  esac
  # Packages that ship daemons (munge, slurm) must not start them in the
  # chroot when they are installed: the Slurm test starts its own.
  printf '#!/bin/sh\nexit 101\n' >"$dir/usr/sbin/policy-rc.d"
  chmod 755 "$dir/usr/sbin/policy-rc.d"
  touch "$ready"
fi

# The chroot's name resolution follows the host's.
cp -L /etc/resolv.conf "$dir/etc/resolv.conf"

mounted=()
cleanup() {
  local status=$?
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -R "${mounted[i]}" 2>/dev/null || umount -R -l "${mounted[i]}" || true
  done
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

for fs in proc dev sys; do
  mkdir -p "$dir/$fs"
  mount --rbind "/$fs" "$dir/$fs"
  # What is unmounted in the chroot must not be unmounted on the host.
  mount --make-rslave "$dir/$fs"
  mounted+=("$dir/$fs")
done

echo "== copying the source tree into $dir/src"
mkdir -p "$dir/src"
find "$dir/src" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
tar -C "$root" --exclude=./.git --exclude='./build*' --exclude=./out --exclude=./tmp \
  --exclude=./bench/out --exclude=./examples/media --exclude=./examples/output -cf - . |
  tar -C "$dir/src" -xf -

echo "== set-up, build and release suite on $release"
chroot "$dir" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" JOBS="$jobs" /bin/bash -euo pipefail -c '
  cd /src
  ./scripts/setup-debian.sh
  . /etc/os-release
  echo "== $PRETTY_NAME: FFmpeg $(pkg-config --modversion libavformat) (libavformat)," \
    "$(gcc --version | head -n1), $(cmake --version | head -n1)"
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$JOBS"
  cd build
  if [ "$#" -gt 0 ]; then
    "$@"
  else
    ctest -j "$JOBS" --output-on-failure --timeout 300
  fi
' test-release "$@"
