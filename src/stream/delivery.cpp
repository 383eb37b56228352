// The consumer side: corrected bytes out of the queue in stream order, and the
// progress text of the position-error correction.

#include <algorithm>
#include <cstdio>
#include <cstring>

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
  while (remaining > 0 && queue.queueCount > 0 && bytesToDeliver_ > 0) {
    if (queue.readOffset == 0) queue.readOffset = queue.slotStart[0];
    const uint32_t dataEnd = queue.slotSectors[0] * static_cast<uint32_t>(kSectorBytes);
    // A final block found shifted past its own end delivers nothing.
    const uint32_t available = dataEnd > queue.readOffset ? dataEnd - queue.readOffset : 0;
    const auto chunk = static_cast<uint32_t>(
        std::min<int64_t>({available, remaining, bytesToDeliver_}));
    if (chunk > 0) {
      const uint8_t* buffer = slotBytes(0);
      if (buffer == nullptr) break;
      sink(std::span<const uint8_t>(buffer + queue.readOffset, chunk));
      queue.readOffset = static_cast<uint16_t>(queue.readOffset + chunk);
      remaining -= static_cast<int32_t>(chunk);
      bytesToDeliver_ -= chunk;
    }
    if (queue.readOffset >= dataEnd) {
      const FarAddress usedUp = queue.slotBuffer[0];
      const uint16_t usedSectors = queue.slotSectors[0];
      const uint16_t usedStart = queue.slotStart[0];
      --queue.queueCount;
      if (queue.queueCount > 0) {
        const auto n = static_cast<std::size_t>(queue.queueCount);
        std::move(queue.slotBuffer.begin() + 1, queue.slotBuffer.begin() + n + 1,
                  queue.slotBuffer.begin());
        std::move(queue.slotSectors.begin() + 1, queue.slotSectors.begin() + n + 1,
                  queue.slotSectors.begin());
        std::move(queue.slotStart.begin() + 1, queue.slotStart.begin() + n + 1,
                  queue.slotStart.begin());
        queue.slotBuffer[n] = usedUp;
        queue.slotSectors[n] = usedSectors;
        queue.slotStart[n] = usedStart;
      }
      queue.readOffset = 0;
    }
  }
  return count > 0 ? count - remaining : 0;
}

std::string CdStream::statusText() const {
  char text[32];
  if (bestMismatch < bestLength) {
    std::snprintf(text, sizeof text, "%6d", bestOffset);
  } else {
    std::snprintf(text, sizeof text, "%s",
                  bestLength == settings_.POSERRORTESTDEPTH ? "undef." : "error!");
  }
  std::string result = text;
  std::snprintf(text, sizeof text, "%7u", static_cast<unsigned>(errorCount));
  return result + text;
}

}  // namespace pelkor
