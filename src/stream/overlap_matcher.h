#pragma once
// Position-error correction: the last sector of the block matched before is
// looked for in the overlap of the next block, word by word; where it is
// found tells how far off target the drive started that block.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "cd/sizes.h"

namespace pelkor {

// Above this the overlap search would read past a block buffer.
inline constexpr uint16_t kMaxOverlapSectors = 13;

struct MismatchCount {
  uint16_t mismatches = 0;
  uint16_t compared = 0;  // words compared before the count stopped
};

// The differing 32-bit words among the first byteLength / 4 of a and b. The
// count stops at the word that makes it reach `limit`; a limit of 0 still
// stops at the first difference, with a count of 1.
[[nodiscard]] MismatchCount countMismatches(const uint8_t* a, const uint8_t* b, uint32_t byteLength,
                                            uint16_t limit);

// The best candidate of one search.
struct OverlapMatch {
  uint16_t mismatches = 0;  // its differing words
  uint16_t length = 0;      // the words compared for it
  int16_t shift = 0;        // bytes: where the reference lay against where it was expected
  bool searched = false;    // false for a block without overlap
  // Another shift matched exactly too (digital silence, a constant or a
  // periodic stretch): `shift` is the exact one nearest the expected shift.
  bool ambiguous = false;
  // Bytes from `shift` to the nearest other exact shift (0: none).
  uint16_t otherExactDistance = 0;

  // A candidate was accepted: fewer differences than words compared.
  bool found() const { return mismatches < length; }
  bool exact() const { return searched && mismatches == 0; }
};

class OverlapMatcher {
 public:
  explicit OverlapMatcher(uint16_t mismatchLimit) : mismatchLimit_(mismatchLimit) {}

  // Searches the first `overlap` sectors of `block` (a whole block buffer
  // holding `sectors` read sectors) for the reference, then makes the block's
  // last read sector the reference for the next block. Without overlap
  // nothing is searched: the result is the nominal position with no
  // candidate. A buffer shorter than a block is neither searched nor kept.
  // `expected` is the shift to keep where the overlap matches at several.
  [[nodiscard]] OverlapMatch match(std::span<const uint8_t> block, uint16_t overlap,
                                   uint16_t sectors = kBlockSectors, int32_t expected = 0);
  // match() in its two steps: the search, which a block read again may
  // repeat, and the block's last read sector kept as the next reference.
  [[nodiscard]] OverlapMatch search(std::span<const uint8_t> block, uint16_t overlap,
                                    int32_t expected = 0) const;
  void keep(std::span<const uint8_t> block, uint16_t sectors = kBlockSectors);
  // Whether the reference lies wholly and exactly at `shift` in the block.
  [[nodiscard]] bool matchesAt(std::span<const uint8_t> block, uint16_t overlap,
                               int32_t shift) const;

  // The sector the next search looks for.
  std::span<const uint8_t, kSectorBytes> reference() const { return reference_; }

 private:
  void settleAmbiguity(const uint8_t* buffer, uint16_t overlap, int32_t expected,
                       OverlapMatch& best) const;

  uint16_t mismatchLimit_;
  std::array<uint8_t, kSectorBytes> reference_{};
};

// The 13 status characters of the progress line: the last search's shift
// ("undef." when it had no candidate, "error!" when it stopped short), then
// the count of blocks without an exact match.
[[nodiscard]] std::string statusText(const OverlapMatch& last, uint16_t mismatchLimit,
                                     uint16_t errorCount);

// What the searches of a stream add up to.
class OverlapTally {
 public:
  explicit OverlapTally(uint16_t mismatchLimit) : mismatchLimit_(mismatchLimit) {}

  void add(const OverlapMatch& match);

  const OverlapMatch& last() const { return last_; }
  // Blocks whose overlap matched at several shifts.
  uint32_t ambiguousBlocks() const { return ambiguousBlocks_; }
  // Blocks without an exact match, wrapping at 65536 as the progress shows it.
  uint16_t errorCount() const { return errorCount_; }
  // The same without wrapping.
  uint32_t inexactBlocks() const { return inexactBlocks_; }
  // The accepted shift of largest size, in bytes (0 when none).
  int32_t largestShift() const { return largestShift_; }
  std::string statusText() const { return pelkor::statusText(last_, mismatchLimit_, errorCount_); }

 private:
  uint16_t mismatchLimit_;
  OverlapMatch last_;  // before the first block: no words compared
  uint16_t errorCount_ = 0;
  uint32_t inexactBlocks_ = 0;
  uint32_t ambiguousBlocks_ = 0;
  int32_t largestShift_ = 0;
};

}  // namespace pelkor
