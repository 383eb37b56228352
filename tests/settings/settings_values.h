#pragma once
// Reading any setting by keyword, so tables of cases can name the field.
// Spelled out apart from the keyword table, so a row that names the wrong
// field is caught.

#include <cstdint>
#include <vector>

#include "settings/settings.h"

namespace pelkor::testing {

inline int64_t fieldValue(const Settings& s, Keyword k) {
  switch (k) {
    case Keyword::IRQ: return s.IRQ;
    case Keyword::PORT: return s.PORT;
    case Keyword::PHASE: return s.PHASE;
    case Keyword::TIMEDIFFERENCECHECK: return s.TIMEDIFFERENCECHECK;
    case Keyword::DATALOOPCHECK: return s.DATALOOPCHECK;
    case Keyword::CDSUBUNIT: return s.CDSUBUNIT;
    case Keyword::POSERRORPROTECTION: return s.POSERRORPROTECTION;
    case Keyword::POSERRORTESTDEPTH: return s.POSERRORTESTDEPTH;
    case Keyword::CCM: return s.CCM;
    case Keyword::ACTONCDREADERROR: return s.ACTONCDREADERROR;
    case Keyword::MASTERVOLUME: return s.MASTERVOLUME;
    case Keyword::DISABLESMARTDRV: return s.DISABLESMARTDRV;
    case Keyword::DIRECTDRIVERCALL: return s.DIRECTDRIVERCALL;
    case Keyword::BEARABLEERRORLEVEL: return s.BEARABLEERRORLEVEL;
    case Keyword::RECORDBUFFER: return s.RECORDBUFFER;
    case Keyword::FASTSTARTBUFFER: return s.FASTSTARTBUFFER;
    case Keyword::PLAYBUFFER: return s.PLAYBUFFER;
    case Keyword::USEDIGPAK: return s.USEDIGPAK;
    case Keyword::USESBMIXER: return s.USESBMIXER;
    case Keyword::LOADDIGPAK: return s.LOADDIGPAK;
    case Keyword::VERIFYDMACYCLING: return s.VERIFYDMACYCLING;
    case Keyword::USEPOSTPENDINGTECH: return s.USEPOSTPENDINGTECH;
    case Keyword::HOOKSOUNDIRQ: return s.HOOKSOUNDIRQ;
  }
  return -1;
}

// Every stored value, the PORT and IRQ alternatives included, in one list.
inline std::vector<int64_t> allValues(const Settings& s) {
  std::vector<int64_t> values;
  for (std::size_t i = 0; i < kKeywordCount; ++i) {
    values.push_back(fieldValue(s, static_cast<Keyword>(i)));
  }
  values.insert(values.end(), s.portAlternatives.begin(), s.portAlternatives.end());
  values.insert(values.end(), s.irqAlternatives.begin(), s.irqAlternatives.end());
  return values;
}

}  // namespace pelkor::testing
