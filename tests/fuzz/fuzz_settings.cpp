// Feeds arbitrary settings lines and switches to the parser and checks after
// each one that every setting is still inside its range and that one text
// touched at most one setting.
//
// Input: the first byte's low bit is switchRequired, the rest is the text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
  int hookCalls = 0;
  settings.cdSubunitHook = [&hookCalls] { ++hookCalls; };
  const std::vector<int64_t> before = pelkor::testing::allValues(settings);

  pelkor::applySettingText(settings, text, switchRequired);

  const std::vector<int64_t> after = pelkor::testing::allValues(settings);
  int changedKeywords = 0;
  for (std::size_t i = 0; i < pelkor::kKeywordCount; ++i) {
    const pelkor::KeywordRow& row = pelkor::kKeywords[i];
    int64_t value = pelkor::testing::fieldValue(settings, row.keyword);
    if (value < row.min || value > row.max) std::abort();
    if (after[i] != before[i]) ++changedKeywords;
  }
  // One text names one keyword; only a list keyword moves the alternatives.
  if (changedKeywords > 1) std::abort();
  // CDSUBUNIT takes at most one number per text.
  if (hookCalls > 1) std::abort();
  // A parameter without a switch character is never a setting.
  std::size_t start = text.find_first_not_of(" \t");
  if (switchRequired && (start == std::string_view::npos || !isSwitchChar(text[start])) &&
      after != before) {
    std::abort();
  }
  settings.cdSubunitHook = nullptr;
  return 0;
}
