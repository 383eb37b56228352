#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test three times: a
# Release build, an AddressSanitizer + UndefinedBehaviorSanitizer build that
# fails on any report, and a ThreadSanitizer build (the encoders and the
# checksums run on threads of their own) that fails on any report, also one
# from a run of the program. All treat compiler warnings as errors; the
# sources must be formatted as .clang-format says. With clang present, each
# fuzz target runs for a bounded time. The tests that run threads also run
# in many copies at once, so that a race shows under load.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
jobs=$(nproc)
fuzz_seconds=${PELKOR_FUZZ_SECONDS:-30}

echo "=== Format (clang-format) ==="
git ls-files -z -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'tools/*.cpp' 'bench/*.cpp' |
  xargs -0 clang-format --dry-run -Werror

echo "=== Release build ==="
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DPELKOR_WERROR=ON >/dev/null
cmake --build build/release -j"$jobs"
ctest --test-dir build/release --output-on-failure -j"$jobs"

echo "=== Stress (the threaded tests, many copies at once) ==="
scripts/stress.sh build/release

echo "=== Sanitizer build (ASan + UBSan) ==="
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DPELKOR_SANITIZE=ON \
      -DPELKOR_BENCH=OFF -DPELKOR_WERROR=ON >/dev/null
cmake --build build/sanitize -j"$jobs"
ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build/sanitize --output-on-failure -j"$jobs"

echo "=== Sanitizer build (TSan) ==="
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELKOR_TSAN=ON \
      -DPELKOR_BENCH=OFF -DPELKOR_WERROR=ON >/dev/null
cmake --build build/tsan -j"$jobs"
# ThreadSanitizer's runtime faults under an address-space limit and, in a
# program that reads through libdiscid, under a file size limit: the tests
# that set one run in the other builds only. The drive family's rips run on
# one thread and take minutes under it: the other builds run them.
TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1 \
  ctest --test-dir build/tsan --output-on-failure -j"$jobs" \
        -E '^(FatalFaults\.OutOfMemoryForReal|LibraryRips\.AFailedReRipLeavesTheCompleteFileAndKeepsThePartialAside|LibraryRips\.AFailedReRipLeavesTheCompleteSheetAndLogAndLogsItselfAside|LibraryRips\.AFlacCutShortDecodesWholeWithItsTrueLength|FlacEncoders\.EveryNumberOfEncodersFailsAsOneUnderASizeLimit|DriveFamily\.EveryRipIsExactOrSaysItMayNotBe)$'

if command -v clang++ >/dev/null && ls tests/fuzz/fuzz_*.cpp >/dev/null 2>&1; then
  echo "=== Fuzzing (${fuzz_seconds} s a target) ==="
  CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELKOR_FUZZ=ON \
      -DPELKOR_BENCH=OFF -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
      >/dev/null
  for source in tests/fuzz/fuzz_*.cpp; do
    target=$(basename "$source" .cpp)
    cmake --build build/fuzz -j"$jobs" --target "$target"
    mkdir -p "build/fuzz/corpus/$target"
    # A target's dictionary of its format's words, where it has one, lets the
    # fuzzer reach past the first keyword; libcue's leaks on a bad sheet are known.
    dict=()
    [ -f "tests/fuzz/$target.dict" ] && dict=(-dict="tests/fuzz/$target.dict")
    LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
    "build/fuzz/tests/fuzz/$target" -max_total_time="$fuzz_seconds" -print_final_stats=1 \
        "${dict[@]}" "build/fuzz/corpus/$target" 2>&1 | tail -n 12
  done
fi
echo "All tests passed."
