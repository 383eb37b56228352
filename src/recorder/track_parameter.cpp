#include "recorder/track_parameter.h"

namespace pelkor {

namespace {

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool convertNumber(std::string_view text, int32_t& value) {
  value = 0;
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i < text.size() && text[i] == '$') {
    ++i;
    if (i == text.size()) return false;
    uint32_t bits = 0;
    for (; i < text.size(); ++i) {
      int digit = hexDigitValue(text[i]);
      if (digit < 0 || bits > 0x0FFFFFFFu) return false;
      bits = (bits << 4) | static_cast<uint32_t>(digit);
    }
    // Negation is done in unsigned arithmetic: "-$1" is -1, "$FFFFFFFF" is -1.
    if (negative) bits = 0u - bits;
    value = static_cast<int32_t>(bits);
    return true;
  }
  if (i == text.size()) return false;
  // Accumulate the magnitude; a negative number may reach one more than the
  // largest positive one.
  const uint64_t limit = negative ? uint64_t{1} << 31 : uint64_t{0x7FFFFFFF};
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
    if (magnitude > limit) return false;
  }
  int64_t signedValue =
      negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  value = static_cast<int32_t>(signedValue);
  return true;
}

bool isPositiveNumberBeyondRange(std::string_view text) {
  int32_t ignored = 0;
  if (convertNumber(text, ignored)) return false;
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return false;
  if (text[i] == '+') ++i;
  const bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i) {
    if (hex ? hexDigitValue(text[i]) < 0 : text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

TrackRange parseTrackParameter(std::string_view parameter) {
  TrackRange range;
  int32_t whole = 0;
  bool converted = convertNumber(parameter, whole);
  range.fromTrack = whole;
  range.toTrack = whole;
  if (converted && whole >= 0) return range;
  std::size_t dash = parameter.find('-');
  if (dash == std::string_view::npos) return range;
  convertNumber(parameter.substr(0, dash), range.fromTrack);
  convertNumber(parameter.substr(dash + 1), range.toTrack);
  return range;
}

bool isSwitchParameter(std::string_view parameter) {
  const std::size_t first = parameter.find_first_not_of(" \t");
  if (first == std::string_view::npos) return false;
  const char c = parameter[first];
  if (c == '/' || c == '\\') return true;
  if (c != '-') return false;
  int32_t ignored = 0;
  return !convertNumber(parameter, ignored);
}

std::vector<std::string> positionalParameters(const std::vector<std::string>& parameters) {
  std::vector<std::string> positional;
  for (const std::string& parameter : parameters) {
    if (!isSwitchParameter(parameter)) positional.push_back(parameter);
  }
  return positional;
}

TrackRange trackRangeOf(const std::vector<std::string>& parameters) {
  const std::vector<std::string> positional = positionalParameters(parameters);
  if (positional.empty()) return TrackRange{};
  return parseTrackParameter(positional[0]);
}

}  // namespace pelkor
