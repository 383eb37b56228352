#include "settings/settings.h"

#include <algorithm>

namespace pelkor {
namespace {

template <typename Field>
void limit(Field& field, int32_t value, int32_t lo, int32_t hi) {
  field = static_cast<Field>(std::clamp(value, lo, hi));
}

// The current value becomes the first alternative; the last one drops off.
template <typename Field, std::size_t N>
void push(Field& current, std::array<Field, N>& alternatives, int32_t value) {
  std::move_backward(alternatives.begin(), alternatives.end() - 1, alternatives.end());
  alternatives[0] = current;
  current = static_cast<Field>(static_cast<uint32_t>(value));  // low bits only, no limit
}

}  // namespace

void storeSetting(Settings& s, Keyword keyword, int32_t value) {
  switch (keyword) {
    case Keyword::PORT: push(s.PORT, s.portAlternatives, value); break;
    case Keyword::IRQ: push(s.IRQ, s.irqAlternatives, value); break;
    case Keyword::DATALOOPCHECK: limit(s.DATALOOPCHECK, value, 0, 255); break;
    case Keyword::PHASE: limit(s.PHASE, value, 0, 255); break;
    case Keyword::TIMEDIFFERENCECHECK: s.TIMEDIFFERENCECHECK = value; break;
    case Keyword::CDSUBUNIT:
      limit(s.CDSUBUNIT, value, 0, 255);
      if (s.cdSubunitHook) s.cdSubunitHook();
      break;
    case Keyword::POSERRORPROTECTION: limit(s.POSERRORPROTECTION, value, 0, 65535); break;
    case Keyword::POSERRORTESTDEPTH: limit(s.POSERRORTESTDEPTH, value, 0, 65535); break;
    case Keyword::CCM: limit(s.CCM, value, 0, 65535); break;
    case Keyword::ACTONCDREADERROR: limit(s.ACTONCDREADERROR, value, 0, 65535); break;
    case Keyword::MASTERVOLUME: limit(s.MASTERVOLUME, value, 0, 15); break;
    case Keyword::DISABLESMARTDRV: limit(s.DISABLESMARTDRV, value, -32768, 32767); break;
    case Keyword::DIRECTDRIVERCALL: limit(s.DIRECTDRIVERCALL, value, -32768, 32767); break;
    case Keyword::BEARABLEERRORLEVEL: limit(s.BEARABLEERRORLEVEL, value, -32768, 32767); break;
    case Keyword::RECORDBUFFER: s.RECORDBUFFER = value; break;
    case Keyword::FASTSTARTBUFFER: s.FASTSTARTBUFFER = value; break;
    case Keyword::PLAYBUFFER: s.PLAYBUFFER = value; break;
    case Keyword::USEDIGPAK: limit(s.USEDIGPAK, value, 0, 255); break;
    case Keyword::USESBMIXER: limit(s.USESBMIXER, value, 0, 255); break;
    case Keyword::LOADDIGPAK: limit(s.LOADDIGPAK, value, 0, 255); break;
    case Keyword::VERIFYDMACYCLING: limit(s.VERIFYDMACYCLING, value, 0, 255); break;
    case Keyword::USEPOSTPENDINGTECH: limit(s.USEPOSTPENDINGTECH, value, 0, 255); break;
    case Keyword::HOOKSOUNDIRQ: limit(s.HOOKSOUNDIRQ, value, 0, 255); break;
  }
}

}  // namespace pelkor
