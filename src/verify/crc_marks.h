#pragma once
// The CRC-32 of any stretch of a stream whose two ends lie near marks set
// beforehand, at every shift within reach of them, from one pass over the
// stream and without holding its audio.
//
// The pass keeps the CRC-32 R(x) of the stream's first x samples at every
// sample position x within `reach` of a mark. The CRC is linear, so the CRC
// of samples [a, b) is R(b) xor R(a) carried over b - a samples of zeros
// (zlib's crc32_combine with an empty second part); sliding a stretch by one
// sample costs one such carry, not a pass over it.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pelkor {

class CrcMarks {
 public:
  // `marks` are sample positions in the stream, in any order; positions
  // before the stream's start are never seen.
  CrcMarks(std::span<const int64_t> marks, uint32_t reach);

  // The stream's next bytes, in any pieces (a sample may straddle two).
  void add(std::span<const uint8_t> bytes);

  uint64_t samplesSeen() const { return bytes_ / 4; }

  // Where the pass stands, so that what was added after it can be taken
  // back without a copy of the values kept: they are only ever appended.
  struct Mark {
    std::size_t next = 0;
    std::size_t filled = 0;  // the values window `next` held
    uint64_t bytes = 0;
    uint32_t crc = 0;
  };
  Mark mark() const;
  // Back to `mark`, as if nothing had been added since.
  void rewind(const Mark& mark);

  // The CRC-32 of samples [from, to), nullopt unless both ends lie within
  // reach of a mark and the stream has reached them.
  std::optional<uint32_t> crcOf(int64_t from, int64_t to) const;

  // The CRC-32 of [from + s, to + s) for every shift s in [-maxShift,
  // maxShift] at which crcOf() knows it, nearest to 0 first (0, -1, +1,
  // -2, ...), until `found(s, crc)` returns true.
  template <typename Found>
  void forEachShift(int64_t from, int64_t to, int maxShift, Found found) const;

 private:
  struct Window {
    int64_t first = 0;             // the first position it holds
    int64_t count = 0;             // how many positions it holds
    std::vector<uint32_t> values;  // R(first), R(first + 1), ... as the stream reaches them
    bool full() const { return static_cast<int64_t>(values.size()) == count; }
  };
  void recordDue();
  std::optional<uint32_t> valueAt(int64_t position) const;
  uint32_t carried(uint32_t crcFrom, uint32_t crcTo, uint64_t carryOp) const;
  uint64_t carryOpFor(int64_t samples) const;

  std::vector<Window> windows_;  // sorted, disjoint
  std::size_t next_ = 0;         // the first window not yet complete
  uint64_t bytes_ = 0;
  uint32_t crc_ = 0;
};

template <typename Found>
void CrcMarks::forEachShift(int64_t from, int64_t to, int maxShift, Found found) const {
  if (to < from) return;
  const uint64_t op = carryOpFor(to - from);
  for (int step = 0; step <= 2 * maxShift; ++step) {
    const int shift = step % 2 == 0 ? step / 2 : -(step + 1) / 2;
    const std::optional<uint32_t> a = valueAt(from + shift);
    const std::optional<uint32_t> b = valueAt(to + shift);
    if (a && b && found(shift, carried(*a, *b, op))) return;
  }
}

}  // namespace pelkor
