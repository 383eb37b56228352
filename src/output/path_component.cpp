#include "output/path_component.h"

#include <cstdint>

#include "cd/showable_text.h"

namespace pelkor {
namespace {

// The length of the UTF-8 sequence at text[at], 0 when it is not one (an
// overlong form, a surrogate, or past U+10FFFF).
std::size_t utf8Length(std::string_view text, std::size_t at, uint32_t& codePoint) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  std::size_t length = lead < 0x80         ? 1
                       : (lead >> 5) == 6  ? 2
                       : (lead >> 4) == 14 ? 3
                       : (lead >> 3) == 30 ? 4
                                           : 0;
  if (length == 0 || at + length > text.size()) return 0;
  codePoint = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    codePoint = codePoint << 6 | (byte(i) & 0x3F);
  }
  static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (codePoint < kLeast[length] || codePoint > 0x10FFFF ||
      (codePoint >= 0xD800 && codePoint <= 0xDFFF))
    return 0;
  return length;
}

void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | c >> 6));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | c >> 12));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | c >> 18));
    out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::string pathComponent(std::string_view outside, std::size_t maxBytes) {
  const std::string text = showableText(outside);
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    uint32_t c = 0;
    std::size_t length = utf8Length(text, at, c);
    if (length == 0) {
      c = static_cast<unsigned char>(text[at]);  // ISO 8859-1
      length = 1;
    }
    at += length;
    if (c == '/') c = '-';
    // A CUE sheet's quoted name cannot hold a quote: the sheet writes it as
    // ', and so does the name, so the sheet names the file it lies beside.
    if (c == '"') c = '\'';
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    if (c == '.' && out.empty()) continue;
    std::string encoded;
    appendUtf8(encoded, c);
    if (out.size() + encoded.size() > maxBytes) break;
    out += encoded;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out.empty() ? "_" : out;
}

}  // namespace pelkor
