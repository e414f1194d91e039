#!/usr/bin/env bash
# Runs probe, trim, join, frame and render over the same test media with this
# machine's build (build/, Debian 12) and with the build in another
# release's chroot (scripts/test-release.sh), and compares what they print
# and the layout of what they write: the MPEG-4 boxes with the fields that
# carry times and counts (a render's without the size of its media data,
# which each release's encoders make their own), and the pictures frame
# decodes to.
#
#   scripts/compare-releases.sh trixie|testing
#
# The media is made once by this machine's ffmpeg (tests/fixtures), so both
# builds read the same bytes. Needs root (the chroot) and build/ built.
# Prints the differences and exits 1 when there are any.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# The inner run: `--run BINARY MEDIA REPORT` writes one report of every
# command over MEDIA (run from inside MEDIA, so messages name the same
# relative paths on both sides).
if [ "${1:-}" = --run ]; then
  binary=$2 media=$3 report=$4
  cd "$media"
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  layout() {
    python3 - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], 'rb').read()
containers = {b'moov', b'trak', b'mdia', b'minf', b'stbl', b'edts', b'udta'}
movie = [1000]
def seconds(ticks):
    return f'{ticks / movie[0]:.3f} s'
def full(p, at):
    return p[at], at + 4
def walk(at, end, depth):
    while at + 8 <= end:
        size, kind = struct.unpack('>I4s', data[at:at + 8])
        head = 8
        if size == 1:
            size = struct.unpack('>Q', data[at + 8:at + 16])[0]; head = 16
        elif size == 0:
            size = end - at
        if size < head or at + size > end:
            print('  ' * depth + 'cut short'); return
        p = data[at + head:at + size]
        info = ''
        if kind in (b'mvhd', b'mdhd'):
            v, o = full(p, 0); o += 16 if v == 1 else 8
            scale = struct.unpack('>I', p[o:o + 4])[0]
            length = struct.unpack('>Q' if v == 1 else '>I', p[o + 4:o + (12 if v == 1 else 8)])[0]
            if kind == b'mvhd':
                # Each release's muxer picks its own movie time scale (1000
                # in FFmpeg 5.1, the tracks' least common multiple in 9.0):
                # what the movie header, the track headers and the edits'
                # lengths say is compared in milliseconds.
                movie[0] = scale
                info = seconds(length)
            else:
                info = f'{length}/{scale}'
        elif kind == b'tkhd':
            v, o = full(p, 0); o += 24 if v == 1 else 16
            info = seconds(struct.unpack('>Q' if v == 1 else '>I', p[o:o + (8 if v == 1 else 4)])[0])
        elif kind == b'elst':
            v, o = full(p, 0); n = struct.unpack('>I', p[o:o + 4])[0]; o += 4
            step = 20 if v == 1 else 12
            entries = []
            for i in range(n):
                e = p[o + i * step:o + (i + 1) * step]
                length, start = struct.unpack('>Qq' if v == 1 else '>Ii', e[:16 if v == 1 else 8])
                entries.append((seconds(length), start))
            info = str(entries)
        elif kind in (b'stts', b'ctts'):
            n = struct.unpack('>I', p[4:8])[0]
            pairs = [struct.unpack('>Ii', p[8 + 8 * i:16 + 8 * i]) for i in range(n)]
            info = f'{sum(c for c, _ in pairs)} samples, {sum(c * d for c, d in pairs)} ticks'
        elif kind == b'stsz':
            info = f'{struct.unpack(">I", p[8:12])[0]} samples'
        elif kind == b'stss':
            info = f'{struct.unpack(">I", p[4:8])[0]} sync samples'
        elif kind == b'stsd':
            info = p[12:16].decode('latin1')
        elif kind == b'mdat':
            info = f'{size - head} bytes'
        print('  ' * depth + kind.decode('latin1') + (' ' + info if info else ''))
        if kind in containers:
            walk(at + head, at + size, depth + 1)
        at += size
