#pragma once
// The seeded pseudo-random generator of .NET's System.Random (Knuth's
// subtractive method, as its reference source has it), so that the CUETools
// test images, and the checksums its tests publish for them, can be made
// here byte for byte.

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace pelkor::testing {

class DotNetRandom {
 public:
  explicit DotNetRandom(int32_t seed) {
    constexpr int32_t kSeed = 161803398;
    int32_t mj = kSeed - std::abs(seed);
    seeds_[55] = mj;
    int32_t mk = 1;
    for (int i = 1; i < 55; ++i) {
      const int ii = (21 * i) % 55;
      seeds_[ii] = mk;
      mk = mj - mk;
      if (mk < 0) mk += kBig;
      mj = seeds_[ii];
    }
    for (int k = 1; k < 5; ++k) {
      for (int i = 1; i < 56; ++i) {
        seeds_[i] -= seeds_[1 + (i + 30) % 55];
        if (seeds_[i] < 0) seeds_[i] += kBig;
      }
    }
  }

  int32_t sample() {
    if (++next_ >= 56) next_ = 1;
    if (++nextP_ >= 56) nextP_ = 1;
    int32_t value = seeds_[next_] - seeds_[nextP_];
    if (value == kBig) --value;
    if (value < 0) value += kBig;
    seeds_[next_] = value;
    return value;
  }

  // NextBytes: one sample a byte.
  std::vector<uint8_t> bytes(std::size_t count) {
    std::vector<uint8_t> out(count);
    for (uint8_t& b : out) b = static_cast<uint8_t>(sample());
    return out;
  }

 private:
  static constexpr int32_t kBig = 2147483647;
  int32_t seeds_[56] = {};
  int next_ = 0;
  int nextP_ = 21;
};

// CUETools' test noise: `samples` stereo samples of the generator's bytes,
// after skipping `offset` samples of them.
inline std::vector<uint8_t> cueToolsNoise(int32_t seed, std::size_t offset, std::size_t samples) {
  DotNetRandom random(seed);
  random.bytes(offset * 4);
  return random.bytes(samples * 4);
}

}  // namespace pelkor::testing
