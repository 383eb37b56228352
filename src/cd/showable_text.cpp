#include "cd/showable_text.h"

namespace pelkor {
namespace {

// The length of the well-formed UTF-8 sequence at `at`, 0 when there is none:
// no overlong form (which could spell ESC in three bytes), no surrogate,
// nothing past U+10FFFF.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
  if (length == 0 || at + length > text.size()) return 0;
  // The second byte's range, which the lead narrows for E0, ED, F0 and F4.
  const unsigned char least = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  const unsigned char most = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  if (byte(1) < least || byte(1) > most) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

std::string showableText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    const std::size_t length = c >= 0x80 ? sequenceLength(text, at) : 1;
    const bool c1InUtf8 =
        length == 2 && c == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
    if (length == 0) {  // a byte of ISO 8859-1
      shown.push_back(c < 0xA0 ? ' ' : static_cast<char>(c));
      ++at;
    } else if (c < 0x20 || c == 0x7F || c1InUtf8) {
      shown.push_back(' ');
      at += length;
    } else {
      shown.append(text.substr(at, length));
      at += length;
    }
  }
  return shown;
}

}  // namespace pelkor
