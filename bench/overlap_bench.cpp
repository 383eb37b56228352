// The overlap search: the word comparison is the inner loop of the whole
// program. Each search case runs OverlapMatcher::match with the default
// overlap of 2 sectors over a music-like block; the repeating cases over
// silence and a tone; the count cases compare one sector with the stream's
// counter and with a plain word-by-word loop; the last, the copies'
// alignment.

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "cd/sizes.h"
#include "stream/overlap_matcher.h"
#include "stream/sector_search.h"
#include "synthetic/synthetic_audio.h"

namespace pelkor {
namespace {

// The search needs no drive: one block buffer and the matcher.
struct SearchRig {
  explicit SearchRig(uint16_t mismatchLimit = 100)
      : mismatchLimit(mismatchLimit), matcher(mismatchLimit) {}

  uint16_t mismatchLimit;
  OverlapMatcher matcher;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kBlockBytes);
  uint8_t* block = buffer.data();
  OverlapMatch last;

  void fill(TrackKind kind, int32_t firstLba) {
    for (std::size_t i = 0; i < kBlockSectors; ++i) {
      fillSyntheticSector(kind, 7, firstLba + static_cast<int32_t>(i), block + i * kSectorBytes);
    }
  }
  // Makes `sector` the reference, as a block matched before would: through a
  // block without overlap that ends with it.
  void setReference(const uint8_t* sector) {
    std::vector<uint8_t> before(kBlockBytes);
    std::memcpy(before.data() + (kBlockSectors - 1) * kSectorBytes, sector, kSectorBytes);
    (void)matcher.match(before, 0);
  }
  // The reference is the audio that the block holds at byte 2352 + shift.
  void referenceAt(int32_t shiftBytes) {
    setReference(block + kSectorBytes + shiftBytes);
    keepReference();
  }
  // Noise that the block does not hold is the reference; `lastWord`, when
  // given, becomes its last word.
  void noiseReference(const uint8_t* lastWord = nullptr) {
    std::array<uint8_t, kSectorBytes> reference{};
    fillSyntheticSector(TrackKind::noise, 99, 5, reference.data());
    if (lastWord != nullptr) std::memcpy(reference.data() + kSectorBytes - 4, lastWord, 4);
    setReference(reference.data());
  }
  // match() renews the reference from sector 26; make that a no-op so that
  // every iteration searches for the same thing.
  void keepReference() {
    std::memcpy(block + (kBlockSectors - 1) * kSectorBytes, matcher.reference().data(),
                kSectorBytes);
  }
};

void runSearch(benchmark::State& state, SearchRig& rig) {
  for (auto _ : state) {
    rig.last = rig.matcher.match(rig.buffer, 2);
    benchmark::DoNotOptimize(rig.last.shift);
  }
  state.counters["bestOffset"] = rig.last.shift;
  state.counters["mismatch"] = rig.last.mismatches;
}

void BM_SearchExactAtZero(benchmark::State& state) {
  SearchRig rig;
  rig.fill(TrackKind::music, 1000);
  rig.referenceAt(0);
  runSearch(state, rig);
}
BENCHMARK(BM_SearchExactAtZero);

void BM_SearchExactAtShift(benchmark::State& state) {
  SearchRig rig;
  rig.fill(TrackKind::music, 1000);
  rig.referenceAt(static_cast<int32_t>(state.range(0)));
  runSearch(state, rig);
}
BENCHMARK(BM_SearchExactAtShift)->Arg(588)->Arg(-588);

// The only exact candidate is the last one: one word at -4700.
void BM_SearchBackwardEdge(benchmark::State& state) {
  SearchRig rig;
  rig.fill(TrackKind::noise, 1000);
  rig.noiseReference(rig.block);
  rig.keepReference();
  runSearch(state, rig);
}
BENCHMARK(BM_SearchBackwardEdge);

void BM_SearchNoMatchNoise(benchmark::State& state) {
  SearchRig rig(static_cast<uint16_t>(state.range(0)));
  rig.fill(TrackKind::noise, 1000);
  rig.noiseReference();
  rig.keepReference();
  runSearch(state, rig);
}
BENCHMARK(BM_SearchNoMatchNoise)->Arg(100)->Arg(65535);

// Content that matches at many shifts: silence at every one, the tone at
// every 147 frames. Each case runs with the default overlap and the widest.
void BM_SearchRepeating(benchmark::State& state) {
  SearchRig rig;
  rig.fill(state.range(0) == 0 ? TrackKind::silence : TrackKind::tone, 1000);
  rig.referenceAt(0);
  const auto overlap = static_cast<uint16_t>(state.range(1));
  for (auto _ : state) {
    rig.last = rig.matcher.match(rig.buffer, overlap);
    benchmark::DoNotOptimize(rig.last.shift);
  }
  state.counters["ambiguous"] = rig.last.ambiguous;
}
BENCHMARK(BM_SearchRepeating)->ArgsProduct({{0, 1}, {2, kMaxOverlapSectors}});

// Aligning a copy: the middle sector of three, within a sector either way.
void BM_UniqueShift(benchmark::State& state) {
  const TrackKind kinds[] = {TrackKind::music, TrackKind::silence, TrackKind::tone};
  std::vector<uint8_t> copy(3 * kSectorBytes);
  for (int32_t i = 0; i < 3; ++i) {
    fillSyntheticSector(kinds[state.range(0)], 7, 1000 + i, copy.data() + i * kSectorBytes);
  }
  const std::vector<uint8_t> sector(copy.begin() + kSectorBytes, copy.begin() + 2 * kSectorBytes);
  const auto at = static_cast<int32_t>(kSectorBytes);
  for (auto _ : state) {
    benchmark::DoNotOptimize(uniqueShift(sector.data(), copy, at, at - 4));
  }
}
BENCHMARK(BM_UniqueShift)->DenseRange(0, 2);

// The baseline: one word at a time, the same counting rule.
uint16_t plainCount(const uint8_t* a, const uint8_t* b, uint32_t byteLength, uint16_t limit,
                    uint16_t& compared) {
  const uint32_t words = byteLength / 4;
  uint16_t mismatches = 0;
  for (uint32_t k = 0; k < words; ++k) {
    uint32_t x, y;
    std::memcpy(&x, a + 4 * k, 4);
    std::memcpy(&y, b + 4 * k, 4);
    if (x != y && ++mismatches >= limit) {
      compared = static_cast<uint16_t>(k + 1);
      return mismatches;
    }
  }
  compared = static_cast<uint16_t>(words);
  return mismatches;
}

// Count cases: {what the two sectors are, limit}.
enum CountCase { kEqual, kNoiseLimit100, kNoiseNoLimit, kEveryEighthWord };

struct CountRig {
  std::vector<uint8_t> a = std::vector<uint8_t>(kSectorBytes);
  std::vector<uint8_t> b = std::vector<uint8_t>(kSectorBytes);
  uint16_t limit = 65535;

