#pragma once
// The one record of every tunable value, with its defaults, and the store rule
// that keeps each field inside its range.

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

namespace pelkor {

// In the order in which the parser tests them.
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

inline constexpr std::size_t kKeywordCount = 23;

inline constexpr std::array<std::string_view, kKeywordCount> kKeywordNames = {
    "IRQ",
    "PORT",
    "PHASE",
    "TIMEDIFFERENCECHECK",
    "DATALOOPCHECK",
    "CDSUBUNIT",
    "POSERRORPROTECTION",
    "POSERRORTESTDEPTH",
    "CCM",
    "ACTONCDREADERROR",
    "MASTERVOLUME",
    "DISABLESMARTDRV",
    "DIRECTDRIVERCALL",
    "BEARABLEERRORLEVEL",
    "RECORDBUFFER",
    "FASTSTARTBUFFER",
    "PLAYBUFFER",
    "USEDIGPAK",
    "USESBMIXER",
    "LOADDIGPAK",
    "VERIFYDMACYCLING",
    "USEPOSTPENDINGTECH",
    "HOOKSOUNDIRQ",
};

inline std::string_view keywordName(Keyword k) {
  return kKeywordNames[static_cast<std::size_t>(k)];
}

// PORT and IRQ collect their values; every other keyword takes one number.
inline bool isListKeyword(Keyword k) { return k == Keyword::PORT || k == Keyword::IRQ; }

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
  // Run after every CDSUBUNIT store; drive selection fills it.
  std::function<void()> cdSubunitHook;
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

// Applies the keyword's rule (limit, unchanged, or push) to `value` and stores
// the result; a CDSUBUNIT store then runs `cdSubunitHook` when it is set.
void storeSetting(Settings& settings, Keyword keyword, int32_t value);

}  // namespace pelkor
