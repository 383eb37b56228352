// Checksumming keeps pace with the recording, and the offset search over all
// 5881 shifts of a four-minute track costs about one pass over it.

#include <benchmark/benchmark.h>

#include <vector>

#include "verify/checksums.h"
#include "verify/offset_finder.h"

namespace {

constexpr uint32_t kFourMinutes_samples = 4 * 60 * 44100;

std::vector<uint8_t> audio(std::size_t samples) {
  std::vector<uint8_t> bytes(samples * 4);
  uint32_t state = 12345;
  for (uint8_t& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

void BM_TrackChecksums(benchmark::State& state) {
  const std::vector<uint8_t> bytes = audio(kFourMinutes_samples);
  for (auto _ : state) {
    pelkor::TrackChecksums sums(kFourMinutes_samples, true, true);
    for (std::size_t at = 0; at < bytes.size(); at += 32768) {
      sums.add(std::span(bytes).subspan(at, std::min<std::size_t>(32768, bytes.size() - at)));
    }
    benchmark::DoNotOptimize(sums.arV2());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_TrackChecksums)->Unit(benchmark::kMillisecond);

void BM_FindReadOffsetAllShifts(benchmark::State& state) {
  const std::vector<uint8_t> bytes = audio(kFourMinutes_samples + 2 * 2940);
  pelkor::OffsetSearch search;
  search.recorded = bytes;
  search.trackStartSample = 2940;
  search.trackSamples = kFourMinutes_samples;
  const std::vector<pelkor::AccurateRipTrackEntry> none = {{5, 0x01234567, 0}};
  for (auto _ : state) benchmark::DoNotOptimize(pelkor::findReadOffset(search, none));
}
BENCHMARK(BM_FindReadOffsetAllShifts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
