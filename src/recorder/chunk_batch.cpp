#include "recorder/chunk_batch.h"

#include <algorithm>
#include <utility>

namespace pelkor {

ChunkBatch::ChunkBatch(RecordingOutput& output, RipChecks* checks, TextSink& console)
    : output_(output), checks_(checks), console_(console) {
  if (checks_ != nullptr && output_.gathers()) {
    background_ = std::make_unique<BackgroundChecks>(*checks_);
  }
}

void ChunkBatch::add(std::span<const uint8_t> audio) {
  // A file that tags itself at its end needs its checksums before its bytes;
  // the others are checked after the write, so a failed one is counted as it
  // failed.
  if (checks_ != nullptr && !output_.gathers()) checks_->add(audio);
  if (audio.empty()) return;
  pieces_.push_back(audio);
  heldBytes_ += audio.size();
}

void ChunkBatch::endChunk(int32_t bytes, std::string line, const DamageMark& mark) {
  chunks_.push_back({chunkStart_,
                     pieces_.size() - chunkStart_,
                     static_cast<uint64_t>(std::max(0, bytes)),
                     std::move(line),
                     mark,
                     {}});
  chunkStart_ = pieces_.size();
  // Files that take the chunk later may fail in it: the checksums then go
  // back to here. (Such files do not gather: the chunk is already summed.)
  if (checks_ != nullptr && output_.takesLater()) {
    Chunk& chunk = chunks_.back();
    if (!spareMarks_.empty()) {
      chunk.checks = std::move(spareMarks_.back());
      spareMarks_.pop_back();
    }
    checks_->markInto(chunk.checks);
  }
}

void ChunkBatch::release(Chunk& chunk) {
  if (checks_ != nullptr) spareMarks_.push_back(std::move(chunk.checks));
}

// The lines of the chunks held that the files took, and their bytes counted.
void ChunkBatch::showTaken(LoopEnd& end, uint64_t taken) {
  lines_.clear();
  while (!held_.empty() && held_.front().end <= taken) {
    Chunk& chunk = held_.front().chunk;
    lines_ += chunk.line;
    end.recordedBytes += chunk.bytes;
    end.midLine = true;
    release(chunk);
    held_.pop_front();
  }
  if (!lines_.empty()) console_.write(lines_);
}

// A failure behind the queue: the chunks before the one it came in count,
// the one it came in is the last the checksums saw, the rest never came.
void ChunkBatch::failHeld(LoopEnd& end) {
  const uint64_t failedAt = output_.failedAt();
  showTaken(end, failedAt);
  if (!held_.empty()) {
    Chunk& failing = held_.front().chunk;
    end.damageAt = failing.mark;
    end.signal = 0;
    if (checks_ != nullptr) checks_->rewind(failing.checks);
  }
  for (Held& held : held_) release(held.chunk);
  held_.clear();
}

bool ChunkBatch::flushHeld(LoopEnd& end) {
  if (!chunks_.empty() && !output_.failed() && !pieces_.empty()) output_.writeGather(pieces_);
  for (Chunk& chunk : chunks_) {
    givenBytes_ += chunk.bytes;
    held_.push_back({givenBytes_, std::move(chunk)});
  }
  pieces_.clear();
  chunks_.clear();
  chunkStart_ = 0;
  heldBytes_ = 0;
  if (output_.failed()) {
    failHeld(end);
    return false;
  }
  showTaken(end, output_.takenBytes());
  return true;
}

bool ChunkBatch::finish(LoopEnd& end) {
  if (!output_.takesLater()) return flush(end);
  flushHeld(end);
  output_.settle();
  return flushHeld(end);
}

bool ChunkBatch::due() const { return !output_.gathers() || heldBytes_ >= kBatchBytes; }

// After a failure: the chunks before the one it came in.
std::size_t ChunkBatch::chunksTakenWhole() const {
  const uint64_t failedAt = output_.failedAt();
  uint64_t end = writtenBytes_;
  std::size_t whole = 0;
  while (whole + 1 < chunks_.size() && end + chunks_[whole].bytes <= failedAt) {
    end += chunks_[whole].bytes;
    ++whole;
  }
  return whole;
}

void ChunkBatch::check(std::size_t chunks) {
  if (checks_ == nullptr || !output_.gathers()) return;
  chunks = std::min(chunks, chunks_.size());
  for (std::size_t i = 0; i < chunks; ++i) {
    for (std::size_t p = 0; p < chunks_[i].pieces; ++p) {
      checks_->add(pieces_[chunks_[i].firstPiece + p]);
    }
  }
}

// The write, and the checksums of the chunks it took and the one it failed
// in: summed meanwhile on their own thread, and after a failure summed again
// from before the batch.
bool ChunkBatch::writeChecked() {
  if (output_.failed()) {
    check(chunksTakenWhole() + 1);
    return false;
  }
  if (!background_) {
    const bool ok = pieces_.empty() || output_.writeGather(pieces_);
    check(ok ? chunks_.size() : chunksTakenWhole() + 1);
    return ok;
  }
  checks_->markInto(before_);
  background_->start(pieces_);
  const bool ok = pieces_.empty() || output_.writeGather(pieces_);
  background_->wait();
  if (!ok) {
    checks_->rewind(before_);
    check(chunksTakenWhole() + 1);
  }
  return ok;
}

bool ChunkBatch::flush(LoopEnd& end) {
  if (output_.takesLater()) return flushHeld(end);
  if (chunks_.empty()) return !output_.failed();
  const bool ok = writeChecked();
  const std::size_t whole = ok ? chunks_.size() : chunksTakenWhole();
  // The batch's lines in one write: the same text in a thirtieth of the calls.
  lines_.clear();
  for (std::size_t i = 0; i < whole; ++i) {
    lines_ += chunks_[i].line;
    end.recordedBytes += chunks_[i].bytes;
    writtenBytes_ += chunks_[i].bytes;
    end.midLine = true;
  }
  if (!lines_.empty()) console_.write(lines_);
  if (!ok) {
    end.damageAt = chunks_[whole].mark;
    end.signal = 0;
  }
  pieces_.clear();
  chunks_.clear();
  chunkStart_ = 0;
  heldBytes_ = 0;
  return ok;
}

}  // namespace pelkor
