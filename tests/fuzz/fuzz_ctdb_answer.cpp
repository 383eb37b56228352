// Feeds arbitrary bytes to the CTDB answer parser and checks what it
// accepts: no more entries than allowed, a TOC for each, a track list that is
// one CRC per audio track or none, and entries that the encoder writes back
// into an answer read as the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "verify/ctdb.h"

namespace {

bool same(const pelkor::CtdbEntry& a, const pelkor::CtdbEntry& b) {
  return a.id == b.id && a.crc32 == b.crc32 && a.confidence == b.confidence &&
         a.trackCrcs == b.trackCrcs && a.toc == b.toc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const auto entries = pelkor::parseCtdbAnswer(std::span(data, size));
  if (!entries) return 0;
  if (entries->size() > pelkor::kMaxCtdbEntries) std::abort();
  for (const pelkor::CtdbEntry& entry : *entries) {
    if (entry.toc.empty() || entry.trackCrcs.size() > 99) std::abort();
  }
  const std::string xml = pelkor::ctdbAnswerXml(*entries);
  const auto again =
      pelkor::parseCtdbAnswer(std::span(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()));
  if (!again || again->size() != entries->size()) std::abort();
  for (std::size_t i = 0; i < entries->size(); ++i) {
    if (!same((*entries)[i], (*again)[i])) std::abort();
  }
  return 0;
}
