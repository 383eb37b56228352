#pragma once
// What the run knows of the disc beyond the driver's table of contents: the
// layout with pregaps, sessions, ISRCs, the catalogue number and CD-Text when
// the source behind the drive tells them, and the disc's identities.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "cdrom/cd_device.h"
#include "discs/disc_source.h"
#include "host/text_sink.h"
#include "metadata/album.h"
#include "metadata/cover_art.h"
#include "stream/sector_reader.h"
#include "verify/disc_id.h"

namespace pelkor {

// The source behind a subunit, or null when there is none to ask (a test's
// scripted drive).
using DiscLookup = std::function<DiscSource*(uint8_t subunit)>;

struct DiscFacts {
  DiscLayout layout;
  std::string driveName;   // the image path or device, empty when unknown
  std::string driveModel;  // vendor, model and revision of a real drive
  DriveIdentity drive;     // the same, each on its own
  AccurateRipDiscId accurateRip;
  std::optional<MusicBrainzDiscId> musicBrainz;
  uint32_t freedb = 0;
  // The MusicBrainz release chosen for the rip; only with --metadata, and
  // only when the service knew the disc.
  std::optional<Album> album;
  // The release's front cover, with --cover when the archive had one.
  std::optional<CoverImage> cover;
};

// The layout as the driver's table of contents gives it (track starts, audio
// or data, the lead-out); nullopt when the table is not valid. Call after
// readToc(); asks the drive nothing.
std::optional<DiscLayout> layoutFromToc(const CdDevice& device);

// The source's own layout when it has one with the same tracks as the
// table of contents, else the table's; with `identifiers`, also the ISRCs
// and the catalogue number (a drive searches its sub-channel for them, so
// only what shows or writes them asks). Asks the driver nothing: call after
// readToc().
std::optional<DiscFacts> discFactsOf(const CdDevice& device, const DiscLookup& lookup,
                                     uint8_t subunit, bool identifiers);

// The sectors before track 1's INDEX 01 when they hold audio (a sample that
// is not silence), read through `reader` a block at a time into `block`
// (kBlockBytes, where the reader can read into it); 0 otherwise.
int32_t hiddenAudioSectors(const DiscLayout& disc, SectorReader& reader, std::span<uint8_t> block);

// The table of contents, then the three identity lines (and the MusicBrainz
// submission URL).
void writeDiscInfo(TextSink& console, const DiscFacts& facts);

}  // namespace pelkor
