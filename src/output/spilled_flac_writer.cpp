#include "output/spilled_flac_writer.h"

#include <algorithm>
#include <new>
#include <optional>
#include <utility>

namespace pelkor {
namespace {

// Read back in pieces of this size: enough for few calls, small enough for a
// thread on every processor.
constexpr std::size_t kReadBackBytes = 256 * 1024;

// Feeds `bytes` of the scratch file `name` to `flac`; false with `reason`
// when the scratch file cannot be read back whole.
bool feedScratch(FileSystem& files, const std::string& name, uint64_t bytes, FlacFileWriter& flac,
                 std::string& reason) {
  if (bytes == 0) return true;
  std::unique_ptr<InputFile> in = files.openRead(name, reason);
  if (!in) return false;
  std::vector<uint8_t> buffer(kReadBackBytes);
  while (bytes > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(bytes, buffer.size()));
    const long got = in->read(buffer.data(), want);
    if (got <= 0) {
      reason = "the audio waiting for its encoder cannot be read back";
      return false;
    }
    if (!flac.write(std::span<const uint8_t>(buffer.data(), static_cast<std::size_t>(got)))) {
      return true;  // the FLAC file's own failure, which it reports
    }
    bytes -= static_cast<uint64_t>(got);
  }
  return true;
}

// The scratch file read back in pieces, the room of what was read given back
// to the disk as it goes (from the file's start each time, so that no block
// on a piece's edge stays taken).
class ScratchReadBack {
 public:
  ScratchReadBack(FileSystem& files, const std::string& name, OutputStream& scratch, uint64_t bytes)
      : scratch_(scratch), left_(bytes) {
    if (bytes > 0) in_ = files.openRead(name, reason_);
  }
  // The next piece, at most `most` bytes; empty at the end. False, with
  // reason(), when the file does not read back.
  bool next(std::vector<uint8_t>& piece, std::size_t most) {
    piece.clear();
    if (left_ == 0) return true;
    if (!in_) return false;
    piece.resize(static_cast<std::size_t>(std::min<uint64_t>(left_, most)));
    std::size_t have = 0;
    while (have < piece.size()) {
      const long got = in_->read(piece.data() + have, piece.size() - have);
      if (got <= 0) {
        reason_ = "the audio waiting for its encoder cannot be read back";
        return false;
      }
      have += static_cast<std::size_t>(got);
    }
    left_ -= have;
    read_ += have;
    std::string ignored;  // a file system without holes keeps the room: no harm
    scratch_.release(0, read_, ignored);
    return true;
  }
  const std::string& reason() const { return reason_; }

 private:
  OutputStream& scratch_;
  std::unique_ptr<InputFile> in_;
  uint64_t left_;
  uint64_t read_ = 0;
  std::string reason_;
};

void closeAndRemove(FileSystem& files, std::unique_ptr<OutputStream>& stream,
                    const std::string& name) {
  if (!stream) return;
  std::string ignored;
  stream->close(ignored);
  stream.reset();
  files.removeFile(name, ignored);
}

}  // namespace

SpilledFlacWriter::SpilledFlacWriter(FileSystem& files, FlacOptions options, EncoderPool& pool,
                                     std::shared_ptr<PooledFlacOutcome> outcome,
                                     std::atomic<bool>& anyFailed)
    : files_(files),
      options_(std::move(options)),
      pool_(pool),
      outcome_(std::move(outcome)),
      anyFailed_(anyFailed) {}

SpilledFlacWriter::~SpilledFlacWriter() { dropScratch(); }

void SpilledFlacWriter::dropScratch() { closeAndRemove(files_, scratch_, scratchName_); }

const std::string& SpilledFlacWriter::reason() const {
  static const std::string none;
  if (!ownFailure_.empty()) return ownFailure_;
  return inline_ ? inline_->reason() : none;
}

uint64_t SpilledFlacWriter::bytesWritten() const {
  return inline_ ? inline_->bytesWritten() : spilled_;
}

const std::string& SpilledFlacWriter::keptAs() const {
  static const std::string none;
  return inline_ ? inline_->keptAs() : none;
}

bool SpilledFlacWriter::create(const std::string& finalName) {
  finalName_ = finalName;
  std::string ignored;
  scratch_ = files_.createScratchBeside(finalName, scratchName_, ignored);
  // Without a scratch file the file is encoded here, and fails, if it
  // does, as it would have without the pool.
  if (!scratch_) return encodeHere();
  return true;
}

