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
  // The digest of all that was added; call once, after the last add().
  virtual std::string finish() = 0;
};

}  // namespace pelkor
