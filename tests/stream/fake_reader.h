#pragma once
// A SectorReader over a byte image of whole sectors from HSG sector 0, with a
// drive's faults: unreadable sectors fail every request that covers them,
// writing over the buffer as a transfer stopped halfway would (and are named
// when the reader is asked to), flaky ones fail a number of requests first,
// and each read may land some bytes off target.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "cd/sizes.h"
#include "stream/sector_reader.h"
#include "synthetic/synthetic_audio.h"

namespace pelkor::testing {

// Music-like sectors 0 to sectors - 1.
inline std::vector<uint8_t> musicImage(int32_t sectors, uint64_t seed = 3) {
  std::vector<uint8_t> image(static_cast<std::size_t>(sectors) * kSectorBytes);
  for (int32_t lba = 0; lba < sectors; ++lba) {
    fillSyntheticSector(TrackKind::music, seed, lba, image.data() + lba * kSectorBytes);
  }
  return image;
}

class FakeReader : public SectorReader {
 public:
  explicit FakeReader(std::vector<uint8_t> image) : image_(std::move(image)) {}

  SectorRead read(int32_t first, uint16_t count, std::span<uint8_t> into) override {
    const std::size_t index = reads.size();
    reads.push_back({first, count, into.data()});
    requested_ += count;
    std::vector<uint16_t> bad;
    for (uint16_t k = 0; k < count; ++k) {
      auto flaky = failsLeft.find(first + k);
      const bool fails = flaky != failsLeft.end() && flaky->second > 0;
      if (fails) --flaky->second;
      if (unreadable.count(first + k) != 0 || fails) bad.push_back(k);
    }
    if (!bad.empty()) {
      std::fill(into.begin(), into.end(), uint8_t{0xEE});
      SectorRead failed = SectorRead::failure();
      if (namesUnreadable) failed.unreadable = bad;
      failed.mediumError = tellsMediumErrors;
      return failed;
    }
    const int64_t late = landing ? landing(index) : 0;
    const std::vector<uint8_t> got = bytes(int64_t{first} * kSectorBytes + late, into.size());
    std::copy(got.begin(), got.end(), into.begin());
    return SectorRead::success();
  }
  uint64_t sectorsRequested() const override { return requested_; }

  // The image's bytes from a byte position on; zeros outside it.
  std::vector<uint8_t> bytes(int64_t from, std::size_t count) const {
    std::vector<uint8_t> out(count, 0);
    const int64_t begin = std::max<int64_t>(from, 0);
    const int64_t end =
        std::min<int64_t>(from + static_cast<int64_t>(count), static_cast<int64_t>(image_.size()));
    if (begin < end) {
      std::memcpy(out.data() + (begin - from), image_.data() + begin,
                  static_cast<std::size_t>(end - begin));
    }
    return out;
  }

  struct Read {
    int32_t first;
    uint16_t count;
    const uint8_t* into;
  };
  std::vector<Read> reads;
  std::set<int32_t> unreadable;
  // Sectors that fail the next N requests covering them, then read.
  std::map<int32_t, int> failsLeft;
  bool namesUnreadable = false;
  // Failures say the drive failed on the disc (SectorRead::mediumError).
  bool tellsMediumErrors = false;
  // How many bytes read number n lands late (negative: early); none when empty.
  std::function<int64_t(std::size_t)> landing;

 private:
  std::vector<uint8_t> image_;
  uint64_t requested_ = 0;
};

}  // namespace pelkor::testing
