#!/usr/bin/env bash
# FLAC benchmark: rips a generated 74-minute disc (16 tracks) to FLAC and sets
# each rip beside the same work done by programs made for it, alternating,
# with the median of the pairs' ratios and their spread:
#
#   split:    pelkor 0 --split --flac --verify --log
#             against pelkor 0 --split, then flac -V of every WAV at once
#             (xargs -P$(nproc))
#   one file: pelkor 0 --flac --verify --log
#             against flac -V of the one WAV (made once, before)
#
# and, for reference, the split rip with one encoder (PELKOR_ENCODERS=1).
# Then the peak memory of a whole-disc rip with every option and all
# encoders: 0 --split --flac --verify --log --cue.
#
#   bash bench/flac.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR defaults to build/release (built if needed); WORK_DIR (default
# BUILD_DIR/bench-flac) needs about 3 GB free and is removed at the end unless
# KEEP=1. ROUNDS (default 5) rounds a pair. The image is read once first, so
# every side reads it from the page cache; no side syncs but pelkor, which
# syncs each finished file before it takes its name.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
build=$(mkdir -p "$build" && cd "$build" && pwd)
work=${2:-$build/bench-flac}
rounds=${ROUNDS:-5}

command -v flac >/dev/null || { echo "flac is not installed" >&2; exit 1; }
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target pelkor make_disc >/dev/null
pelkor="$build/src/pelkor"
mkdir -p "$work"
work=$(cd "$work" && pwd)
cleanup() { [ "${KEEP:-0}" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT

# 74 minutes in 16 tracks of 4:37:37 (20812 sectors), as bench/whole_disc.sh.
echo "Making a 74-minute image in $work ..."
tracks=()
for _ in $(seq 15); do tracks+=(music:20812); done
tracks+=(music:$((333000 - 15 * 20812)))
"$build/tools/make_disc" --seed 74 "$work/disc.cue" "${tracks[@]}" >/dev/null
cat "$work/disc.bin" >/dev/null
mkdir -p "$work/rip" "$work/wav"
(cd "$work/wav" && PELKOR_DRIVES="$work/disc.cue" "$pelkor" 0 >/dev/null 2>&1)
export PELKOR_DRIVES="$work/disc.cue" PELKOR_ACCURATERIP_URL= PELKOR_CTDB_URL=
export pelkor jobs=$(nproc)

# Wall seconds of a shell command run in the rip folder, emptied after it.
timed() {
  python3 - "$work/rip" "$1" <<'PY'
import subprocess, sys, time
t0 = time.perf_counter()
code = subprocess.run(['bash', '-c', sys.argv[2]], cwd=sys.argv[1],
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
t1 = time.perf_counter()
if code != 0:
    sys.exit(f'{sys.argv[2]} failed with {code}')
print(f'{t1 - t0:.3f}')
PY
  rm -rf "${work:?}/rip" && mkdir -p "$work/rip"
}

# Two commands alternating `rounds` times; the medians, the median ratio of
# the pairs and its spread.
pair() {
  local label=$1 a=$2 b=$3 goal=$4 as=() bs=()
  for _ in $(seq "$rounds"); do
    as+=("$(timed "$a")")
    bs+=("$(timed "$b")")
  done
  python3 - "$label" "$goal" "$rounds" "${as[@]}" "${bs[@]}" <<'PY'
import statistics, sys
label, goal, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
v = list(map(float, sys.argv[4:]))
a, b = v[:n], v[n:]
r = [x / y for x, y in zip(a, b)]
print(f"{label:44s} {statistics.median(a):6.3f} s / {statistics.median(b):6.3f} s"
      f"  ratio {statistics.median(r):.3f} (pairs {min(r):.3f}..{max(r):.3f}, goal <= {goal})")
PY
}

echo "Goals, side by side (A / B, the median of the pairs' ratios and their spread, $rounds rounds):"
pair "split --flac --verify --log / split + flac -V" \
  '"$pelkor" 0 --split --flac --verify --log' \
  '"$pelkor" 0 --split && ls track*.wav | xargs -P"$jobs" -n1 flac -s -V -f && rm -f track*.wav' \
  1.30
pair "one file --flac --verify --log / flac -V" \
  '"$pelkor" 0 --flac --verify --log' \
  "flac -s -V -f -o track01.flac '$work/wav/track01.wav'" 1.10
pair "split, one encoder / all encoders" \
  'PELKOR_ENCODERS=1 "$pelkor" 0 --split --flac --verify --log' \
  '"$pelkor" 0 --split --flac --verify --log' "-"

# Peak memory with every option on the whole disc, all encoders.
(cd "$work/rip" && /usr/bin/time -v -o "$work/time.txt" "$pelkor" 0 --split --flac --verify \
  --log --cue >"$work/console.txt" 2>"$work/errors.txt") || { cat "$work/errors.txt" >&2; exit 1; }
peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
wall=$(awk -F'): ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt")
echo "0 --split --flac --verify --log --cue, $(nproc) processors: peak $peak KiB" \
  "($(python3 -c "print(f'{$peak / 1024:.1f}')") MiB, goal < 64 MiB), wall $wall"
