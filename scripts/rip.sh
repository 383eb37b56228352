#!/usr/bin/env bash
# The main job in one command: installs what is missing, builds a Release
# build when needed, and rips.
#
#   bash scripts/rip.sh [TRACKS [BYTES]] [SWITCHES]
#
# With PELKOR_DRIVES set, or a CD-ROM drive on this machine, it runs pelkor
# with your parameters in the current directory. Otherwise it makes a demo
# disc, rips one track through an emulated drive that misses its target on
# every seek and keeps a read cache, and proves that the WAV holds exactly the
# disc's bytes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${PELKOR_BUILD_DIR:-$root/build/release}"

bash "$root/scripts/install-deps.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target pelkor make_disc >/dev/null
# Absolute, since the demo rips from inside its own directory.
build=$(cd "$build" && pwd)
pelkor="$build/src/pelkor"

has_real_drive() {
  local device
  for device in /dev/sr[0-9]* /dev/cdrom; do
    [ -b "$device" ] && return 0
  done
  return 1
}

if [ -n "${PELKOR_DRIVES+set}" ] || has_real_drive; then
  exec "$pelkor" "$@"
fi

demo="${PELKOR_DEMO_DIR:-$build/demo}"
mkdir -p "$demo"
demo=$(cd "$demo" && pwd)
echo "No CD-ROM drive here and PELKOR_DRIVES is not set: a demo with an emulated drive."
echo "Making a demo disc in $demo: three music tracks and a short data track."
"$build/tools/make_disc" --seed 7 "$demo/demo.cue" music:0:20:00 music:0:30:00 music:0:15:00 \
  data:300 >/dev/null

if [ $# -gt 0 ]; then
  echo "(The demo rips its own track; your parameters are used with a real drive only.)"
fi
track=2
drive="$demo/demo.cue,jitter=40,cache=27,seed=11"
echo "Ripping track $track with PELKOR_DRIVES=$drive"
echo "(every seek lands up to 40 frames off target; the drive caches its last 27 sectors)."
cd "$demo"
rm -f "track0$track.wav"
PELKOR_DRIVES="$drive" "$pelkor" "$track"
echo
python3 "$root/scripts/check_rip.py" "$demo/track0$track.wav" "$demo/demo.cue" "$track"
