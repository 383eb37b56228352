#!/usr/bin/env bash
# Runs the tests whose outcome could hang on how threads and processes are
# scheduled (encoder queues, checksums beside the write, temporaries shared
# by runs, stop signals) many times over, in many copies at once, so that a
# race shows on a loaded machine before it lands. Bounded: copies x repeats.
# Usage: scripts/stress.sh BUILD_DIR   (PELKOR_STRESS_COPIES, PELKOR_STRESS_REPEAT)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
copies=${PELKOR_STRESS_COPIES:-16}
repeat=${PELKOR_STRESS_REPEAT:-5}

# Each line: a test program and the suites of it that run threads or processes.
suites=(
  "test_output TrackSplitter.*:SplitChunks.*:PipelinedWriter.*:EncoderPool.*:ReplacingFile*"
  "test_recorder ChunkBatch.*:RecordingOutput.*:FileSha.*:RecorderBatches.*"
  "test_host StopSignals*"
)

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
pids=()
for entry in "${suites[@]}"; do
  program=${entry%% *}
  filter=${entry#* }
  for copy in $(seq 1 "$copies"); do
    "$build/tests/$program" --gtest_filter="$filter" --gtest_repeat="$repeat" \
        --gtest_brief=1 >"$logs/$program.$copy.log" 2>&1 &
    pids+=("$!:$program.$copy")
  done
done
failed=0
for entry in "${pids[@]}"; do
  if ! wait "${entry%%:*}"; then
    failed=1
    echo "--- ${entry#*:} failed:"
    grep -v '^\[       OK \]' "$logs/${entry#*:}.log" | tail -n 40
  fi
done
[ "$failed" -eq 0 ] || exit 1
echo "Stress: ${#pids[@]} copies x $repeat runs passed."