  explicit CountRig(int which) {
    fillSyntheticSector(TrackKind::music, 3, 10, a.data());
    b = a;
    if (which == kNoiseLimit100 || which == kNoiseNoLimit) {
      fillSyntheticSector(TrackKind::noise, 4, 10, b.data());
    }
    if (which == kEveryEighthWord) {
      for (std::size_t k = 0; k < kSectorFrames; k += 8) b[4 * k] ^= 1;
    }
    if (which == kNoiseLimit100) limit = 100;
  }
};

void BM_CountStream(benchmark::State& state) {
  CountRig c(static_cast<int>(state.range(0)));
  MismatchCount counted;
  for (auto _ : state) {
    counted = countMismatches(c.a.data(), c.b.data(), kSectorBytes, c.limit);
    benchmark::DoNotOptimize(counted);
  }
  state.counters["compared"] = counted.compared;
}
BENCHMARK(BM_CountStream)->DenseRange(kEqual, kEveryEighthWord);

void BM_CountPlainLoop(benchmark::State& state) {
  CountRig c(static_cast<int>(state.range(0)));
  uint16_t compared = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(plainCount(c.a.data(), c.b.data(), kSectorBytes, c.limit, compared));
    benchmark::ClobberMemory();
  }
  state.counters["compared"] = compared;
}
BENCHMARK(BM_CountPlainLoop)->DenseRange(kEqual, kEveryEighthWord);

// The same search with the plain loop, for the ratio of whole searches.
void runPlainSearch(benchmark::State& state, SearchRig& rig) {
  const uint16_t depth = rig.mismatchLimit;
  const uint8_t* ref = rig.matcher.reference().data();
  const uint32_t base = kSectorBytes, span = 2 * kSectorBytes;
  int32_t offset = 0;
  for (auto _ : state) {
    uint16_t best = depth, bestLength = depth, w = 0;
    offset = 0;
    auto consider = [&](uint16_t m, int32_t x) {
      if ((m < best && w > m) || (m == best && w > bestLength)) {
        best = m, bestLength = w, offset = x;
        return best == 0;
      }
      return false;
    };
    for (uint32_t s = 0; s < span; s += 4) {
      if (consider(plainCount(ref, rig.block + base + s, kSectorBytes, best, w), s)) break;
      uint16_t m = s <= base ? plainCount(ref, rig.block + base - s, kSectorBytes, best, w)
                             : plainCount(ref + (s - base), rig.block, span - s, best, w);
      if (consider(m, -static_cast<int32_t>(s))) break;
    }
    benchmark::DoNotOptimize(offset);
  }
  state.counters["bestOffset"] = offset;
}

void BM_SearchExactAtShiftPlainLoop(benchmark::State& state) {
  SearchRig rig;
  rig.fill(TrackKind::music, 1000);
  rig.referenceAt(static_cast<int32_t>(state.range(0)));
  runPlainSearch(state, rig);
}
BENCHMARK(BM_SearchExactAtShiftPlainLoop)->Arg(588)->Arg(-588);

void BM_SearchNoMatchNoisePlainLoop(benchmark::State& state) {
  SearchRig rig(static_cast<uint16_t>(state.range(0)));
  rig.fill(TrackKind::noise, 1000);
  rig.noiseReference();
  runPlainSearch(state, rig);
}
BENCHMARK(BM_SearchNoMatchNoisePlainLoop)->Arg(100)->Arg(65535);

}  // namespace
}  // namespace pelkor

BENCHMARK_MAIN();
