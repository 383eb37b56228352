#pragma once
// A digest of a file's bytes taken as they are appended, so that the file
// need not be read again for it. What it computes, and where, is its maker's.

#include <cstdint>
#include <span>
#include <string>

namespace pelkor {

class ContentDigest {
 public:
  virtual ~ContentDigest() = default;
  // The next bytes the file took, in order; they need not stay valid after
  // the call.
  virtual void add(std::span<const std::span<const uint8_t>> pieces) = 0;
  // The next bytes the file is about to take, lent while they are written:
  // they stay valid until settle(), which the writer calls once the write is
  // over, failed or not (a file whose write failed has its digest dropped).
  // A digest that works on a thread of its own takes them meanwhile.
  virtual void lend(std::span<const std::span<const uint8_t>> pieces) { add(pieces); }
  // Returns once the bytes lent are no longer needed.
  virtual void settle() {}
  // The digest of all that was added; call once, after the last add().
  virtual std::string finish() = 0;
};

}  // namespace pelkor
