// The syntax shared by settings lines and switches.

#include <optional>

#include "settings/settings_parser.h"

namespace pelkor {
namespace {

bool isSwitchChar(char c) { return c == '-' || c == '/' || c == '\\'; }
bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDecimalDigit(c) || (c >= 'A' && c <= 'F'); }

uint32_t hexValue(char c) {
  return isDecimalDigit(c) ? static_cast<uint32_t>(c - '0') : static_cast<uint32_t>(c - 'A' + 10);
}

std::optional<Keyword> leadingKeyword(std::string_view text) {
  for (const KeywordRow& row : kKeywords) {
    if (text.starts_with(row.name)) return row.keyword;
  }
  return std::nullopt;
}

}  // namespace

bool prepareSettingText(std::string& text, bool switchRequired) {
  std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) {
    text.clear();
    return false;
  }
  text.erase(0, start);
  if (isSwitchChar(text[0])) {
    text.erase(0, 1);
  } else if (switchRequired) {
    return false;
  }
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (!text.empty() && (text[0] == ':' || text[0] == ';')) return false;
  if (text.starts_with("REM")) return false;
  return true;
}

bool takeTrailingNumber(std::string& text, int32_t& value) {
  std::size_t last = text.find_last_of("0123456789H");
  if (last == std::string::npos) return false;
  text.resize(last + 1);
  std::size_t first = last;
  while (first > 0 && isHexDigit(text[first - 1])) --first;
  std::string number = text.substr(first);
  text.resize(first);

  bool allDecimal = true;
  int64_t decimal = 0;
  for (char c : number) {
    if (!isDecimalDigit(c)) {
      allDecimal = false;
      break;
    }
    // Stop counting once past the largest value; leading zeros still fit.
    if (decimal <= INT32_MAX) decimal = decimal * 10 + (c - '0');
  }
  if (allDecimal && decimal <= INT32_MAX) {
    value = static_cast<int32_t>(decimal);
    return true;
  }
  if (number.back() == 'H') {
    uint32_t hex = 0;
    for (std::size_t i = 0; i + 1 < number.size(); ++i) hex = hex * 16 + hexValue(number[i]);
    value = static_cast<int32_t>(hex);
    return true;
  }
  return false;
}

std::optional<Keyword> applySettingText(Settings& settings, std::string_view text,
                                        bool switchRequired) {
  std::string copy(text);
  if (!prepareSettingText(copy, switchRequired)) return std::nullopt;
  std::optional<Keyword> keyword = leadingKeyword(copy);
  if (!keyword) return std::nullopt;
  int32_t value = 0;
  bool stored = false;
  if (isListKeyword(*keyword)) {
    // Stored from the last number to the first, so the first one ends up current.
    while (takeTrailingNumber(copy, value)) {
      storeSetting(settings, *keyword, value);
      stored = true;
    }
  } else if (takeTrailingNumber(copy, value)) {
    storeSetting(settings, *keyword, value);
    stored = true;
  }
  return stored ? keyword : std::nullopt;
}

}  // namespace pelkor
