// Feeds arbitrary bytes to the Q sub-channel decoder, as raw P-W sub-channel
// and as a Q frame, and checks what it accepts: an ISRC of 12 letters and
// digits, a catalogue number of 13 digits, each only from a frame whose CRC
// holds, and positions with BCD track and index numbers.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "cd/q_subchannel.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void checkFrame(const pelkor::QFrame& q) {
  using namespace pelkor;
  if (std::optional<std::string> isrc = qIsrc(q)) {
    check(qMode(q) == 3 && qCrcHolds(q) && isrc->size() == 12);
    check(std::all_of(isrc->begin(), isrc->end(),
                      [](unsigned char c) { return std::isupper(c) || std::isdigit(c); }));
  }
  if (std::optional<std::string> catalog = qCatalog(q)) {
    check(qMode(q) == 2 && qCrcHolds(q) && catalog->size() == 13);
    check(std::all_of(catalog->begin(), catalog->end(),
                      [](unsigned char c) { return std::isdigit(c); }));
  }
  if (std::optional<QPosition> at = qPosition(q)) {
    check(qMode(q) == 1);
    check((at->track >= 1 && at->track <= 99) || at->track == 0xAA);
    check(at->index <= 99);
  }
}

// The CRC a drive would store: CCITT over the ten data bytes, inverted.
void fixCrc(pelkor::QFrame& q) {
  uint16_t crc = 0;
  for (std::size_t i = 0; i < 10; ++i) {
    crc ^= static_cast<uint16_t>(q[i] << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  crc = static_cast<uint16_t>(~crc);
  q[10] = static_cast<uint8_t>(crc >> 8);
  q[11] = static_cast<uint8_t>(crc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace pelkor;
  if (size >= kRawSubchannelBytes) {
    checkFrame(
        qFrameOfRaw(std::span<const uint8_t, kRawSubchannelBytes>(data, kRawSubchannelBytes)));
  }
  QFrame q{};
  std::copy_n(data, std::min(size, q.size()), q.begin());
  checkFrame(q);
  // Most frames fail their CRC; a byte after the frame asks for a good one,
  // so that the fields behind it are reached.
  if (size > q.size() && (data[q.size()] & 1) != 0) {
    fixCrc(q);
    check(qCrcHolds(q));
    checkFrame(q);
  }
  return 0;
}
