#pragma once
// The one record of every tunable value, with its defaults, and the keyword
// table: each keyword's name, field, store rule and range, in one row.

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>

namespace pelkor {

// The keys of the table below, in its order (the order in which the parser
// tests the names).
enum class Keyword {
  IRQ,
  PORT,
  PHASE,
  TIMEDIFFERENCECHECK,
  DATALOOPCHECK,
  CDSUBUNIT,
  POSERRORPROTECTION,
  POSERRORTESTDEPTH,
  CCM,
  ACTONCDREADERROR,
  MASTERVOLUME,
  DISABLESMARTDRV,
  DIRECTDRIVERCALL,
  BEARABLEERRORLEVEL,
  RECORDBUFFER,
  FASTSTARTBUFFER,
  PLAYBUFFER,
  USEDIGPAK,
  USESBMIXER,
  LOADDIGPAK,
  VERIFYDMACYCLING,
  USEPOSTPENDINGTECH,
  HOOKSOUNDIRQ,
};

// Field names are the keywords. Defaults hold from program start.
struct Settings {
  uint16_t PORT = 0x350;
  std::array<uint16_t, 15> portAlternatives = {0x250, 0x210, 0x230, 0x270, 0x290,
                                               0x2B0, 0x2D0, 0x2F0, 0x310, 0x330,
                                               0x370, 0x390, 0x3B0, 0x3D0, 0x3F0};
  uint8_t IRQ = 11;
  std::array<uint8_t, 3> irqAlternatives = {12, 10, 15};
  uint8_t DATALOOPCHECK = 1;
  uint8_t PHASE = 3;
  int32_t TIMEDIFFERENCECHECK = 0;
  uint8_t CDSUBUNIT = 0;
  uint16_t POSERRORPROTECTION = 2;
  uint16_t POSERRORTESTDEPTH = 100;
  uint16_t CCM = 1;
  uint16_t ACTONCDREADERROR = 0;
  uint8_t MASTERVOLUME = 15;
  int16_t DISABLESMARTDRV = 1;
  int16_t DIRECTDRIVERCALL = 1;
  int16_t BEARABLEERRORLEVEL = 1000;
  int32_t RECORDBUFFER = 2048;
  int32_t FASTSTARTBUFFER = 512;
  int32_t PLAYBUFFER = 1024;
  uint8_t USEDIGPAK = 0;
  uint8_t USESBMIXER = 2;
  uint8_t LOADDIGPAK = 1;
  uint8_t VERIFYDMACYCLING = 1;
  uint8_t USEPOSTPENDINGTECH = 0;
  uint8_t HOOKSOUNDIRQ = 1;
};

// How a keyword's number becomes the field's value.
enum class StoreRule {
  limit,      // clamped into min ... max
  unchanged,  // stored as given (the field holds any number)
  push,       // the current value becomes the first alternative, the last one
              // drops off; the new value keeps the field's low bits, no limit
};

// Whether a keyword changes what Pelkor does, or is only accepted and kept.
enum class Effect { steers, kept };

// One field of the record, whatever its width.
struct SettingField {
  void (*write)(Settings&, int32_t);  // to the field's width
  // Push fields: how many earlier values the field keeps, and moving the
  // current one to the front of them.
  std::size_t alternatives;
  void (*pushCurrent)(Settings&);
  int64_t lowest;  // the field's width
  int64_t highest;
};

template <auto Member>
constexpr SettingField fieldOf() {
  using Field = std::remove_cvref_t<decltype(std::declval<Settings&>().*Member)>;
  return {[](Settings& s, int32_t value) { s.*Member = static_cast<Field>(value); }, 0, nullptr,
          std::numeric_limits<Field>::min(), std::numeric_limits<Field>::max()};
}

template <auto Member, auto Alternatives>
constexpr SettingField listFieldOf() {
  SettingField field = fieldOf<Member>();
  field.alternatives =
      std::tuple_size_v<std::remove_cvref_t<decltype(std::declval<Settings&>().*Alternatives)>>;
  field.pushCurrent = [](Settings& s) {
    auto& list = s.*Alternatives;
    std::move_backward(list.begin(), list.end() - 1, list.end());
    list[0] = s.*Member;
  };
  return field;
}

struct KeywordRow {
  Keyword keyword;
  std::string_view name;
  SettingField field;
  StoreRule rule;
  int32_t min;  // what a field holds after a store: the limits, or the field's width
  int32_t max;
  Effect effect;
  std::string_view meaning;
};

// The name and the field are the keyword itself.
#define PELKOR_KEYWORD(NAME) Keyword::NAME, #NAME, fieldOf<&Settings::NAME>()
#define PELKOR_LIST_KEYWORD(NAME, LIST) \
  Keyword::NAME, #NAME, listFieldOf<&Settings::NAME, &Settings::LIST>()

inline constexpr std::array kKeywords = {
    KeywordRow{PELKOR_LIST_KEYWORD(IRQ, irqAlternatives), StoreRule::push, 0, 255, Effect::kept,
               "sound card interrupt; the ones given before stay as alternatives"},
    KeywordRow{PELKOR_LIST_KEYWORD(PORT, portAlternatives), StoreRule::push, 0, 65535, Effect::kept,
               "sound card I/O port; the ones given before stay as alternatives"},
    KeywordRow{PELKOR_KEYWORD(PHASE), StoreRule::limit, 0, 255, Effect::kept, "accepted and kept"},
    KeywordRow{PELKOR_KEYWORD(TIMEDIFFERENCECHECK), StoreRule::unchanged, INT32_MIN, INT32_MAX,
               Effect::kept, "accepted and kept"},
    KeywordRow{PELKOR_KEYWORD(DATALOOPCHECK), StoreRule::limit, 0, 255, Effect::kept,
               "accepted and kept"},
    KeywordRow{PELKOR_KEYWORD(CDSUBUNIT), StoreRule::limit, 0, 255, Effect::steers,
               "which drive: 0 for the first (D:), 1 for the second, ..."},
    KeywordRow{PELKOR_KEYWORD(POSERRORPROTECTION), StoreRule::limit, 0, 65535, Effect::steers,
               "sectors each block re-reads of the one before, the overlap that is matched"},
    KeywordRow{PELKOR_KEYWORD(POSERRORTESTDEPTH), StoreRule::limit, 0, 65535, Effect::steers,
               "the mismatch limit the overlap search starts with"},
    KeywordRow{PELKOR_KEYWORD(CCM), StoreRule::limit, 0, 65535, Effect::steers,
               "cache counter measures: read the block after next first"},
    KeywordRow{PELKOR_KEYWORD(ACTONCDREADERROR), StoreRule::limit, 0, 65535, Effect::steers,
               "non-zero: a sector that cannot be read becomes silence"},
    KeywordRow{PELKOR_KEYWORD(MASTERVOLUME), StoreRule::limit, 0, 15, Effect::kept,
               "sound card volume"},
    KeywordRow{PELKOR_KEYWORD(DISABLESMARTDRV), StoreRule::limit, -32768, 32767, Effect::steers,
               "suspend the disk cache around the recording"},
    KeywordRow{PELKOR_KEYWORD(DIRECTDRIVERCALL), StoreRule::limit, -32768, 32767, Effect::steers,
               "send requests to the driver directly, not through MSCDEX"},
    KeywordRow{PELKOR_KEYWORD(BEARABLEERRORLEVEL), StoreRule::limit, -32768, 32767, Effect::kept,
               "accepted and kept"},
    KeywordRow{PELKOR_KEYWORD(RECORDBUFFER), StoreRule::unchanged, INT32_MIN, INT32_MAX,
               Effect::steers, "the read-ahead pool in KB"},
    KeywordRow{PELKOR_KEYWORD(FASTSTARTBUFFER), StoreRule::unchanged, INT32_MIN, INT32_MAX,
               Effect::kept, "accepted and kept"},
    KeywordRow{PELKOR_KEYWORD(PLAYBUFFER), StoreRule::unchanged, INT32_MIN, INT32_MAX, Effect::kept,
               "accepted and kept"},
    KeywordRow{PELKOR_KEYWORD(USEDIGPAK), StoreRule::limit, 0, 255, Effect::kept,
               "sound driver choice"},
    KeywordRow{PELKOR_KEYWORD(USESBMIXER), StoreRule::limit, 0, 255, Effect::kept,
               "sound card mixer use"},
    KeywordRow{PELKOR_KEYWORD(LOADDIGPAK), StoreRule::limit, 0, 255, Effect::kept,
               "sound driver loading"},
    KeywordRow{PELKOR_KEYWORD(VERIFYDMACYCLING), StoreRule::limit, 0, 255, Effect::kept,
               "sound card DMA check"},
    KeywordRow{PELKOR_KEYWORD(USEPOSTPENDINGTECH), StoreRule::limit, 0, 255, Effect::kept,
               "accepted and kept"},
    KeywordRow{PELKOR_KEYWORD(HOOKSOUNDIRQ), StoreRule::limit, 0, 255, Effect::kept,
               "sound card interrupt handling"},
};

#undef PELKOR_KEYWORD
#undef PELKOR_LIST_KEYWORD

inline constexpr std::size_t kKeywordCount = kKeywords.size();

// Every row sits at its keyword's place, and its rule fits its field.
consteval bool keywordTableHolds() {
  for (std::size_t i = 0; i < kKeywords.size(); ++i) {
    const KeywordRow& row = kKeywords[i];
    const SettingField& f = row.field;
    if (static_cast<std::size_t>(row.keyword) != i) return false;
    if ((f.alternatives > 0) != (row.rule == StoreRule::push)) return false;
    const bool wholeWidth = row.min == f.lowest && row.max == f.highest;
    switch (row.rule) {
      case StoreRule::limit:
        if (row.min < f.lowest || row.min > row.max || row.max > f.highest) return false;
        break;
      case StoreRule::unchanged:
        if (!wholeWidth || f.lowest != INT32_MIN || f.highest != INT32_MAX) return false;
        break;
      case StoreRule::push:
        if (!wholeWidth) return false;
        break;
    }
  }
  return true;
}
static_assert(keywordTableHolds());

inline const KeywordRow& keywordRow(Keyword k) { return kKeywords[static_cast<std::size_t>(k)]; }

inline std::string_view keywordName(Keyword k) { return keywordRow(k).name; }

// PORT and IRQ collect their values; every other keyword takes one number.
inline bool isListKeyword(Keyword k) { return keywordRow(k).rule == StoreRule::push; }

// Applies the keyword's rule to `value` and stores the result.
void storeSetting(Settings& settings, Keyword keyword, int32_t value);

}  // namespace pelkor
