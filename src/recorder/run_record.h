#pragma once
// What one recording knows, from its preparation to its report: the disc as
// described once, the plan of the recording, the files and the checksums it
// writes, the stream's reports, how the copy loop ended and what the checks
// found. The report, the CUE sheet and the log all read this one record.

#include <cstdint>
#include <optional>
#include <string>

#include "host/file_system.h"
#include "recorder/disc_facts.h"
#include "recorder/options.h"
#include "recorder/recording_output.h"
#include "recorder/resume.h"
#include "recorder/rip_checks.h"
#include "recorder/rip_plan.h"
#include "recorder/stream_start.h"
#include "recorder/test_reads.h"
#include "stream/cd_stream.h"

namespace pelkor {

struct LoopEnd {
  bool midLine = false;        // the progress line has no line end of its own
  int signal = 0;              // the signal that ended it, 0 for none
  bool keyPressed = false;     // a key ended it
  uint64_t recordedBytes = 0;  // what the stream delivered into the files
  // Where the damage stood when a write failed; the stream may have read on.
  std::optional<DamageMark> damageAt;
};

struct RunRecord {
  // The plan covers the stream's range: `leadSectors` before `firstTrack`
  // and `streamBytes` in all. The files hold what the plan holds, or the
  // count `bytesParameter` gives (null: none given).
  // A resumed run (`resumption`) records part of the range: its checks,
  // names, CUE sheet and log cover the whole range, the kept tracks too.
  RunRecord(FileSystem& files, const RunOptions& options, DiscFacts disc, uint8_t firstTrack,
            uint64_t streamBytes, int32_t leadSectors, const std::string* bytesParameter,
            std::optional<Resumption> resumption = std::nullopt);
  // The plan and the files point into the record: it stays where it was made.
  RunRecord(const RunRecord&) = delete;
  RunRecord& operator=(const RunRecord&) = delete;

  const DiscFacts facts;
  const RipPlan plan;
  const int32_t plannedBytes;  // what the copy loop is to deliver
  const std::optional<Resumption> resume;
  const std::optional<RipPlan> wholePlan;  // with `resume`: the whole range
  RipChecks checks;                        // of the whole range
  RecordingOutput output;
  StreamSetup setup;
  StreamRequest request;  // what the stream was asked for, for reading tracks again
  StreamDamage damage;
  LoopEnd loop;
  std::optional<VerifyReport> verify;
  std::optional<TestReads> test;  // --test

  // The range the checks, the sheet and the log describe: the plan, or the
  // whole range of a resumed run.
  const RipPlan& rangePlan() const { return wholePlan ? *wholePlan : plan; }
  // Where the recording starts in that range.
  uint64_t recordedFrom() const;
  // The recording reached its planned end, so the kept tracks after it are in place.
  bool recordingWhole() const { return loop.recordedBytes >= plan.totalBytes; }
  // The range's files in stream order, kept ones too, each with where it
  // starts in the range; and the bytes they hold of it.
  std::vector<WrittenFile> rangeFiles() const;
  uint64_t rangeBytes() const;
};

}  // namespace pelkor
