#include "discs/wave_file.h"

#include <cstring>

#include "dos/bytes.h"

namespace pelkor {
namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr uint32_t kCdRate = 44100;
constexpr uint16_t kCdBits = 16;
constexpr uint16_t kCdChannels = 2;

}  // namespace

Result<WavePcm> findWavePcm(const ImageFile& file) {
  uint8_t riff[12];
  if (file.sizeBytes() < sizeof riff || !file.readAt(0, riff, sizeof riff).ok() ||
      std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return Failure{"not a RIFF WAVE file"};
  }
  bool haveFormat = false;
  uint64_t at = sizeof riff;
  // Chunks are walked by their sizes, each padded to an even length.
  while (at + 8 <= file.sizeBytes()) {
    uint8_t header[8];
    if (Result<void> read = file.readAt(at, header, sizeof header); !read) {
      return Failure{"cannot read its chunks: " + read.reason()};
    }
    uint64_t size = getLe32(header + 4);
    uint64_t body = at + 8;
    if (std::memcmp(header, "fmt ", 4) == 0) {
      uint8_t format[16];
      if (size < sizeof format || body + sizeof format > file.sizeBytes() ||
          !file.readAt(body, format, sizeof format).ok()) {
        return Failure{"its fmt chunk is cut short"};
      }
      uint16_t tag = getLe16(format);
      uint16_t channels = getLe16(format + 2);
      uint32_t rate = getLe32(format + 4);
      uint16_t bits = getLe16(format + 14);
      if (tag == kFormatExtensible && size >= 40 && body + 26 <= file.sizeBytes()) {
        uint8_t sub[2];
        if (file.readAt(body + 24, sub, sizeof sub).ok())
          tag = getLe16(sub);  // the sub-format GUID's first field
      }
      if (tag != kFormatPcm || channels != kCdChannels || rate != kCdRate || bits != kCdBits) {
        return Failure{"holds " + std::to_string(rate) + " Hz, " + std::to_string(bits) +
                       " bits, " + std::to_string(channels) + " channels" +
                       (tag != kFormatPcm ? " (format " + std::to_string(tag) + ", not PCM)" : "") +
                       "; a CD needs 44100 Hz, 16 bits, 2 channels PCM"};
      }
      haveFormat = true;
    } else if (std::memcmp(header, "data", 4) == 0) {
      if (!haveFormat) return Failure{"its data chunk comes before any fmt chunk"};
      // Writers that stream leave the size at 0 or 0xFFFFFFFF; the samples
      // then run to the end of the file.
      uint64_t available = file.sizeBytes() - body;
      if (size == 0 || size == 0xFFFFFFFFu) size = available;
      if (size > available) {
        return Failure{"is cut short: its data chunk declares " + std::to_string(size) +
                       " bytes, the file holds " + std::to_string(available)};
      }
      return WavePcm{body, size};
    }
    at = body + size + (size & 1);
  }
  return Failure{haveFormat ? "has no data chunk" : "has no fmt chunk"};
}

}  // namespace pelkor
