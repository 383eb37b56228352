#!/usr/bin/env bash
# Whole-disc benchmark: rips a generated 74-minute disc with `pelkor 1-` and,
# in the same run, copies the image with `dd bs=1M` to a file in the same
# folder. Prints the median times, their ratio, pelkor's read amplification
# (bytes read from the image per audio byte delivered) and its peak memory,
# for an exact drive and for one that misses its target by up to 8 frames on
# every read; then the same on an exact drive for a disc of the same length
# whose tracks are music, digital silence and a pure tone in turn (content
# that matches its overlap at many shifts). Then each goal's pair side by
# side, alternating, with the
# median of the ratios of the pairs and their spread: the rip against
# `dd bs=1M conv=fsync` in DISK_DIR (a folder on a disk; pelkor syncs its file
# before the rename), and `--verify --log` against the same rip without them.
#
#   bash bench/whole_disc.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR defaults to build/release (built if needed); WORK_DIR (default
# BUILD_DIR/bench-whole-disc) needs about 2.4 GB free and is removed at the end
# unless KEEP=1. ROUNDS (default 5) rounds per contestant, alternating.
# DISK_DIR (default: none, that pair is left out) needs 1.6 GB free.
#
# In WORK_DIR neither side syncs: a sync makes both wait for the disk, which
# hides what reading and correcting cost. The image is read once first, so
# both read it from the page cache.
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

