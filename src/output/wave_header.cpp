#include "output/wave_header.h"

#include <cstring>

#include "dos/bytes.h"

namespace pelkor {

namespace {

constexpr std::size_t kHeaderOverheadBytes = 8;  // the RIFF tag and size itself

void putTag(uint8_t* p, const char (&tag)[5]) { std::memcpy(p, tag, 4); }

}  // namespace

static_assert(WaveHeader::kDataSizeOffset + 4 == WaveHeader::kBytes);

void WaveHeader::build(int32_t audioBytes) {
  uint8_t* p = bytes.data();
  putTag(p + 0, "RIFF");
  putTag(p + 8, "WAVE");
  putTag(p + 12, "fmt ");
  putTag(p + 36, "data");

  // Unsigned arithmetic is the two's-complement wrap without signed overflow.
  const uint32_t riffSize =
      static_cast<uint32_t>(audioBytes) + static_cast<uint32_t>(kBytes - kHeaderOverheadBytes);
  putLe32(p + kRiffSizeOffset, riffSize);

  putLe32(p + 16, 16);      // format chunk size
  putLe16(p + 20, 1);       // PCM
  putLe16(p + 22, 2);       // channels
  putLe32(p + 24, 44100);   // sample rate
  putLe32(p + 28, 176400);  // byte rate
  putLe16(p + 32, 4);       // block align: one stereo frame
  putLe16(p + 34, 16);      // bits per sample

  putLe32(p + kDataSizeOffset,
          getLe32(p + kRiffSizeOffset) - static_cast<uint32_t>(kBytes - kHeaderOverheadBytes));
}

}  // namespace pelkor