walk(0, len(data), 0)
EOF
  }
  run() {
    local status=0 out err
    out=$("$binary" "$@" 2>"$scratch/err") || status=$?
    err=$(cat "$scratch/err")
    echo "\$ corvana-clip $* -> $status: $out$err"
  }
  {
    while IFS= read -r file; do
      run probe "$file"
      rm -f "$scratch"/out.*
      run trim "$file" "$scratch/out.mp4" 0.5 1 | sed "s|$scratch/||g"
      [ -f "$scratch/out.mp4" ] && layout "$scratch/out.mp4"
      rm -f "$scratch"/out.*
      run join "$scratch/out.mp4" "$file" "$file" | sed "s|$scratch/||g"
      [ -f "$scratch/out.mp4" ] && layout "$scratch/out.mp4"
      rm -f "$scratch"/out.*
      run frame "$file" "$scratch/out.png" 0.5 | sed "s|$scratch/||g"
      if [ -f "$scratch/out.png" ]; then
        echo "picture $(ffmpeg -nostdin -v error -i "$scratch/out.png" -f rawvideo -pix_fmt rgb24 - | md5sum | cut -d' ' -f1)"
      fi
      # A one-second render of the file. Each release's libx264 and AAC
      # encoder write bytes of their own, so the movie's layout is compared
      # without the size of its media data.
      rm -f "$scratch"/out.*
      printf '{"output": "%s", "clips": [{"file": "%s", "start": 0, "duration": 1}]}' \
        "$scratch/out.mp4" "$PWD/${file#./}" >"$scratch/project.json"
      run render "$scratch/project.json" | sed "s|$scratch/||g; s|$PWD/||g"
      [ -f "$scratch/out.mp4" ] && layout "$scratch/out.mp4" | grep -v '^mdat '
      rm -f "$scratch"/out.*
    done < <(find . -maxdepth 2 -type f \( -name '*.mp4' -o -name '*.mov' -o -name '*.m4a' \
      -o -name '*.mkv' -o -name '*.webm' -o -name '*.ts' -o -name '*.avi' -o -name '*.flv' \
      -o -name '*.aac' -o -name '*.mp3' -o -name '*.wav' -o -name '*.h264' \) \
      ! -path './hostile/*' | LC_ALL=C sort)
  } >"$report"
  exit 0
fi

release=${1:?usage: compare-releases.sh trixie|testing}
chroots=${CORVANA_CHROOTS:-/var/cache/corvana-chroots}
dir=$chroots/$release
binary=$root/build/cli/corvana-clip
[ -x "$binary" ] || { echo "compare-releases.sh: build $binary first" >&2; exit 1; }
[ -e "$dir/.corvana-ready" ] || { echo "compare-releases.sh: run scripts/test-release.sh $release first" >&2; exit 1; }

work=$dir/tmp/corvana-compare
rm -rf "$work"
mkdir -p "$work/media"
echo "== making the media with $(ffmpeg -version | head -n1)"
"$root/tests/fixtures/make_fixtures.sh" "$work/media"
echo "== running this machine's build"
"$0" --run "$binary" "$work/media" "$work/here.txt"
echo "== running the $release build"
"$root/scripts/test-release.sh" "$release" \
  /src/scripts/compare-releases.sh --run /src/build/cli/corvana-clip /tmp/corvana-compare/media \
  /tmp/corvana-compare/there.txt >"$work/test-release.log" 2>&1 ||
  { tail -n 20 "$work/test-release.log" >&2; exit 1; }
echo "== $(grep -c '^\$ ' "$work/here.txt") commands; differences (< here, > $release):"
# Times in the movie's scale are compared to the millisecond, the coarser
# scale's tick: 1000 ticks of 5.1's scale and 384000 of 9.0's state the same
# length when they round to neighbouring milliseconds.
python3 - "$work/here.txt" "$work/there.txt" <<'EOF'
import difflib, re, sys
time = re.compile(r"(-?\d+\.\d{3}) s")
def same(a, b):
    if time.sub("T", a) != time.sub("T", b):
        return False
    return all(abs(float(x) - float(y)) <= 0.0011 for x, y in zip(time.findall(a), time.findall(b)))
here, there = (open(name).read().splitlines() for name in sys.argv[1:3])
differences = 0
matcher = difflib.SequenceMatcher(None, here, there, autojunk=False)
for op, a0, a1, b0, b1 in matcher.get_opcodes():
    if op == "equal":
        continue
    if op == "replace" and a1 - a0 == b1 - b0 and all(map(same, here[a0:a1], there[b0:b1])):
        continue
    differences += 1
    print(f"{a0 + 1},{a1}c{b0 + 1},{b1}")
    print("\n".join(["< " + line for line in here[a0:a1]] + ["---"] + ["> " + line for line in there[b0:b1]]))
if differences == 0:
    print("none")
sys.exit(1 if differences else 0)
EOF