// From here on the audio goes straight to the encoder: first what waits in
// the scratch file, then the rest as it comes. A scratch file that filled the
// disk gives its room back as it is read, and its first piece is read before
// the FLAC file starts, so the file finds room for its metadata and keeps the
// frames that fit, as one encoded as its audio came does.
bool SpilledFlacWriter::encodeHere() {
  std::optional<ScratchReadBack> back;
  std::vector<uint8_t> piece;
  if (scratch_) {
    back.emplace(files_, scratchName_, *scratch_, spilled_);
    const std::size_t cover = options_.frontCover ? options_.frontCover->data.size() : 0;
    if (!back->next(piece, kReadBackBytes + options_.paddingBytes + cover)) {
      ownFailure_ = back->reason();
      dropScratch();
      return false;
    }
  }
  inline_ = std::make_unique<FlacFileWriter>(files_, options_);
  if (!inline_->create(finalName_)) {
    dropScratch();
    return false;
  }
  // A failed write is the FLAC file's own failure, which it reports.
  while (back && !piece.empty() && inline_->write(piece)) {
    if (!back->next(piece, kReadBackBytes)) {
      ownFailure_ = back->reason();
      dropScratch();
      return false;
    }
  }
  dropScratch();
  if (!finalTags_.empty()) inline_->addFinalTags(finalTags_);
  finalTags_.clear();
  return !inline_->failed();
}

bool SpilledFlacWriter::write(std::span<const uint8_t> audio) {
  if (!ownFailure_.empty()) return false;
  if (inline_) return inline_->write(audio);
  if (!scratch_) return false;
  std::string why;
  const std::size_t written = audio.empty() ? 0 : scratch_->write(audio.data(), audio.size(), why);
  spilled_ += written;
  if (written == audio.size()) return true;
  return encodeHere() && inline_->write(audio.subspan(written));
}

void SpilledFlacWriter::addFinalTags(const std::vector<std::string>& tags) {
  if (inline_) {
    inline_->addFinalTags(tags);
  } else {
    finalTags_.insert(finalTags_.end(), tags.begin(), tags.end());
  }
}

bool SpilledFlacWriter::finish() {
  // Audio that could not be read back leaves no file: a file without it
  // must not replace one that stands under its name.
  if (!ownFailure_.empty()) {
    inline_.reset();
    return false;
  }
  if (inline_) return inline_->finish();
  if (!scratch_) return false;
  outcome_->pooled = true;
  outcome_->spilledBytes = spilled_;
  // The job owns all it needs: this writer is gone before it runs.
  struct Job {
    FileSystem& files;
    FlacOptions options;
    std::string finalName;
    std::unique_ptr<OutputStream> scratch;
    std::string scratchName;
    uint64_t spilled;
    std::vector<std::string> finalTags;
    std::shared_ptr<PooledFlacOutcome> outcome;
    std::atomic<bool>& anyFailed;
  };
  auto job =
      std::make_shared<Job>(Job{files_, options_, finalName_, std::move(scratch_), scratchName_,
                                spilled_, std::move(finalTags_), outcome_, anyFailed_});
  pool_.submit([job] {
    PooledFlacOutcome& outcome = *job->outcome;
    try {
      FlacFileWriter flac(job->files, std::move(job->options));
      std::string why;
      bool fed = true;
      if (flac.create(job->finalName)) {
        fed = feedScratch(job->files, job->scratchName, job->spilled, flac, why);
        flac.addFinalTags(job->finalTags);
        // Without the audio whole, the file is abandoned (as above).
        if (fed) flac.finish();
      }
      outcome.failed = flac.failed() || !fed;
      outcome.reason = flac.failed() ? flac.reason() : why;
      outcome.keptAs = flac.keptAs();
      outcome.standsNowhere = !fed || flac.standsNowhere();
      outcome.audioBytes = flac.audioBytes();
    } catch (const std::bad_alloc&) {
      // The file is left unfinished, its temporary removed with the writer.
      outcome.failed = true;
      outcome.reason = kOutOfMemoryReason;
      outcome.keptAs.clear();
      outcome.standsNowhere = true;
      outcome.audioBytes = 0;
    }
    closeAndRemove(job->files, job->scratch, job->scratchName);
    if (outcome.failed) job->anyFailed.store(true, std::memory_order_release);
  });
  return true;
}

}  // namespace pelkor
