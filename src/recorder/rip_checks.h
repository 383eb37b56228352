#pragma once
// The checks of a recording: every track's CRC32 and AccurateRip checksums,
// accumulated while the audio streams past; afterwards the lookup in the
// AccurateRip database, the verdict lines and, for a track that matches only
// shifted, the drive's read offset.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/text_sink.h"
#include "recorder/disc_facts.h"
#include "recorder/recording_output.h"
#include "recorder/rip_plan.h"
#include "verify/accuraterip.h"
#include "verify/checksums.h"

namespace pelkor {

class RipChecks : public FinalTagSource {
 public:
  explicit RipChecks(const RipPlan& plan);

  // The recorded stream's bytes, in order.
  void add(std::span<const uint8_t> bytes);

  // Null for a track the plan does not hold (and for the hidden track).
  const TrackChecksums* checksumsOf(uint8_t trackNumber) const;
  // CRC32 and ACCURATERIPV2 tags of a complete track; empty otherwise.
  std::vector<std::string> finalTags(uint8_t trackNumber) const override;

  struct Entry {
    const PlannedTrack* track;
    TrackChecksums sums;
  };
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
  uint64_t position_ = 0;
};

// Bytes of the recorded stream from `startByte` on, as the files hold them;
// fewer (or none) where the files end or cannot be read again.
using RecordedReader = std::function<std::vector<uint8_t>(uint64_t startByte, uint64_t count)>;

struct VerifyReport {
  AccurateRipLookup lookup;
  std::vector<RecordedTrack> tracks;  // the tracks the recording reached
  std::vector<TrackVerdict> verdicts;
  std::string summary;
  std::optional<int> readOffset;  // samples, when a shifted match tells it
  bool anyNotAccurate = false;
};

// Looks the disc up (`baseUrl` empty: no lookup) and judges every track the
// recording reached; `reader` (may be null) lets a track that is not
// accurate be slid against the database to find the read offset. `stopped`
// (may be empty) true before or during the lookup ends it: every track is
// then not checked (kLookupStopped).
VerifyReport verifyRecording(const RipChecks& checks, const DiscFacts& facts,
                             const std::string& baseUrl, const RecordedReader& reader,
                             const std::function<bool()>& stopped = {});

// The track lines, the summary and the offset advice.
void writeVerifyReport(TextSink& console, const VerifyReport& report);

}  // namespace pelkor
