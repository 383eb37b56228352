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

#include "discs/disc_source.h"

namespace pelkor {

// Sectors between the end of a session's last track and the first track of
// the next session (lead-out, lead-in and the 2-second pregap).
constexpr int32_t kSecondSessionGap_sectors = 11400;
constexpr int32_t kLaterSessionGap_sectors = 6900;
constexpr int32_t kLeadIn_sectors = 150;

// The LBA one past the last audio sector. A track in a later session than the
// last audio track starts after a session gap, so the audio ends that gap
// before it; a data track in the same session ends the audio at its start.
// Without a following track the audio ends at the lead-out. A disc without
// audio tracks gives the lead-out.
int32_t audioEndLba(const DiscLayout& disc);

// The number of sectors of `track` that are audio to record: up to the next
// track, the audio end for the last audio track. 0 for a data track or a
// number that is not on the disc.
int32_t trackLength_sectors(const DiscLayout& disc, uint8_t trackNumber);

int audioTrackCount(const DiscLayout& disc);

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
