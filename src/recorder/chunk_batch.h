#pragma once
// The copy loop's chunks on their way into the files: the spans of several
// chunks go to the files in one gathered write, and each chunk's progress
// line is shown once the files took its bytes. So a write that fails part-way
// leaves the console, the checksums and the damage report as a write of each
// chunk would have left them. Files that take their audio behind a queue
// may fail some chunks after the one the failure came in: their chunks are
// held (line, damage mark, the checksums after them) until the files took
// them, so a late failure is reported where it came.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "recorder/background_checks.h"
#include "recorder/recording_output.h"
#include "recorder/rip_checks.h"
#include "recorder/run_record.h"
#include "stream/cd_stream.h"

namespace pelkor {

class ChunkBatch {
 public:
  // Chunks are written when about this many bytes are held.
  static constexpr std::size_t kBatchBytes = 1 << 20;

  // `checks` may be null (no checksums asked for).
  ChunkBatch(RecordingOutput& output, RipChecks* checks, TextSink& console);

  // A span of the chunk being taken; it must stay valid until flush().
  void add(std::span<const uint8_t> audio);
  // Ends the chunk: its progress line and the stream's damage after it.
  void endChunk(int32_t bytes, std::string line, const DamageMark& mark);
  // True when the chunks held should be written now: enough of them, or
  // files that take each chunk as it comes.
  bool due() const;

  // Writes what is held, then shows the lines of the chunks the files took
  // whole. False when a write failed: the chunk it failed in is the last the
  // checksums saw, its damage mark goes into `end`, and a signal noted after
  // it is forgotten, since a run that failed there stopped there.
  bool flush(LoopEnd& end);
  // The last flush: it waits until the files took every chunk, so that a
  // failure behind them still counts where it came. False when a write failed.
  bool finish(LoopEnd& end);

 private:
  struct Chunk {
    std::size_t firstPiece;
    std::size_t pieces;
    uint64_t bytes;
    std::string line;
    DamageMark mark;
    RipChecks::Mark checks;  // after the chunk, while it is held
  };
  // A chunk given to files that take it later; `end` is its end in the stream.
  struct Held {
    uint64_t end;
    Chunk chunk;
  };

  std::size_t chunksTakenWhole() const;
  void check(std::size_t chunks);
  bool writeChecked();
  bool flushHeld(LoopEnd& end);
  void showTaken(LoopEnd& end, uint64_t taken);
  void failHeld(LoopEnd& end);
  void release(Chunk& chunk);

  RecordingOutput& output_;
  RipChecks* checks_;
  RipChecks::Mark before_;  // the checks before the batch being written
  TextSink& console_;
  std::vector<std::span<const uint8_t>> pieces_;
  std::vector<Chunk> chunks_;
  std::size_t chunkStart_ = 0;  // the first piece of the chunk being taken
  std::string lines_;           // the progress lines of the chunks written
  uint64_t heldBytes_ = 0;
  uint64_t writtenBytes_ = 0;  // stream bytes the files took before the chunks held
  // Files that take their audio later: the chunks given to them and not yet
  // known taken, in order, and the checksum marks of those gone, for reuse.
  std::deque<Held> held_;
  std::vector<RipChecks::Mark> spareMarks_;
  uint64_t givenBytes_ = 0;  // stream bytes given to the files
  // Sums a batch's checksums while it is written, for files that gather.
  // Last: it waits for its thread, which reads the pieces, before they go
  // (a write that throws ends the batch mid-way).
  std::unique_ptr<BackgroundChecks> background_;
};

}  // namespace pelkor
