#pragma once
// The files a recording goes into: one WAV or FLAC file for the range, or
// with --split one per track (trackNN.wav / .flac, track00 for audio hidden
// before track 1), each written under a temporary name and put in place when
// it is finished.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/file_system.h"
#include "output/audio_file_writer.h"
#include "output/encoder_pool.h"
#include "output/flac_file_writer.h"
#include "output/output_names.h"
#include "output/spilled_flac_writer.h"
#include "output/track_splitter.h"
#include "recorder/disc_facts.h"
#include "recorder/options.h"
#include "recorder/rip_plan.h"

namespace pelkor {

// Where the tags known only when a track's audio is complete come from
// (CRC32, ACCURATERIPV2); asked for as each file is finished, so a file that
// holds a track whole carries them.
class FinalTagSource {
 public:
  virtual ~FinalTagSource() = default;
  // "NAME=value" each; empty when the track is not complete.
  virtual std::vector<std::string> finalTags(uint8_t trackNumber) const = 0;
};

// Encoders that a limit on the address space left out.
struct EncoderCut {
  unsigned started = 0;
  unsigned wanted = 0;
};

class RecordingOutput {
 public:
  // `plannedBytes`: what the recording is meant to hold (the header's length
  // for a single WAV). `facts` may be null (no tags then), and so may
  // `finalTags` (none added at the end). `naming`: the names of a range
  // larger than the plan (a resumed run's); nullopt names the plan's own.
  RecordingOutput(FileSystem& files, const RunOptions& options, const RipPlan& plan,
                  const DiscFacts* facts, uint8_t firstTrack, int32_t plannedBytes,
                  const FinalTagSource* finalTags,
                  std::optional<OutputNaming> naming = std::nullopt);
  ~RecordingOutput();
  RecordingOutput(const RecordingOutput&) = delete;
  RecordingOutput& operator=(const RecordingOutput&) = delete;

  // The folders the names lie in first; the single file is created at once,
  // per-track files as their audio comes.
  [[nodiscard]] bool create();
  bool write(std::span<const uint8_t> audio);
  // The pieces in order, as write() of each, in as few system calls as the
  // files allow.
  bool writeGather(std::span<const std::span<const uint8_t>> pieces);
  // WAV files take many pieces at once to advantage; FLAC's encoder gains
  // nothing by it.
  bool gathers() const { return !options_.flacLevel; }
  // Finishes what is open, and waits for the files still being encoded;
  // false when anything failed.
  bool finish();
  // True when a FLAC file takes its audio behind a queue, so that a write's
  // failure may show only some writes later.
  bool takesLater() const { return takesLater_; }
  // Stream bytes the files surely took so far; with takesLater, fewer than
  // were written while the files catch up.
  uint64_t takenBytes() const;
  // Returns once the files took all they were given, or one failed.
  void settle();

  bool failed() const;
  bool failedOnCreate() const;
  const std::string& failedName() const;
  const std::string& reason() const;
  // Where the failed file stays when a file already stood under its name;
  // empty otherwise.
  const std::string& keptAs() const;
  // Once failed: the stream byte the failure came at, the first one a file
  // did not take (or the last one of a file that could not be finished).
  uint64_t failedAt() const;

  // Fewer encoders than wanted, for want of memory; nullopt when none were
  // left out. Known once create() ran.
  const std::optional<EncoderCut>& encodersCut() const { return encodersCut_; }

  // Where every file of the recording takes its name from.
  const OutputNames& names() const { return names_; }
  // The files written so far, in order, with where each starts in the stream.
  const std::vector<WrittenFile>& writtenFiles() const;

 private:
  // A file encoded on the pool; its name and place are noted for the report.
  struct PooledFile {
    std::string name;
    uint64_t startByte = 0;
    std::shared_ptr<PooledFlacOutcome> outcome;
  };
  // The first failure in stream order, once the pool has waited.
  struct Failure {
    std::string name;
    std::string reason;
    std::string keptAs;
    uint64_t at = 0;
    bool onCreate = false;
  };

  FlacOptions flacOptionsOf(const std::vector<std::string>& comments, uint64_t plannedBytes,
                            bool withCueSheet) const;
  void digestForLog(AudioFileWriter& writer) const;
  std::unique_ptr<AudioFileWriter> makeWriter(const std::vector<std::string>& comments,
                                              uint64_t plannedBytes, bool withCueSheet) const;
  void notePooledFailure();
  void collectPooled();
  std::vector<std::string> tagsFor(const PlannedTrack* track) const;
  void addFinalTags(uint8_t trackNumber, AudioFileWriter& writer) const;

  FileSystem& files_;
  const RunOptions& options_;
  const RipPlan& plan_;
  const DiscFacts* facts_;
  int32_t plannedBytes_;
  const FinalTagSource* finalTags_;
  OutputNames names_;
  std::shared_ptr<const FlacPicture> frontCover_;  // one copy for every file
  // Set by an encoder of the pool whose file failed; the recording stops at
  // the next write. Before the pool, which it outlives.
  std::atomic<bool> pooledFailed_{false};
  bool pooledFailureSeen_ = false;
  // FLAC files encoded beside the recording (none for WAV, or with one
  // encoder); before the files, which hand their audio to it.
  std::unique_ptr<EncoderPool> pool_;
  std::optional<EncoderCut> encodersCut_;
  std::vector<PooledFile> pooled_;
  std::optional<Failure> failure_;          // once collected
  std::vector<WrittenFile> pooledWritten_;  // the files as they now are, once collected
  bool collected_ = false;
  std::unique_ptr<AudioFileWriter> single_;
  std::vector<WrittenFile> singleWritten_;  // the one file, once created
  std::unique_ptr<TrackSplitter> splitter_;
  bool takesLater_ = false;
  bool singleFinished_ = false;
  bool singleCreateFailed_ = false;
  // A folder that could not be made, and why; empty while none failed.
  std::string failedFolder_;
  std::string folderReason_;
};

}  // namespace pelkor
