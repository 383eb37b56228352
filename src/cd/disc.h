#pragma once
// The one description of a disc: its tracks (audio or data, INDEX 01, pregap,
// session, flags, ISRC, CD-Text), its lead-out, catalogue number and CD-Text.
// Addresses are LBAs (HSG sectors, 0 = 00:02:00). Every plan, identity, tag
// and sheet is derived from it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelkor {

// What lies between sessions on every disc: the lead-out of the first session
// (later ones are shorter), the next session's lead-in, and the 2-second
// pregap of its first track.
inline constexpr int32_t kFirstLeadOut_sectors = 6750;  // 01:30:00
inline constexpr int32_t kLaterLeadOut_sectors = 2250;  // 00:30:00
inline constexpr int32_t kLeadIn_sectors = 4500;        // 01:00:00
inline constexpr int32_t kSessionPregap_sectors = 150;  // 00:02:00

// Sectors between the end of a session's last track and the first track of
// the next session (lead-out, lead-in and the 2-second pregap).
inline constexpr int32_t kSecondSessionGap_sectors =
    kFirstLeadOut_sectors + kLeadIn_sectors + kSessionPregap_sectors;  // 11400
inline constexpr int32_t kLaterSessionGap_sectors =
    kLaterLeadOut_sectors + kLeadIn_sectors + kSessionPregap_sectors;  // 6900

// The last lead-out a Red Book address can name: 99:59:74, lead-in included.
inline constexpr int32_t kLastLeadOutLba = (99 * 60 + 59) * 75 + 74 - 150;

// The sub-channel flags of a track (its control nibble).
// The sub-channel flags of a track (its control nibble).
struct TrackFlags {
  bool preEmphasis = false;    // PRE
  bool copyPermitted = false;  // DCP
  bool fourChannel = false;    // 4CH
};

struct TrackInfo {
  uint8_t number = 0;    // 1 to 99
  int32_t startLba = 0;  // INDEX 01
  bool isAudio = true;
  // INDEX 00 where the source knows it; the pregap is [pregapLba, startLba).
  std::optional<int32_t> pregapLba;
  uint8_t session = 1;  // 1 on single-session discs
  TrackFlags flags;
  std::string isrc;       // empty when unknown
  std::string title;      // CD-Text, empty when unknown
  std::string performer;  // CD-Text, empty when unknown
};

struct DiscLayout {
  uint8_t firstTrack = 0;
  uint8_t lastTrack = 0;
  std::vector<TrackInfo> tracks;  // firstTrack to lastTrack, in order
  int32_t leadOutLba = 0;
  std::string catalog;    // media catalogue number (13 digits), empty when unknown
  std::string title;      // CD-Text album title
  std::string performer;  // CD-Text album performer
};

// The disc's entry for `number`, or null.
const TrackInfo* trackOf(const DiscLayout& disc, uint8_t number);

// The last audio track in disc order, or null on a disc without audio.
const TrackInfo* lastAudioTrack(const DiscLayout& disc);

// The LBA one past the last audio sector. A track in a later session than the
// last audio track starts after a session gap, so the audio ends that gap
// before it (before its pregap, where the disc tells INDEX 00); a data track
// in the same session ends the audio where its pregap begins, or at its start.
// Without a following track the audio ends at the lead-out. A disc without
// audio tracks gives the lead-out.
int32_t audioEndLba(const DiscLayout& disc);

// The number of sectors of `track` that are audio to record: up to the next
// track, the audio end for the last audio track. 0 for a data track or a
// number that is not on the disc.
int32_t trackLength_sectors(const DiscLayout& disc, uint8_t trackNumber);

int audioTrackCount(const DiscLayout& disc);

// Whether the disc fits a CD's addressing: its lead-out at 99:59:74 or
// before. Every byte count of such a disc fits 31 bits.
bool fitsCdAddressing(const DiscLayout& disc);

// Sectors of audio before track 1's INDEX 01 that a `--split` rip gives a file
// of its own: 0 unless track 1 starts after the disc's start.
int32_t hiddenTrackSectors(const DiscLayout& disc);

}  // namespace pelkor
