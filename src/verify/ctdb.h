#pragma once
// The CUETools database (CTDB): the disc's TOC string, the lookup and its
// XML answer, and the verdicts on a recording.
//
// The database knows a disc by its TOC string: every track's INDEX 01 LBA,
// a data track's with a "-" before it, then the lead-out, joined by ":"
// ("0:15000:-40000:45000"). Its checksums are plain CRC-32s (zlib's) of the
// audio of the disc's run of audio tracks, N samples from the first audio
// track's INDEX 01 on:
//   the disc's CRC:  samples [5880, N - L), L = 5880 + N % 5880: ten sectors
//                    off the start and ten and the odd rest off the end;
//   a track's CRC:   the track from its INDEX 01 to the next one's, the
//                    first track without its first 5880 samples, the last
//                    without its last L.
// A rip whose samples lie shifted still matches: the disc's CRC is looked
// for up to 5879 samples either way, a track's up to 2939 (or at the shift
// its disc matched at).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cd/disc.h"
#include "verify/crc_marks.h"

namespace pelkor {

constexpr int64_t kCtdbStride_samples = 5880;
constexpr int kCtdbDiscShift_samples = 5879;
constexpr int kCtdbTrackShift_samples = 2939;

// "0:15000:-40000:45000"
std::string ctdbTocString(const DiscLayout& disc);

struct CtdbEntry {
  uint32_t id = 0;
  uint32_t crc32 = 0;
  uint32_t confidence = 0;
  std::vector<uint32_t> trackCrcs;  // one per audio track, empty when the answer has none
  std::string toc;                  // the TOC string the entry was submitted with
};

// The most entries an answer may hold; more is no answer.
constexpr std::size_t kMaxCtdbEntries = 1000;

// The entries of an XML answer (<ctdb><entry crc32=".." confidence=".."
// trackcrcs=".." toc=".."/>...</ctdb>); nullopt when it is no such
// document or an entry's numbers are not numbers. An entry without a TOC is
// left out, as is a trackcrcs list that does not hold one CRC per audio
// track of the entry's TOC.
std::optional<std::vector<CtdbEntry>> parseCtdbAnswer(std::span<const uint8_t> answer);

// An answer holding `entries` (tests and tools).
std::string ctdbAnswerXml(const std::vector<CtdbEntry>& entries);

struct CtdbLookup {
  enum class Status { found, notInDatabase, notChecked };
  Status status = Status::notChecked;
  std::vector<CtdbEntry> entries;  // when found: those for this disc's TOC string
  std::string reason;              // when not checked
};

constexpr const char* kDefaultCtdbUrl = "http://db.cuetools.net";
constexpr const char* kUnreadableCtdbAnswer = "unreadable CTDB answer";

struct CtdbFetchOptions {
  std::string baseUrl = kDefaultCtdbUrl;  // "" turns the lookup off
  std::string version;                    // Pelkor's, for the User-Agent
  long timeout_s = 10;
  std::function<bool()> stopped{};  // true ends the lookup at once
};

// GETs baseUrl + "/lookup2.php?version=3&ctdb=1&fuzzy=0&metadata=none&toc="
// + the TOC string. A 404, or an answer without entries for this TOC, is "not
// in database"; no answer, or one that cannot be parsed, is "not checked";
// one that `stopped` ended is not checked with kLookupStopped.
CtdbLookup fetchCtdb(const std::string& tocString, const CtdbFetchOptions& options);
std::string ctdbLookupPath(const std::string& tocString);

// Where the database's stretches lie in a recorded stream, in samples from
// the stream's start (a track that was not recorded lies outside it).
struct CtdbSpan {
  int64_t from = 0;
  int64_t to = 0;
};
struct CtdbLayout {
  CtdbSpan disc;
  std::vector<CtdbSpan> tracks;  // the disc's audio tracks in order
};

// From each audio track's INDEX 01 and the end of the audio, as stream
// positions; nullopt when the audio is shorter than the database can check
// (three strides).
std::optional<CtdbLayout> ctdbLayout(std::span<const int64_t> trackStarts, int64_t audioEnd);

// The positions a CrcMarks must keep values around, and how far.
std::vector<int64_t> ctdbMarks(const CtdbLayout& layout);
constexpr uint32_t kCtdbMarkReach_samples = kCtdbDiscShift_samples;

struct CtdbVerdict {
  enum class Kind { accurate, notAccurate, notInDatabase, notChecked, incomplete };
  Kind kind = Kind::notChecked;
  uint64_t confidence = 0;           // of the entries that match
  uint64_t total = 0;                // of every entry for this TOC
  std::string reason;                // not checked
  std::optional<int> shift_samples;  // where the match was found, when it was
  std::optional<uint32_t> crc;       // the recording's CRC, when it holds the stretch

  // "accurate (confidence N of M)", "not accurate", "not in database",
  // "not checked: <reason>", "(incomplete)"
  std::string text() const;
};

struct CtdbReport {
  CtdbVerdict disc;
  std::vector<CtdbVerdict> tracks;  // the disc's audio tracks in order
  std::string tocString;

  // "CTDB: accurate (confidence 5 of 7)" ...
  std::string line() const;
};

// The verdicts on the recording `crcs` was fed. The disc's verdict comes from
// the whole-disc CRC when the recording holds all the audio, else from the
// tracks it holds whole: accurate when each of them is, with the least of
// their confidences.
CtdbReport judgeCtdb(const CtdbLookup& lookup, const std::optional<CtdbLayout>& layout,
                     const CrcMarks& crcs);

}  // namespace pelkor
