#pragma once
// The rip log: a YAML record of one run, for the user and for tools that check
// rips. Top-level keys: pelkor (the run, with the files written), drive (with
// the read offset), settings, disc, tracks, summary, and last sha256: the
// SHA-256 of every byte before that line, which --check-log recomputes.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "discs/disc_source.h"
#include "verify/disc_id.h"

namespace pelkor {

// One AccurateRip entry (pressing) that holds a track.
struct RipLogPressing {
  int pressing = 0;  // 1-based, in the answer's order
  uint32_t checksum = 0;
  int confidence = 0;
  int matches = 0;  // the version the track's sum meets: 1, 2, or 0 for none
};

// What the stream had to do again, or could not do, within one track (by
// where a block's or read's new sectors start), or outside every track logged.
struct RipLogDamage {
  uint32_t inexactBlocks = 0;  // unplaced blocks included, as in the summary
  uint32_t rescuedBlocks = 0;
  uint32_t rescuedReads = 0;
  uint32_t unrescuedReads = 0;
  uint32_t settledStretches = 0;
  uint32_t unsettledBlocks = 0;
  uint32_t unsettledStretches = 0;

  bool operator==(const RipLogDamage&) const = default;
};

struct RipLogTrack {
  uint8_t number = 0;  // 0 for the audio hidden before track 1
  uint32_t crc32 = 0;
  uint32_t accurateRipV1 = 0;
  uint32_t accurateRipV2 = 0;
  std::string result;  // the verdict text, "(incomplete)" for a track cut short

  int32_t startLba = 0;
  int32_t sectors = 0;
  uint64_t samples = 0;  // recorded
  std::optional<int32_t> pregapSectors;
  uint32_t peak = 0;                      // largest sample magnitude, of 32768
  std::optional<uint32_t> testCrc32;      // --test: the read that confirmed the copy, or the first
  std::vector<uint32_t> testReads;        // --test: every test read's CRC32, in order
  std::vector<RipLogPressing> pressings;  // --verify
  std::optional<uint32_t> ctdbCrc;        // --verify, where the recording holds the stretch
  std::string ctdbResult;                 // --verify
  int64_t unreadableSectors = 0;
  // None for a track kept from a log written before tracks had it.
  std::optional<RipLogDamage> damage;
  // The date of the earlier run whose file and values a resumed run kept;
  // empty for a track this run recorded.
  std::string keptFrom;
};

// A file the recording wrote, as it stands on the disk.
struct RipLogFile {
  std::string name;
  uint64_t samples = 0;
  std::string sha256;
};

// Sectors that could not be read and were recorded as silence.
struct RipLogReadError {
  int32_t lba = 0;
  int32_t sectors = 0;
};

struct RipLog {
  std::string program = "pelkor";
  std::string version;
  std::string date;                  // ISO 8601, local time with its offset
  std::vector<std::string> options;  // the command line's switches, as given
  uint8_t firstTrack = 0;            // the range recorded
  uint8_t lastTrack = 0;
  std::string outputFile;

  std::string drivePath;
  std::string driveModel;  // empty when the drive does not say
  bool driveIsImage = true;
  std::string driveVendor;  // a drive's INQUIRY fields, empty for an image
  std::string driveProduct;
  std::string driveRevision;
  int32_t readOffset_samples = 0;
  std::string readOffsetChosen;  // "--offset", "none given"
  std::vector<RipLogFile> files;

  std::vector<std::pair<std::string, std::string>> settings;  // keyword, value

  DiscLayout disc;
  AccurateRipDiscId accurateRipId;
  std::optional<MusicBrainzDiscId> musicBrainz;

  std::vector<RipLogTrack> tracks;

  uint64_t blocksRead = 0;
  uint64_t blocksWithoutExactMatch = 0;
  int64_t largestShift_bytes = 0;
  std::vector<RipLogReadError> readErrors;
  int64_t missingBytes = 0;
  uint32_t unsettledStretches = 0;
  // What the stream did to get the right samples, so that the log shows how
  // hard won they were: failed read requests a retry read whole and those
  // every retry failed, requests given up whole, blocks a re-read matched.
  uint32_t rescuedReads = 0;
  uint32_t unrescuedReads = 0;
  uint32_t requestsGivenUpWhole = 0;
  uint32_t rescuedBlocks = 0;
  // The anchored start: the copies of the first block aligned and how far
  // their landings spread, in bytes (0 copies: not anchored).
  uint32_t startCopies = 0;
  int32_t startSpread_bytes = 0;
  // Stretches of silence after which copies settled the position, blocks
  // they could not place.
  uint32_t settledStretches = 0;
  uint32_t unsettledBlocks = 0;
  // Bytes recorded as silence at the disc's ends, where every read landed
  // too early (before the lead-out) or too late (after the disc's start).
  int64_t earlyEndBytes = 0;
  int64_t lateStartBytes = 0;
  // Turns of the drive's cache that found too few sectors clear of the stream.
  uint32_t shortFills = 0;
  // The counts above that fall in no track of the log: reads past the
  // range's end for its length, or before its start for the read offset.
  RipLogDamage outsideTracks;
  uint32_t unconfirmedTracks = 0;  // --test
  std::string accurateRipSummary;
  std::string ctdbSummary;  // the CTDB line, with --verify
  std::string ctdbToc;
  std::optional<uint32_t> ctdbCrc;
  int exitCode = 0;
};

// The whole log as YAML text, ending in a line end, without its seal.
std::string ripLogYaml(const RipLog& log);

// The log as it is written: the YAML and its seal.
std::string sealedRipLog(const RipLog& log);

}  // namespace pelkor
