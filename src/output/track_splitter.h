#pragma once
// Splits the recorded stream into one file per track: each file is opened
// when its first byte arrives and finished at its track's end, so a stop
// finishes the file in progress and no later file exists.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "output/audio_file_writer.h"
#include "output/output_names.h"

namespace pelkor {

struct SplitSpan {
  // 0 for the hidden audio before track 1's INDEX 01 (a file of its own).
  uint8_t trackNumber = 1;
  // Where the file starts in the stream: its track's INDEX 01, so a pregap
  // (INDEX 00) travels with the file before it.
  uint64_t startByte = 0;
};

struct SplitPlan {
  std::vector<SplitSpan> spans;  // in stream order; the first starts at byte 0
  uint64_t endByte = 0;          // the planned end of the stream
};

class TrackSplitter {
 public:
  // Makes the writer for one span; `plannedBytes` is its share of the plan.
  using WriterFactory =
      std::function<std::unique_ptr<AudioFileWriter>(const SplitSpan& span, uint64_t plannedBytes)>;
  // Runs just before a file is finished (also a shortened one): the place to
  // set tags known only when its audio is complete.
  using BeforeFinish = std::function<void(const SplitSpan& span, AudioFileWriter& writer)>;

  // Each file takes its name from `names`.
  TrackSplitter(SplitPlan plan, OutputNames names, WriterFactory makeWriter,
                BeforeFinish beforeFinish = nullptr);
  ~TrackSplitter();  // a file still open is finished; the result is not reported
  TrackSplitter(const TrackSplitter&) = delete;
  TrackSplitter& operator=(const TrackSplitter&) = delete;

  // Stream bytes in order, chunks of any size. Bytes past the planned end go
  // to the last file. False once a file failed; nothing more is written then.
  bool write(std::span<const uint8_t> bytes);
  // The pieces in order, as write() of each; a file's share goes to its
  // writer in one call.
  bool writeGather(std::span<const std::span<const uint8_t>> pieces);
  // Finishes the file in progress (a stop, or the end). False when it or an
  // earlier file failed.
  bool finish();
  // Stream bytes the files surely took: with writers that take their audio
  // later, fewer than were written while the open file catches up.
  uint64_t takenBytes() const;
  // Returns once the open file took all it was given, or failed (and then
  // the splitter fails as a write would); false when anything failed.
  bool settle();

  bool failed() const { return failed_; }
  // True when the failure was the create of `failedName`.
  bool failedOnCreate() const { return failedOnCreate_; }
  const std::string& reason() const { return reason_; }
  const std::string& failedName() const { return failedName_; }
  // Where the failed file stays when a file already stood under its name;
  // empty otherwise.
  const std::string& keptAs() const { return keptAs_; }
  // Once failed: the stream byte the failure came at, the first one a file
  // did not take, or the last one of a file that could not be finished.
  uint64_t failedAt() const { return failedAt_; }
  // The files finished so far, in order (a failed one included: it holds audio).
  const std::vector<WrittenFile>& finishedFiles() const { return finishedFiles_; }

 private:
  bool openNext();
  void failCurrent();
  bool finishCurrent();
  bool writeRun();
  uint64_t spanEnd(std::size_t index) const;

  SplitPlan plan_;
  OutputNames names_;
  WriterFactory makeWriter_;
  BeforeFinish beforeFinish_;
  std::unique_ptr<AudioFileWriter> writer_;
  std::size_t next_ = 0;     // the span the next file is for
  std::size_t current_ = 0;  // the span of `writer_`
  uint64_t position_ = 0;    // stream bytes taken so far
  uint64_t fileStart_ = 0;   // where the open file starts in the stream
  bool stopped_ = false;
  bool failed_ = false;
  bool failedOnCreate_ = false;
  uint64_t failedAt_ = 0;
  std::vector<std::span<const uint8_t>> run_;  // pieces for the open file
  uint64_t runBytes_ = 0;
  std::string reason_;
  std::string failedName_;
  std::string keptAs_;
  std::string currentName_;
  std::vector<WrittenFile> finishedFiles_;
};

}  // namespace pelkor
