// Feeds arbitrary settings lines and switches to the parser and checks after
// each one that every setting is still inside its range, that one text
// touched at most one setting, and that the keyword it reports is that one.
//
// Input: the first byte's low bit is switchRequired, the rest is the text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "settings/settings_parser.h"
#include "settings/settings_values.h"

namespace {

bool isSwitchChar(char c) { return c == '-' || c == '/' || c == '\\'; }

// Kept across inputs, so PORT and IRQ lists and earlier values build up.
pelkor::Settings& store() {
  static pelkor::Settings settings;
  return settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool switchRequired = (data[0] & 1) != 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  pelkor::Settings& settings = store();
  const std::vector<int64_t> before = pelkor::testing::allValues(settings);

  const std::optional<pelkor::Keyword> stored =
      pelkor::applySettingText(settings, text, switchRequired);

  const std::vector<int64_t> after = pelkor::testing::allValues(settings);
  int changedKeywords = 0;
  for (std::size_t i = 0; i < pelkor::kKeywordCount; ++i) {
    const pelkor::KeywordRow& row = pelkor::kKeywords[i];
    int64_t value = pelkor::testing::fieldValue(settings, row.keyword);
    if (value < row.min || value > row.max) std::abort();
    if (after[i] != before[i]) {
      ++changedKeywords;
      // A change is always reported, under its own keyword.
      if (stored != row.keyword) std::abort();
    }
  }
  // One text names one keyword; only a list keyword moves the alternatives.
  if (changedKeywords > 1) std::abort();
  if (!stored && after != before) std::abort();
  // A parameter without a switch character is never a setting.
  std::size_t start = text.find_first_not_of(" \t");
  if (switchRequired && (start == std::string_view::npos || !isSwitchChar(text[start])) &&
      after != before) {
    std::abort();
  }
  return 0;
}
