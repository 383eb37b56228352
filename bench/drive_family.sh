#!/usr/bin/env bash
# The drive family's soak: the property test's drives over many more seeds
# than the test command gives them (SEEDS, default 200). Every rip must be the
# disc's exact bytes or warn; each drive's line tells how many were exact.
#
#   bash bench/drive_family.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target test_stream >/dev/null
PELKOR_FAMILY_SEEDS=${SEEDS:-200} "$build/tests/test_stream" \
  --gtest_filter='DriveFamily.*' --gtest_brief=1
