#!/usr/bin/env bash
# Whole-disc benchmark: rips a generated 74-minute disc with `pelkor 1-` and,
# in the same run, copies the same number of bytes from the image with `cat`
# to a file on the same disk. Prints both times, the ratio and pelkor's peak
# memory, for an exact drive and for one that misses its target by up to 8
# frames on every read.
#
#   bash bench/whole_disc.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR defaults to build/release (built if needed); WORK_DIR (default
# BUILD_DIR/bench-whole-disc) needs about 2.4 GB free and is removed at the end
# unless KEEP=1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
# Absolute, since the rips run from inside the work directory.
build=$(mkdir -p "$build" && cd "$build" && pwd)
work=${2:-$build/bench-whole-disc}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target pelkor make_disc >/dev/null
pelkor="$build/src/pelkor"
mkdir -p "$work"
work=$(cd "$work" && pwd)
cleanup() { [ "${KEEP:-0}" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT

# 74 minutes in 16 tracks of 4:37:37 (20812 sectors; 333000 sectors in all).
tracks=()
for _ in $(seq 16); do tracks+=(music:20812); done
tracks[15]=music:$((333000 - 15 * 20812))
echo "Making a 74-minute image in $work ..."
"$build/tools/make_disc" --seed 74 "$work/disc.cue" "${tracks[@]}" >/dev/null
image_bytes=$(stat -c %s "$work/disc.bin")
echo "Image: $image_bytes bytes ($((image_bytes / 2352)) sectors)"

now() { date +%s.%N; }
seconds() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.2f}')" "$1" "$2"; }

# The image is read once first, so both contestants read it from the page
# cache; both end with the output file flushed to the disk.
cat "$work/disc.bin" >/dev/null

copy_time() {
  local t0 t1
  t0=$(now)
  head -c "$image_bytes" "$work/disc.bin" >"$work/copy.bin"
  sync "$work/copy.bin"
  t1=$(now)
  rm -f "$work/copy.bin"
  seconds "$t0" "$t1"
}

# Runs one rip; sets rip_seconds and rip_peak_kib.
rip() {
  local drives=$1 t0 t1
  rm -f "$work/track01.wav"
  t0=$(now)
  (cd "$work" && PELKOR_DRIVES="$drives" /usr/bin/time -v -o "$work/time.txt" \
    "$pelkor" 1- >"$work/console.txt" 2>"$work/errors.txt")
  sync "$work/track01.wav"
  t1=$(now)
  rip_seconds=$(seconds "$t0" "$t1")
  rip_peak_kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  local wav_bytes
  wav_bytes=$(stat -c %s "$work/track01.wav")
  if ! tail -c 7 "$work/console.txt" | grep -q "done"; then
    echo "The rip did not finish:" >&2; cat "$work/console.txt" "$work/errors.txt" >&2; exit 1
  fi
  if [ "$drives" = "$work/disc.cue" ] && [ "$wav_bytes" -ne $((image_bytes + 44)) ]; then
    echo "An exact drive gave $wav_bytes bytes, not $((image_bytes + 44))" >&2; exit 1
  fi
  rm -f "$work/track01.wav"
}

median() { python3 -c "import sys, statistics; print(f'{statistics.median(map(float, sys.argv[1:])):.2f}')" "$@"; }

# Each contestant runs `rounds` times (ROUNDS, default 3), alternating; the
# medians are compared, since one copy to disk can vary by a fifth.
report() {
  local label=$1 drives=$2 goal=$3 rounds=${ROUNDS:-3}
  local copies=() rips=() peak=0
  for _ in $(seq "$rounds"); do
    copies+=("$(copy_time)")
    rip "$drives" >/dev/null
    rips+=("$rip_seconds")
    [ "$rip_peak_kib" -gt "$peak" ] && peak=$rip_peak_kib
  done
  local copy_seconds rip_median ratio
  copy_seconds=$(median "${copies[@]}")
  rip_median=$(median "${rips[@]}")
  ratio=$(python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.2f}')" \
    "$rip_median" "$copy_seconds")
  printf '%-20s rip %6s s  cat %6s s  ratio %5s (goal <= %s)  peak %d KiB (%.1f MiB)\n' \
    "$label" "$rip_median" "$copy_seconds" "$ratio" "$goal" "$peak" \
    "$(python3 -c "import sys; print(int(sys.argv[1]) / 1024)" "$peak")"
  echo "  rips: ${rips[*]} s; copies: ${copies[*]} s"
}

echo "Results:"
report "exact drive" "$work/disc.cue" 1.25
report "jitter 8 every read" "$work/disc.cue,jitter=8" 1.5
