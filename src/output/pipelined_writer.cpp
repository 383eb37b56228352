#include "output/pipelined_writer.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

namespace pelkor {

PipelinedWriter::PipelinedWriter(std::unique_ptr<AudioFileWriter> behind)
    : behind_(std::move(behind)) {}

PipelinedWriter::~PipelinedWriter() { stopThread(); }

void PipelinedWriter::stopThread() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool PipelinedWriter::create(const std::string& finalName) {
  stopThread();
  if (!behind_->create(finalName)) return false;
  std::lock_guard lock(mutex_);
  queue_.clear();
  ending_ = false;
  failed_ = false;
  reason_.clear();
  behindAudioBytes_ = behind_->audioBytes();
  behindBytesWritten_ = behind_->bytesWritten();
  accepted_ = 0;
  finalTags_.clear();
  filling_.bytes.clear();
  filling_.ends.clear();
  direct_ = false;
  try {
    filling_.bytes.reserve(kBlockBytes);
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    direct_ = true;
  } catch (const std::bad_alloc&) {
    direct_ = true;
  }
  return true;
}

void PipelinedWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !queue_.empty() || ending_; });
    if (queue_.empty()) return;
    Block block = std::move(queue_.front());
    queue_.pop_front();
    const bool failed = failed_;
    writing_ = true;
    lock.unlock();
    bool ok = true;
    uint64_t audioBytes = 0;
    uint64_t bytesWritten = 0;
    if (!failed) {
      const std::span<const uint8_t> bytes(block.bytes);
      std::size_t from = 0;
      for (std::size_t i = 0; ok && i < block.ends.size(); ++i) {
        ok = behind_->write(bytes.subspan(from, block.ends[i] - from));
        from = block.ends[i];
      }
      audioBytes = behind_->audioBytes();
      bytesWritten = behind_->bytesWritten();
    }
    block.bytes.clear();
    block.ends.clear();
    lock.lock();
    writing_ = false;
    if (!failed) {
      behindAudioBytes_ = audioBytes;
      behindBytesWritten_ = bytesWritten;
      if (!ok) {
        failed_ = true;
        reason_ = behind_->reason();
      }
    }
    spare_.push_back(std::move(block));
    changed_.notify_all();
  }
}

// The block filled so far goes into the queue, once there is room for it.
void PipelinedWriter::handOn(bool last) {
  if (filling_.bytes.empty()) return;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queue_.size() < kQueuedBlocks; });
  queue_.push_back(std::move(filling_));
  if (!spare_.empty()) {
    filling_ = std::move(spare_.back());
    spare_.pop_back();
  } else {
    filling_ = {};
  }
  lock.unlock();
  changed_.notify_all();
  if (!last && filling_.bytes.capacity() < kBlockBytes) filling_.bytes.reserve(kBlockBytes);
}

// Each write stays whole in one block (a larger one than the others when it
// is larger than a block), so the file behind fails where it would have.
bool PipelinedWriter::write(std::span<const uint8_t> audio) {
  if (direct_) return behind_->write(audio);
  if (!thread_.joinable() || failed()) return false;
  if (audio.empty()) return true;
  if (filling_.bytes.size() + audio.size() > kBlockBytes) handOn(false);
  filling_.bytes.insert(filling_.bytes.end(), audio.begin(), audio.end());
  filling_.ends.push_back(filling_.bytes.size());
  accepted_ += audio.size();
  if (filling_.bytes.size() >= kBlockBytes) handOn(false);
  return true;
}

bool PipelinedWriter::settle() {
  if (!thread_.joinable()) return !behind_->failed();
  handOn(false);
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return failed_ || (queue_.empty() && !writing_); });
  return !failed_;
}

void PipelinedWriter::addFinalTags(const std::vector<std::string>& tags) {
  finalTags_.insert(finalTags_.end(), tags.begin(), tags.end());
}

bool PipelinedWriter::finish() {
  if (thread_.joinable()) {
    handOn(true);
    stopThread();
  }
  // The thread is gone: the file behind is this thread's again.
  if (!finalTags_.empty()) behind_->addFinalTags(finalTags_);
  finalTags_.clear();
  return behind_->finish();
}

// While no thread runs, the writer behind answers for itself (a create it
// refused, a finish that failed).
bool PipelinedWriter::failed() const {
  if (!thread_.joinable()) return behind_->failed();
  std::lock_guard lock(mutex_);
  return failed_;
}

const std::string& PipelinedWriter::reason() const {
  if (!thread_.joinable()) return behind_->reason();
  std::lock_guard lock(mutex_);
  return reason_;
}

uint64_t PipelinedWriter::bytesWritten() const {
  if (!thread_.joinable()) return behind_->bytesWritten();
  std::lock_guard lock(mutex_);
  return failed_ ? behindBytesWritten_ : std::max(behindBytesWritten_, accepted_);
}

uint64_t PipelinedWriter::takenBytes() const {
  if (!thread_.joinable()) return behind_->audioBytes();
  std::lock_guard lock(mutex_);
  return behindAudioBytes_;
}

uint64_t PipelinedWriter::audioBytes() const {
  if (!thread_.joinable()) return behind_->audioBytes();
  std::lock_guard lock(mutex_);
  return failed_ ? behindAudioBytes_ : accepted_;
}

bool PipelinedWriter::standsNowhere() const {
  return !thread_.joinable() && behind_->standsNowhere();
}

const std::string& PipelinedWriter::keptAs() const {
  static const std::string none;
  // Known only once the file behind is finished, on this thread.
  return thread_.joinable() ? none : behind_->keptAs();
}

}  // namespace pelkor
