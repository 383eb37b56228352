#pragma once
// The files a recording goes into: one WAV or FLAC file for the range, or
// with --split one per track (trackNN.wav / .flac, track00 for audio hidden
// before track 1), each written under a temporary name and put in place when
// it is finished.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/file_system.h"
#include "output/audio_file_writer.h"
#include "output/flac_file_writer.h"
#include "output/output_names.h"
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

class RecordingOutput {
 public:
  // `plannedBytes`: what the recording is meant to hold (the header's length
  // for a single WAV). `facts` may be null (no tags then), and so may
  // `finalTags` (none added at the end).
  RecordingOutput(FileSystem& files, const RunOptions& options, const RipPlan& plan,
                  const DiscFacts* facts, uint8_t firstTrack, int32_t plannedBytes,
                  const FinalTagSource* finalTags);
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
  // Finishes what is open; false when anything failed.
  bool finish();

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

  // Where every file of the recording takes its name from.
  const OutputNames& names() const { return names_; }
  // The files written so far, in order, with where each starts in the stream.
  const std::vector<WrittenFile>& writtenFiles() const;

 private:
  void digestForLog(AudioFileWriter& writer) const;
  std::unique_ptr<AudioFileWriter> makeWriter(const std::vector<std::string>& comments,
                                              uint64_t plannedBytes, bool withCueSheet) const;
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
  std::unique_ptr<AudioFileWriter> single_;
  std::vector<WrittenFile> singleWritten_;  // the one file, once created
  std::unique_ptr<TrackSplitter> splitter_;
  bool singleFinished_ = false;
  bool singleCreateFailed_ = false;
  // A folder that could not be made, and why; empty while none failed.
  std::string failedFolder_;
  std::string folderReason_;
};

}  // namespace pelkor
