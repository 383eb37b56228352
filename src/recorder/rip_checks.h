#pragma once
// The checks of a recording: every track's CRC32 and AccurateRip checksums
// (and, for the CTDB, the CRCs near its stretches' ends), accumulated while
// the audio streams past; afterwards the lookups in the AccurateRip database
// and the CTDB, the verdict lines and, for a track that matches only
// shifted, the drive's read offset.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/environment.h"
#include "host/text_sink.h"
#include "recorder/disc_facts.h"
#include "recorder/recording_output.h"
#include "recorder/rip_plan.h"
#include "verify/accuraterip.h"
#include "verify/checksums.h"
#include "verify/crc_marks.h"
#include "verify/ctdb.h"
#include "verify/peak_level.h"

namespace pelkor {

class RipChecks : public FinalTagSource {
 public:
  // With `ctdbDisc` (the disc the plan was made of), also what the CTDB
  // checks need.
  explicit RipChecks(const RipPlan& plan, const DiscLayout* ctdbDisc = nullptr);

  // The recorded stream's bytes, in order.
  void add(std::span<const uint8_t> bytes);

  struct Entry {
    const PlannedTrack* track;
    TrackChecksums sums;
    PeakLevel peak;
  };
  // What add() changes, kept so that bytes summed ahead of their write can
  // be taken back when the write fails.
  struct Mark {
    std::vector<Entry> entries;
    std::optional<Entry> hidden;
    uint64_t position = 0;
    std::optional<CrcMarks::Mark> ctdb;
  };
  // Into `mark`, reusing its room.
  void markInto(Mark& mark) const;
  // Back to `mark`, as if nothing had been added since.
  void rewind(const Mark& mark);

  // Null for a track the plan does not hold (and for the hidden track).
  const TrackChecksums* checksumsOf(uint8_t trackNumber) const;
  // CRC32 and ACCURATERIPV2 tags of a complete track; empty otherwise.
  std::vector<std::string> finalTags(uint8_t trackNumber) const override;

  // The numbered tracks; the audio hidden before track 1 apart, which no
  // database knows.
  const std::vector<Entry>& entries() const { return entries_; }
  const std::optional<Entry>& hidden() const { return hidden_; }

  // The CTDB's stretches in the stream (nullopt when its checks do not run
  // or cannot, the audio being too short), the CRCs kept for them, and the
  // numbers of the disc's audio tracks the stretches stand for.
  const std::optional<CtdbLayout>& ctdbLayout() const { return ctdbLayout_; }
  const CrcMarks* ctdbCrcs() const { return ctdbCrcs_ ? &*ctdbCrcs_ : nullptr; }
  const std::vector<uint8_t>& ctdbTrackNumbers() const { return ctdbNumbers_; }

 private:
  void watchCtdb(const RipPlan& plan, const DiscLayout& disc);

  void feed(Entry& entry, std::span<const uint8_t> bytes, uint64_t begin);

  std::vector<Entry> entries_;
  std::optional<Entry> hidden_;
  uint64_t position_ = 0;
  std::optional<CtdbLayout> ctdbLayout_;
  std::optional<CrcMarks> ctdbCrcs_;
  std::vector<uint8_t> ctdbNumbers_;
};

// Bytes of the recorded stream from `startByte` on, as the files hold them;
// fewer (or none) where the files end or cannot be read again.
using RecordedReader = std::function<std::vector<uint8_t>(uint64_t startByte, uint64_t count)>;

// Bytes of the stream beyond the recording's ends, read from the disc:
// `count` from `startByte` on (below 0: before the recording's start),
// silence where the disc holds no audio. `known` are recorded bytes at
// `knownByte` beside them, by which a read that lands off target is put
// where it belongs. Empty when they cannot be read.
using DiscAudioReader = std::function<std::vector<uint8_t>(
    int64_t startByte, uint64_t count, int64_t knownByte, std::span<const uint8_t> known)>;

struct VerifyReport {
  AccurateRipLookup lookup;
  std::vector<RecordedTrack> tracks;  // the tracks the recording reached
  std::vector<TrackVerdict> verdicts;
  std::string summary;
  std::optional<int> readOffset;  // samples, when a shifted match tells it
  bool anyNotAccurate = false;    // AccurateRip: a complete track is not accurate
  CtdbReport ctdb;
  std::vector<uint8_t> ctdbTrackNumbers;          // of ctdb.tracks, in order
  std::vector<std::optional<uint32_t>> testCrcs;  // --test: of each of `tracks`

  // AccurateRip holds every track recorded accurate.
  bool accurateRipAccurate() const;
  // Neither database calls the rip accurate, and one calls it not accurate.
  bool notAccurate() const;
  // The CTDB's verdict on a track; null for one it did not judge.
  const CtdbVerdict* ctdbVerdictOf(uint8_t trackNumber) const;
};

// Where the lookups go; an empty address turns that lookup off.
struct VerifyUrls {
  std::string accurateRip;
  std::string ctdb;
};

// PELKOR_ACCURATERIP_URL and PELKOR_CTDB_URL; the public services where unset.
VerifyUrls verifyUrlsOf(const Environment& environment);

// Looks the disc up in both databases and judges every track the recording
// reached; `reader` (may be null) lets a track that is not accurate be slid
// against the AccurateRip database to find the read offset, and `around`
// (may be null: silence) gives the samples the slide needs beyond the
// recording's ends. `stopped` (may be empty) true before or during a lookup
// ends it: what it had to check is then not checked (kLookupStopped).
VerifyReport verifyRecording(const RipChecks& checks, const DiscFacts& facts,
                             const VerifyUrls& urls, const RecordedReader& reader,
                             const std::function<bool()>& stopped = {},
                             const DiscAudioReader& around = {});

// The track lines, the AccurateRip summary, the CTDB line and the offset advice.
void writeVerifyReport(TextSink& console, const VerifyReport& report);

}  // namespace pelkor
