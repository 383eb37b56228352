#pragma once
// What tests may set in a stream directly: queue states and search results
// that no short run reaches through its operations.

#include <cstdint>

#include "stream/cd_stream.h"

namespace pelkor {

struct CdStreamTestAccess {
  static BufferQueue& queue(CdStream& stream) { return stream.queue_; }
  // The result of an overlap search, as statusText() shows it.
  static void setSearchResult(CdStream& stream, uint16_t mismatch, uint16_t length, int16_t offset,
                              uint16_t errorCount) {
    stream.bestMismatch_ = mismatch;
    stream.bestLength_ = length;
    stream.bestOffset_ = offset;
    stream.errorCount_ = errorCount;
  }
  static void setErrorCount(CdStream& stream, uint16_t errorCount) {
    stream.errorCount_ = errorCount;
  }
};

}  // namespace pelkor
