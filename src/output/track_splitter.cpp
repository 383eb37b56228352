#include "output/track_splitter.h"

#include <algorithm>
#include <cassert>

namespace pelkor {

TrackSplitter::TrackSplitter(SplitPlan plan, OutputNames names, WriterFactory makeWriter,
                             BeforeFinish beforeFinish)
    : plan_(std::move(plan)),
      names_(std::move(names)),
      makeWriter_(std::move(makeWriter)),
      beforeFinish_(std::move(beforeFinish)) {
  assert(plan_.spans.empty() || plan_.spans.front().startByte == 0);
  assert(std::is_sorted(
      plan_.spans.begin(), plan_.spans.end(),
      [](const SplitSpan& a, const SplitSpan& b) { return a.startByte < b.startByte; }));
}

TrackSplitter::~TrackSplitter() {
  if (writer_) writer_->finish();
}

uint64_t TrackSplitter::spanEnd(std::size_t index) const {
  return index + 1 < plan_.spans.size() ? plan_.spans[index + 1].startByte : UINT64_MAX;
}

bool TrackSplitter::openNext() {
  current_ = next_++;
  const SplitSpan& span = plan_.spans[current_];
  const uint64_t end = current_ + 1 < plan_.spans.size() ? plan_.spans[current_ + 1].startByte
                                                         : std::max(plan_.endByte, span.startByte);
  currentName_ = names_.trackFile(span.trackNumber);
  fileStart_ = position_;
  writer_ = makeWriter_(span, end - span.startByte);
  if (!writer_ || !writer_->create(currentName_)) {
    failed_ = true;
    failedAt_ = position_;
    failedOnCreate_ = true;
    failedName_ = currentName_;
    reason_ = writer_ ? writer_->reason() : "cannot create the file";
    writer_.reset();
    return false;
  }
  return true;
}

bool TrackSplitter::finishCurrent() {
  if (!writer_) return true;
  if (beforeFinish_) beforeFinish_(plan_.spans[current_], *writer_);
  // A writer that takes its audio later may have failed before the end; a
  // failed file may count less once finished (its whole frames).
  const bool wasFailed = !writer_->settle();
  const uint64_t took = fileStart_ + writer_->audioBytes();
  const bool ok = writer_->finish();
  const std::string& keptAs = writer_->keptAs();
  finishedFiles_.push_back({keptAs.empty() ? currentName_ : keptAs, plan_.spans[current_].startByte,
                            writer_->contentDigest(), writer_->standsNowhere()});
  if (!ok && !failed_) {
    failed_ = true;
    failedAt_ = wasFailed && took < position_ ? took : position_ > 0 ? position_ - 1 : 0;
    failedName_ = currentName_;
    reason_ = writer_->reason();
  }
  if (!ok && keptAs_.empty()) keptAs_ = keptAs;
  writer_.reset();
  return ok;
}

bool TrackSplitter::write(std::span<const uint8_t> bytes) {
  return writeGather(std::span<const std::span<const uint8_t>>(&bytes, 1));
}

// The pieces that go into the open file, written together.
bool TrackSplitter::writeRun() {
  if (run_.empty()) return true;
  const uint64_t before = writer_->audioBytes();
  if (!writer_->writeGather(run_)) {
    // A writer that hands its audio on may have failed at any earlier write,
    // and once failed it counts what its file took: the failure is there,
    // from the file's start, however far its thread had come.
    const uint64_t after = writer_->audioBytes();
    failedAt_ = writer_->takesLater() ? fileStart_ + after : position_ + (after - before);
    failCurrent();
    return false;
  }
  position_ += runBytes_;
  run_.clear();
  runBytes_ = 0;
  return true;
}

bool TrackSplitter::writeGather(std::span<const std::span<const uint8_t>> pieces) {
  if (failed_ || stopped_) return false;
  run_.clear();
  runBytes_ = 0;
  for (std::span<const uint8_t> bytes : pieces) {
    while (!bytes.empty()) {
      if (writer_ && position_ + runBytes_ >= spanEnd(current_)) {
        if (!writeRun() || !finishCurrent()) return false;
      }
      if (!writer_) {
        // Only spans that start here; an empty span gets no file.
        while (next_ + 1 < plan_.spans.size() && spanEnd(next_) <= position_) ++next_;
        if (next_ >= plan_.spans.size()) return true;  // no plan: nothing to write into
        if (!openNext()) return false;
      }
      const uint64_t room = spanEnd(current_) - (position_ + runBytes_);
      const std::size_t now = static_cast<std::size_t>(std::min<uint64_t>(room, bytes.size()));
      run_.push_back(bytes.first(now));
      runBytes_ += now;
      bytes = bytes.subspan(now);
    }
  }
  if (!writeRun()) return false;
  // A file that is complete is finished now rather than at the next byte.
  if (writer_ && position_ >= spanEnd(current_)) return finishCurrent();
  return true;
}

// After the open file failed, at `failedAt_`.
void TrackSplitter::failCurrent() {
  failed_ = true;
  failedName_ = currentName_;
  reason_ = writer_->reason();
  finishCurrent();  // the file keeps its audio under its name
}

uint64_t TrackSplitter::takenBytes() const {
  return writer_ ? fileStart_ + writer_->takenBytes() : position_;
}

bool TrackSplitter::settle() {
  if (failed_ || !writer_) return !failed_;
  if (writer_->settle()) return true;
  failedAt_ = fileStart_ + writer_->audioBytes();
  failCurrent();
  return false;
}

bool TrackSplitter::finish() {
  stopped_ = true;
  finishCurrent();
  return !failed_;
}

}  // namespace pelkor
