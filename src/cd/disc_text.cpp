#include "cd/disc_text.h"

namespace pelkor {
namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at `at`, 0 when there is none.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
  if (length == 0 || at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if (!isContinuation(static_cast<unsigned char>(text[at + i]))) return 0;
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

bool isIsrc(std::string_view text) {
  if (text.size() != 12) return false;
  for (char c : text) {
    if (!(c >= '0' && c <= '9') && !(c >= 'A' && c <= 'Z')) return false;
  }
  return true;
}

void makeTextShowable(DiscLayout& disc) {
  disc.catalog = showableText(disc.catalog);
  disc.title = showableText(disc.title);
  disc.performer = showableText(disc.performer);
  for (TrackInfo& track : disc.tracks) {
    if (!isIsrc(track.isrc)) track.isrc.clear();
    track.title = showableText(track.title);
    track.performer = showableText(track.performer);
  }
}

}  // namespace pelkor
