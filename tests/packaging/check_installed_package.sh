#!/usr/bin/env bash
# Makes the Debian package from a finished build, unpacks it into a scratch
# root and runs the unpacked binary there, from a folder with no build tree:
# probe, frame and a captioned render. The unpacked binary can only find its
# platform library and render module through its own location, so this shows
# that the installed layout works wherever it is installed.
# The same build installed by `cmake --install` under another prefix renders
# there too.
# usage: check_installed_package.sh <build dir> <fixtures dir> <version>
set -euo pipefail
build=$(cd "$1" && pwd)
fixtures=$(cd "$2" && pwd)
version=$3
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
package=$build/corvana-clip_${version}_${arch}.deb

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "$*" >&2
  exit 1
}

rm -f "$package"
(cd "$build" && cpack -G DEB >"$scratch/cpack.log" 2>&1) || {
  cat "$scratch/cpack.log" >&2
  fail "cpack failed"
}
[ -f "$package" ] || fail "no package at $package"
echo "package: $(basename "$package"), $(stat -c %s "$package") bytes"
depends=$(dpkg-deb --field "$package" Depends)
echo "Depends: $depends"
for needed in libavcodec libavfilter libpangocairo fontconfig fonts-urw-base35 \
              fonts-dejavu-core fonts-noto-color-emoji fonts-noto-core fonts-noto-cjk; do
  grep -q "$needed" <<<"$depends" || fail "Depends lacks $needed"
done

root=$scratch/root
dpkg -x "$package" "$root"
tool=$root/usr/bin/corvana-clip
for file in usr/bin/corvana-clip "usr/lib/$multiarch/corvana-clip/corvana-render.so" \
            "usr/lib/$multiarch/corvana-clip/libcorvana-platform.so" \
            usr/share/man/man1/corvana-clip.1.gz \
            usr/share/bash-completion/completions/corvana-clip \
            usr/share/doc/corvana-clip/project.schema.json; do
  [ -f "$root/$file" ] || fail "package lacks /$file"
done
# The platform library is the unpacked one, not the build tree's.
loaded=$(ldd "$tool" | awk '$1 == "libcorvana-platform.so" { print $3 }')
[ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$root/usr/lib/$multiarch/corvana-clip/libcorvana-platform.so" ] ||
  fail "the unpacked binary does not load its own platform library: $(ldd "$tool")"

work=$scratch/work
mkdir "$work"
cd "$work"
cp "$fixtures/basic.mp4" clip.mp4
run() {
  local out
  out=$("$tool" "$@" 2>"$scratch/stderr") || fail "corvana-clip $*: $(cat "$scratch/stderr")"
  [ ! -s "$scratch/stderr" ] || fail "corvana-clip $*: wrote to standard error: $(cat "$scratch/stderr")"
  printf '%s' "$out"
}
[ "$(run probe clip.mp4)" = "2.00" ] || fail "probe printed something else than 2.00"
[ "$(run frame clip.mp4 frame.png 1)" = "ok" ] || fail "frame did not print ok"
[ "$(head -c 8 frame.png | od -An -tx1 | tr -d ' ')" = "89504e470d0a1a0a" ] || fail "frame.png is no PNG"
cat >project.json <<'JSON'
{ "output": "out.mp4",
  "clips": [ { "file": "clip.mp4", "start": 0, "duration": 1,
               "text": "déjà vu · Ελληνικά · 🎬", "textPlate": true } ] }
JSON
[ "$(run render project.json)" = "1.00" ] || fail "render did not print 1.00"
streams=$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 out.mp4 | paste -sd ,)
[ "$streams" = "h264,aac" ] || fail "render wrote streams '$streams'"
echo "the unpacked binary ran probe, frame and a captioned render"

cmake --install "$build" --prefix "$scratch/opt/corvana" >/dev/null
rm out.mp4
tool=$scratch/opt/corvana/bin/corvana-clip
[ "$(run render project.json)" = "1.00" ] || fail "render under another prefix did not print 1.00"
[ -s out.mp4 ] || fail "render under another prefix wrote no file"
echo "the binary installed under another prefix rendered too"
