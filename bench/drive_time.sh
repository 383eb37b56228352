#!/usr/bin/env bash
# Drive-time benchmark: rips a generated disc through the virtual drive
# (tests/vdrive) and prints what the drive's clock says each rip took, beside
# the least time the same sectors take read once in order; cd-paranoia
# (default and -Z) rips the same disc on the same drive beside pelkor.
#
#   bash bench/drive_time.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR defaults to build/release (built with the tests if needed);
# WORK_DIR (default BUILD_DIR/bench-drive-time) needs room for the image
# (about 800 MB at 74 minutes) and is removed at the end unless KEEP=1.
# MINUTES (default 74) sets the disc's length, TRACKS (default 20) its tracks,
# each with an ISRC and, after the first, a pregap of two seconds.
#
# Times are the drive's simulated seconds, never wall time: its model is
# README's "Testing with the virtual drive". "start-up" is a run that records
# one byte: everything before the first audio block, the cache probe and that
# block; with --cue it also asks for the ISRCs, the catalogue number and the
# pregaps.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
build=$(mkdir -p "$build" && cd "$build" && pwd)
work=${2:-$build/bench-drive-time}
minutes=${MINUTES:-74}
tracks=${TRACKS:-20}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target pelkor make_disc with_vdrive pelkor_vdrive >/dev/null
pelkor="$build/src/pelkor"
with_vdrive="$build/tools/with_vdrive"
mkdir -p "$work"
work=$(cd "$work" && pwd)
cleanup() { [ "${KEEP:-0}" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT

# The disc: `tracks` tracks of music, each with an ISRC, each after the first
# with INDEX 00 two seconds before its INDEX 01.
total=$((minutes * 60 * 75))
each=$((total / tracks))
list=()
for _ in $(seq "$tracks"); do list+=(music:"$each"); done
echo "Making a $minutes-minute disc of $tracks tracks in $work ..."
"$build/tools/make_disc" --seed 16 "$work/plain.cue" "${list[@]}" >/dev/null
python3 - "$work/plain.cue" "$work/disc.cue" <<'PY'
import re, sys
out, track = [], 0
for line in open(sys.argv[1]):
    out.append(line)
    m = re.match(r'\s*TRACK (\d+) AUDIO', line)
    if m:
        track = int(m.group(1))
        out.append(f'    ISRC ZZPLK{track:07d}\n')
    m = re.match(r'\s*INDEX 01 (\d+):(\d+):(\d+)', line)
    if m and track > 1:
        frames = (int(m.group(1)) * 60 + int(m.group(2))) * 75 + int(m.group(3)) - 150
        out.insert(len(out) - 1, '    INDEX 00 %02d:%02d:%02d\n' % (frames // 4500, frames // 75 % 60, frames % 75))
open(sys.argv[2], 'w').writelines(out)
PY
mv "$work/plain.bin" "$work/disc.bin"
sed -i 's/plain.bin/disc.bin/' "$work/disc.cue"

# Runs PROGRAM... against the drive DRIVE_OPTIONS in a fresh folder; sets
# `row` to "seconds limit ratio seeks" from the drive's report and `folder`.
drive_run() {
  local options=$1
  shift
  folder=$(mktemp -d "$work/run.XXXXXX")
  (cd "$folder" && "$with_vdrive" --report report.json "$work/disc.cue$options" -- "$@" \
                     >out.txt 2>err.txt </dev/null) || true
  row=$(python3 - "$folder/report.json" <<'PY'
import json, sys
r = json.loads(open(sys.argv[1]).read().splitlines()[-1])
s, q = r['seconds']['total'], r['sequential_seconds']
print(f"{s:8.2f} {q:8.2f} {s / q if q else 0:6.2f} {r['seeks']:7d} {r['backward_seeks']:7d}")
PY
)
}

# "exact" or "NOT exact" for a rip of tracks 1 to the end in FOLDER.
exactness() {
  local wav=$1/track01.wav
  [ -f "$wav" ] || { echo "no file"; return; }
  if python3 "$root/scripts/check_rip.py" "$wav" "$work/disc.cue" 1- >/dev/null 2>&1; then
    echo "exact"
  else
    echo "NOT exact"
  fi
}

printf '\n%-44s %8s %8s %6s %7s %7s  %s\n' "rip" "drive s" "limit s" "ratio" "seeks" "back" "result"
line() { printf '%-44s %s  %s\n' "$1" "$row" "$2"; }

drive_run ",cache=445" "$pelkor" 1-
line "pelkor 1-, exact drive, 1 MiB cache" "$(exactness "$folder")"
drive_run ",cache=445" "$pelkor" 1 1
line "  start-up (one byte recorded)" ""
drive_run ",cache=445" "$pelkor" 1 1 --cue
line "  start-up with --cue (ISRCs, pregaps)" ""
for cache in 27 1000; do
  drive_run ",jitter=8,cache=$cache" "$pelkor" 1-
  line "pelkor 1-, jitter 8, cache $cache" "$(exactness "$folder")"
done
if command -v cd-paranoia >/dev/null; then
  for mode in "" "-Z"; do
    drive_run ",cache=445" cd-paranoia -q $mode -d @DRIVE@ 1- rip.raw
    line "cd-paranoia ${mode:-(default)}, exact drive, 1 MiB cache" ""
  done
  drive_run ",jitter=8,cache=27" cd-paranoia -q -d @DRIVE@ 1- rip.raw
  line "cd-paranoia (default), jitter 8, cache 27" ""
else
  echo "(cd-paranoia is not installed: apt-get install cd-paranoia)"
fi