# `tracks` tracks of `each` sectors, the last one making up `total`; their
# kinds are KINDS (default music) in turn.
make_image() {
  local cue=$1 total=$2 count=$3 each=$4 tracks=() kinds
  read -r -a kinds <<<"${KINDS:-music}"
  for i in $(seq 0 $((count - 1))); do tracks+=("${kinds[i % ${#kinds[@]}]}:$each"); done
  tracks[count - 1]=${kinds[(count - 1) % ${#kinds[@]}]}:$((total - (count - 1) * each))
  "$build/tools/make_disc" --seed 74 "$cue" "${tracks[@]}" >/dev/null
}

# 74 minutes in 16 tracks of 4:37:37 (20812 sectors; 333000 sectors in all);
# and a quarter of it, to show that memory does not grow with the disc. The
# mixed disc: music, silence, music, tone, ... (4 silent and 4 tone tracks).
echo "Making 74-minute images in $work ..."
make_image "$work/disc.cue" 333000 16 20812
make_image "$work/short.cue" 83250 4 20812
KINDS="music silence music tone" make_image "$work/mixed.cue" 333000 16 20812
KINDS="music silence music tone" make_image "$work/mixed-short.cue" 83250 4 20812
image_bytes=$(stat -c %s "$work/disc.bin")
echo "Image: $image_bytes bytes ($((image_bytes / 2352)) sectors)"
cat "$work/disc.bin" "$work/mixed.bin" >/dev/null

# Runs a command and prints its wall time and processor time (user and
# system) in seconds, the bytes it (and the children it waited for) read, its
# exit code and its user time alone: a reaped child's I/O counts
# join its parent's /proc/self/io. OUT and ERR name files for the command's
# standard output and error.
measure() {
  python3 - "$@" <<'EOF'
import os, resource, subprocess, sys, time
def rchar():
    with open('/proc/self/io') as io:
        for line in io:
            if line.startswith('rchar:'):
                return int(line.split()[1])
def cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime
def user():
    return resource.getrusage(resource.RUSAGE_CHILDREN).ru_utime
before, cpu0, user0 = rchar(), cpu(), user()
t0 = time.perf_counter()
out = open(os.environ['OUT'], 'wb') if os.environ.get('OUT') else None
err = open(os.environ['ERR'], 'wb') if os.environ.get('ERR') else None
code = subprocess.run(sys.argv[1:], stdout=out, stderr=err).returncode
t1 = time.perf_counter()
after, cpu1, user1 = rchar(), cpu(), user()
print(f'{t1 - t0:.3f} {cpu1 - cpu0:.3f} {after - before} {code} {user1 - user0:.3f}')
EOF
}

# Copies the image of `cue`; sets copy_seconds, copy_cpu and copy_user.
copy() {
  local cue=$1 bytes code
  read -r copy_seconds copy_cpu bytes code copy_user < <(measure dd if="${cue%.cue}.bin" \
                                                 of="$work/copy.bin" bs=1M status=none)
  [ "$code" = 0 ] || { echo "dd failed" >&2; exit 1; }
  rm -f "$work/copy.bin"
}

# Runs one rip of `cue` (with drive options `extra`); sets rip_seconds,
# rip_cpu, rip_user, rip_read_bytes, rip_audio_bytes and rip_peak_kib.
rip() {
  local cue=$1 extra=$2 code
  rm -f "$work/track01.wav"
  read -r rip_seconds rip_cpu rip_read_bytes code rip_user < <(cd "$work" && \
    PELKOR_DRIVES="$cue$extra" \
    OUT="$work/console.txt" ERR="$work/errors.txt" \
    measure /usr/bin/time -v -o "$work/time.txt" "$pelkor" 1-)
  rip_peak_kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  local wav_bytes
  wav_bytes=$(stat -c %s "$work/track01.wav")
  rip_audio_bytes=$((wav_bytes - 44))
  if [ "$code" != 0 ] || ! tail -c 7 "$work/console.txt" | grep -q "done"; then
    echo "The rip did not finish:" >&2; cat "$work/console.txt" "$work/errors.txt" >&2; exit 1
  fi
  local cue_bytes
  cue_bytes=$(stat -c %s "${cue%.cue}.bin")
  if [ -z "$extra" ] && [ "$rip_audio_bytes" -ne "$cue_bytes" ]; then
    echo "An exact drive gave $rip_audio_bytes audio bytes, not $cue_bytes" >&2; exit 1
  fi
  if [ -z "$extra" ] && ! tail -c +45 "$work/track01.wav" | cmp -s - "${cue%.cue}.bin"; then
    echo "An exact drive's rip of $cue is not the image's bytes" >&2; exit 1
  fi
  rm -f "$work/track01.wav"
}

median() { python3 -c "import sys, statistics; print(f'{statistics.median(map(float, sys.argv[1:])):.3f}')" "$@"; }
ratio() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.3f}')" "$1" "$2"; }
mib() { python3 -c "import sys; print(f'{int(sys.argv[1]) / 1024:.1f}')" "$1"; }

# Each contestant runs `rounds` times, alternating; the medians are compared.
# `disc` names the image (disc or mixed); its quarter is `disc`-short, or
# short for the music disc.
report() {
  local label=$1 extra=$2 goal=$3 disc=${4:-disc} rounds=${ROUNDS:-5}
  local copies=() copy_cpus=() copy_users=() rips=() rip_cpus=() rip_users=() peak=0
  local read_bytes audio_bytes short=$disc-short
  [ "$disc" = disc ] && short=short
  for _ in $(seq "$rounds"); do
    copy "$work/$disc.cue"
    copies+=("$copy_seconds")
    copy_cpus+=("$copy_cpu")
    copy_users+=("$copy_user")
    rip "$work/$disc.cue" "$extra"
    rips+=("$rip_seconds")
    rip_cpus+=("$rip_cpu")
    rip_users+=("$rip_user")
    [ "$rip_peak_kib" -gt "$peak" ] && peak=$rip_peak_kib
  done
  read_bytes=$rip_read_bytes
  audio_bytes=$rip_audio_bytes
  rip "$work/$short.cue" "$extra"
  local dd_median rip_median dd_cpu rip_cpu_median dd_user rip_user_median
  dd_median=$(median "${copies[@]}")
  rip_median=$(median "${rips[@]}")
  dd_cpu=$(median "${copy_cpus[@]}")
  rip_cpu_median=$(median "${rip_cpus[@]}")
  dd_user=$(median "${copy_users[@]}")
  rip_user_median=$(median "${rip_users[@]}")
  printf '%-20s wall: rip %6s s  dd %6s s  ratio %s (goal <= %s)\n' \
    "$label" "$rip_median" "$dd_median" "$(ratio "$rip_median" "$dd_median")" "$goal"
  printf '%-20s cpu:  rip %6s s  dd %6s s  ratio %s\n' \
    "" "$rip_cpu_median" "$dd_cpu" "$(ratio "$rip_cpu_median" "$dd_cpu")"
  printf '%-20s user: rip %6s s  dd %6s s\n' "" "$rip_user_median" "$dd_user"
  printf '%-20s read %s bytes for %s audio bytes: amplification %s\n' \
    "" "$read_bytes" "$audio_bytes" "$(ratio "$read_bytes" "$audio_bytes")"
  printf '%-20s peak %d KiB (%s MiB); a quarter of the disc: %d KiB\n' \
    "" "$peak" "$(mib "$peak")" "$rip_peak_kib"
  echo "  rips: ${rips[*]} s; copies: ${copies[*]} s"
}

echo "Results:"
report "exact drive" "" 1.10
report "jitter 8 every read" ",jitter=8" 1.25
report "exact, mixed disc" "" 1.10 mixed

# One timed run of a command in a folder; prints its wall seconds. DISC
# (default disc) names the image the drive holds.
timed() {
  local dir=$1
  shift
  local seconds bytes code
  read -r seconds _ bytes code _ < <(cd "$dir" && OUT="$work/console.txt" ERR="$work/errors.txt" \
    PELKOR_DRIVES="$work/${DISC:-disc}.cue" PELKOR_ACCURATERIP_URL= PELKOR_CTDB_URL= measure "$@")
  [ "$code" = 0 ] || { echo "$* failed:" >&2; cat "$work/errors.txt" >&2; exit 1; }
  echo "$seconds"
}

# Two commands (given as strings) alternating `rounds` times in a folder,
# the files they leave removed after each; prints the medians and the median
# ratio of the pairs with its spread.
pair() {
  local label=$1 dir=$2 a=$3 b=$4 goal=$5 rounds=${ROUNDS:-5}
  local as=() bs=() ratios=()
  for _ in $(seq "$rounds"); do
    # shellcheck disable=SC2086
    as+=("$(timed "$dir" $a)")
    rm -f "$dir"/track01.* "$dir/copy.bin"
    # shellcheck disable=SC2086
    bs+=("$(timed "$dir" $b)")
    rm -f "$dir"/track01.* "$dir/copy.bin"
    ratios+=("$(ratio "${as[-1]}" "${bs[-1]}")")
  done
  python3 - "$label" "$goal" "${#as[@]}" "${as[@]}" "${bs[@]}" "${ratios[@]}" <<'PY'
import statistics, sys
label, goal, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
v = list(map(float, sys.argv[4:]))
a, b, r = v[:n], v[n:2 * n], v[2 * n:]
print(f"{label:34s} {statistics.median(a):6.3f} s / {statistics.median(b):6.3f} s"
      f"  ratio {statistics.median(r):.3f} (pairs {min(r):.3f}..{max(r):.3f}, goal <= {goal})")
PY
}

echo
echo "Goals, side by side (A / B, the median of the pairs' ratios and their spread):"
pair "rip / dd bs=1M (WORK_DIR)" "$work" "$pelkor 1-" \
  "dd if=$work/disc.bin of=$work/copy.bin bs=1M status=none" 1.10
DISC=mixed pair "rip / dd bs=1M (WORK_DIR), mixed" "$work" "$pelkor 1-" \
  "dd if=$work/mixed.bin of=$work/copy.bin bs=1M status=none" 1.10
if [ -n "${DISK_DIR:-}" ]; then
  mkdir -p "$DISK_DIR"
  disk=$(cd "$DISK_DIR" && pwd)
  pair "rip / dd bs=1M conv=fsync (DISK_DIR)" "$disk" "$pelkor 1-" \
    "dd if=$work/disc.bin of=$disk/copy.bin bs=1M conv=fsync status=none" 1.10
fi
pair "rip --verify --log / rip" "$work" "$pelkor 1- --verify --log" "$pelkor 1-" 1.15

# Peak memory with every option on the whole disc (one run: FLAC on one core
# takes a while).
(cd "$work" && PELKOR_DRIVES="$work/disc.cue" PELKOR_ACCURATERIP_URL= PELKOR_CTDB_URL= \
  /usr/bin/time -v -o "$work/time.txt" "$pelkor" 0 --split --flac --verify --log --cue \
  >"$work/console.txt" 2>"$work/errors.txt") || { cat "$work/errors.txt" >&2; exit 1; }
all_peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
all_wall=$(awk -F'): ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt")
echo "0 --split --flac --verify --log --cue: peak $all_peak KiB ($(mib "$all_peak") MiB, goal < 64 MiB), wall $all_wall"
rm -f "$work"/track*.flac "$work"/track*.cue "$work"/track*.log
