// The consumer side: corrected bytes out of the queue in stream order, and the
// progress text of the position-error correction.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cd/sizes.h"
#include "stream/cd_stream.h"

namespace pelkor {

int32_t CdStream::take(uint8_t* dest, int32_t count) {
  uint8_t* to = dest;
  return takeSpans(count, [&to](std::span<const uint8_t> bytes) {
    std::memmove(to, bytes.data(), bytes.size());
    to += bytes.size();
  });
}

int32_t CdStream::takeSpans(int32_t count, SpanSink sink) {
  int32_t remaining = count;
  // The range's end, wherever the last block's shift puts the end of its data.
  while (remaining > 0 && queue_.queueCount > 0 && bytesToDeliver_ > 0) {
    if (queue_.readOffset == 0) queue_.readOffset = queue_.slotStart[0];
    const uint32_t dataEnd = queue_.slotSectors[0] * static_cast<uint32_t>(kSectorBytes);
    // A final block found shifted past its own end delivers nothing.
    const uint32_t available = dataEnd > queue_.readOffset ? dataEnd - queue_.readOffset : 0;
    const auto chunk = static_cast<uint32_t>(
        std::min<int64_t>({available, remaining, bytesToDeliver_}));
    if (chunk > 0) {
      const uint8_t* buffer = slotBytes(0);
      if (buffer == nullptr) break;
      sink(std::span<const uint8_t>(buffer + queue_.readOffset, chunk));
      queue_.readOffset = static_cast<uint16_t>(queue_.readOffset + chunk);
      remaining -= static_cast<int32_t>(chunk);
      bytesToDeliver_ -= chunk;
    }
    if (queue_.readOffset >= dataEnd) {
      const FarAddress usedUp = queue_.slotBuffer[0];
      const uint16_t usedSectors = queue_.slotSectors[0];
      const uint16_t usedStart = queue_.slotStart[0];
      --queue_.queueCount;
      if (queue_.queueCount > 0) {
        const auto n = static_cast<std::size_t>(queue_.queueCount);
        std::move(queue_.slotBuffer.begin() + 1, queue_.slotBuffer.begin() + n + 1,
                  queue_.slotBuffer.begin());
        std::move(queue_.slotSectors.begin() + 1, queue_.slotSectors.begin() + n + 1,
                  queue_.slotSectors.begin());
        std::move(queue_.slotStart.begin() + 1, queue_.slotStart.begin() + n + 1,
                  queue_.slotStart.begin());
        queue_.slotBuffer[n] = usedUp;
        queue_.slotSectors[n] = usedSectors;
        queue_.slotStart[n] = usedStart;
      }
      queue_.readOffset = 0;
    }
  }
  return count > 0 ? count - remaining : 0;
}

std::string CdStream::statusText() const {
  char text[32];
  if (bestMismatch_ < bestLength_) {
    std::snprintf(text, sizeof text, "%6d", bestOffset_);
  } else {
    std::snprintf(text, sizeof text, "%s",
                  bestLength_ == settings_.POSERRORTESTDEPTH ? "undef." : "error!");
  }
  std::string result = text;
  std::snprintf(text, sizeof text, "%7u", static_cast<unsigned>(errorCount_));
  return result + text;
}

}  // namespace pelkor
