#pragma once
// The identities by which the online databases know a disc, computed from its
// table of contents. Each database treats data tracks its own way:
//   AccurateRip: audio tracks only (numbered 1.. in disc order), the disc's
//                own lead-out (past any data track);
//   FreeDB:      every track, the disc's own lead-out;
//   MusicBrainz: every track up to the last audio track; when data tracks
//                follow it, the lead-out is the first of them minus 11400
//                sectors (libdiscid's rule for Enhanced CDs).

#include <cstdint>
#include <optional>
#include <string>

#include "cd/disc.h"

namespace pelkor {

struct AccurateRipDiscId {
  int trackCount = 0;  // audio tracks
  uint32_t id1 = 0;
  uint32_t id2 = 0;
  uint32_t freedbId = 0;

  // "nnn-aaaaaaaa-bbbbbbbb-ffffffff"
  std::string text() const;
  // "a/b/c/dBAR-nnn-aaaaaaaa-bbbbbbbb-ffffffff.bin", a b c the last three hex
  // digits of id1, last first.
  std::string databasePath() const;
};

uint32_t freedbDiscId(const DiscLayout& disc);
AccurateRipDiscId accurateRipDiscId(const DiscLayout& disc);

struct MusicBrainzDiscId {
  std::string id;             // 28 characters
  std::string submissionUrl;  // where a user attaches the disc to a release
};

// nullopt when the disc has no audio track or libdiscid refuses the TOC.
std::optional<MusicBrainzDiscId> musicBrainzDiscId(const DiscLayout& disc);

// Eight lower-case hexadecimal digits.
std::string hex8(uint32_t value);

}  // namespace pelkor
