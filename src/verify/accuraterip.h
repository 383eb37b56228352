#pragma once
// The AccurateRip database: its answer for a disc, the lookup over HTTP, and
// the verdict for each recorded track.
//
// An answer holds one entry per pressing group, one after another. An entry
// is a 13-byte header (track count, id1, id2, FreeDB id; 32-bit little-endian)
// and per track 9 bytes: confidence, checksum, checksum of the track's frame
// 450 (both 32-bit little-endian). The checksum is v1 or v2, whichever the
// submitters computed. Tracks are counted in disc order, a leading data track
// included, so entry index i belongs to the disc's (i+1)-th track.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "verify/disc_id.h"

namespace pelkor {

struct AccurateRipTrackEntry {
  uint8_t confidence = 0;
  uint32_t checksum = 0;
  uint32_t frame450Checksum = 0;
};

struct AccurateRipEntry {
  uint32_t id1 = 0;
  uint32_t id2 = 0;
  uint32_t freedbId = 0;
  std::vector<AccurateRipTrackEntry> tracks;
};

constexpr std::size_t kEntryHeaderBytes = 13;
constexpr std::size_t kEntryTrackBytes = 9;

// Every entry of an answer; nullopt when the bytes are not a whole number of
// entries, or an entry is not for `disc` (its track count or IDs differ).
std::optional<std::vector<AccurateRipEntry>> parseAccurateRipAnswer(std::span<const uint8_t> answer,
                                                                    const AccurateRipDiscId& disc);

// The bytes of an answer, the inverse of the parser (tests and tools).
std::vector<uint8_t> encodeAccurateRipAnswer(const std::vector<AccurateRipEntry>& entries);

// What the lookup for the whole disc came to.
struct AccurateRipLookup {
  enum class Status { found, notInDatabase, notChecked };
  Status status = Status::notChecked;
  std::vector<AccurateRipEntry> entries;  // when found
  std::string reason;                     // when not checked: "lookup off", ...
};

constexpr const char* kDefaultAccurateRipUrl = "http://www.accuraterip.com/accuraterip";
constexpr const char* kUnreadableAnswer = "unreadable AccurateRip answer";

struct AccurateRipFetchOptions {
  std::string baseUrl = kDefaultAccurateRipUrl;  // "" turns the lookup off
  std::string version;                           // Pelkor's, for the User-Agent
  long timeout_s = 10;                           // connect and whole transfer
  std::function<bool()> stopped{};               // true ends the lookup at once
};

constexpr const char* kLookupStopped = "lookup stopped";

// Looks `disc` up at baseUrl + "/" + its database path. HTTP 404 is "not in
// database"; any failure to get an answer, or an answer that cannot be
// parsed, is "not checked" with a short reason; one that `stopped` ended,
// or that it forbade before it began, is kLookupStopped. Proxies come from the
// environment as libcurl takes them.
AccurateRipLookup fetchAccurateRip(const AccurateRipDiscId& disc,
                                   const AccurateRipFetchOptions& options);

// The verdict for one track.
struct TrackVerdict {
  enum class Kind { accurate, notAccurate, notInDatabase, notChecked, incomplete };
  Kind kind = Kind::notChecked;
  int confidence = 0;      // accurate: of the matching entry
  int version = 0;         // accurate: 1 or 2
  int entries = 0;         // not accurate: entries that hold this track
  int bestConfidence = 0;  // not accurate: highest confidence among them
  std::string reason;      // not checked

  // "accurate (confidence 5, v2)", "not accurate (database: 2 entries, best
  // confidence 7)", "not in database", "not checked: <reason>", "(incomplete)"
  std::string text() const;
};

struct RecordedTrack {
  uint8_t number = 0;
  int discPosition = 0;  // 0 for the disc's first track, data tracks counted
  bool complete = false;
  uint32_t crc32 = 0;
  uint32_t arV1 = 0;
  uint32_t arV2 = 0;
};

// Compares one track's checksums with every entry: the match with the highest
// confidence wins (v2 over v1 when equal).
TrackVerdict verdictFor(const RecordedTrack& track, const AccurateRipLookup& lookup);

// "Track NN  CRC32 XXXXXXXX  AccurateRip v1 XXXXXXXX v2 XXXXXXXX  <verdict>";
// with a test read's CRC32, "Track NN  Test CRC XXXXXXXX  Copy CRC XXXXXXXX  ...".
std::string trackLine(const RecordedTrack& track, const TrackVerdict& verdict,
                      std::optional<uint32_t> testCrc32 = std::nullopt);

// One line over all tracks, e.g. "AccurateRip: 3 of 3 tracks accurate." or
// "AccurateRip: 2 of 3 tracks accurate, 1 not accurate." or
// "AccurateRip: disc not in database." or "AccurateRip: not checked (lookup off)."
std::string accurateRipSummary(const std::vector<TrackVerdict>& verdicts,
                               const AccurateRipLookup& lookup);

// Every entry (pressing) that holds the track, in the answer's order (1 the
// first), with the version of the track's sums its checksum meets (0: none).
struct PressingCheck {
  int pressing = 0;
  AccurateRipTrackEntry entry;
  int version = 0;
};
std::vector<PressingCheck> pressingChecks(const RecordedTrack& track,
                                          const AccurateRipLookup& lookup);

// The checksums that the database holds for the track at `discPosition`, one
// per entry that has it (confidence above 0).
std::vector<AccurateRipTrackEntry> databaseChecksums(const AccurateRipLookup& lookup,
                                                     int discPosition);

}  // namespace pelkor
