#include "recorder/file_digest.h"

#include <memory>
#include <new>
#include <system_error>
#include <utility>

namespace pelkor {

std::string fileSha256(FileSystem& files, const std::string& name) {
  std::string reason;
  std::unique_ptr<InputFile> file = files.openRead(name, reason);
  if (!file) return {};
  Sha256 sha;
  std::vector<uint8_t> buffer(1 << 16);
  long got = 0;
  while ((got = file->read(buffer.data(), buffer.size())) > 0) {
    sha.add(std::span(buffer).first(static_cast<std::size_t>(got)));
  }
  return got < 0 ? std::string() : sha.hex();
}

FileSha256::FileSha256() {
  try {
    thread_ = std::thread([this] { run(); });
    copier_ = std::thread([this] { copyLent(); });
  } catch (const std::system_error&) {
    stop();
    here_ = true;
  } catch (const std::bad_alloc&) {
    stop();
    here_ = true;
  }
}

FileSha256::~FileSha256() { stop(); }

namespace {

std::size_t bytesOf(std::span<const std::span<const uint8_t>> pieces) {
  std::size_t bytes = 0;
  for (std::span<const uint8_t> piece : pieces) bytes += piece.size();
  return bytes;
}

}  // namespace

void FileSha256::queueCopy(std::unique_lock<std::mutex>& lock,
                           std::span<const std::span<const uint8_t>> pieces, std::size_t bytes) {
  changed_.wait(lock, [&] { return heldBytes_ == 0 || heldBytes_ + bytes <= kHeldBytes; });
  std::vector<uint8_t> copy;
  if (!spare_.empty()) {
    copy = std::move(spare_.back());
    spare_.pop_back();
  }
  // The copy is made outside the lock, so the thread sums meanwhile.
  lock.unlock();
  copy.clear();
  copy.reserve(bytes);
  for (std::span<const uint8_t> piece : pieces) copy.insert(copy.end(), piece.begin(), piece.end());
  lock.lock();
  heldBytes_ += bytes;
  due_.push_back(std::move(copy));
  changed_.notify_all();
}

void FileSha256::add(std::span<const std::span<const uint8_t>> pieces) {
  if (here_) {
    for (std::span<const uint8_t> piece : pieces) sha_.add(piece);
    return;
  }
  const std::size_t bytes = bytesOf(pieces);
  if (bytes == 0) return;
  std::unique_lock lock(mutex_);
  queueCopy(lock, pieces, bytes);
}

void FileSha256::lend(std::span<const std::span<const uint8_t>> pieces) {
  if (here_) {
    add(pieces);
    return;
  }
  const std::size_t bytes = bytesOf(pieces);
  if (bytes == 0) return;
  {
    std::lock_guard lock(mutex_);
    lent_ = pieces;
    lentBytes_ = bytes;
  }
  changed_.notify_all();
}

void FileSha256::settle() {
  if (here_) return;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return lentBytes_ == 0 || !copying_; });
  handedBack_ = false;
  if (lentBytes_ == 0) return;
  // The copier never got to them (a busy machine), or had no memory for
  // them: copied here, as added, rather than waited for.
  const std::span<const std::span<const uint8_t>> pieces = lent_;
  const std::size_t bytes = lentBytes_;
  lent_ = {};
  lentBytes_ = 0;
  queueCopy(lock, pieces, bytes);
}

void FileSha256::copyLent() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return (lentBytes_ != 0 && !handedBack_) || ending_; });
    if (lentBytes_ == 0 || handedBack_) return;
    copying_ = true;
    try {
      queueCopy(lock, lent_, lentBytes_);
    } catch (const std::bad_alloc&) {
      // Left to settle(), on the writer's thread, which reports it there.
      if (!lock.owns_lock()) lock.lock();
      copying_ = false;
      handedBack_ = true;
      changed_.notify_all();
      continue;
    }
    copying_ = false;
    lent_ = {};
    lentBytes_ = 0;
    changed_.notify_all();
  }
}

void FileSha256::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !due_.empty() || (ending_ && lentBytes_ == 0); });
    if (due_.empty()) return;
    std::vector<uint8_t> bytes = std::move(due_.front());
    due_.pop_front();
    lock.unlock();
    sha_.add(bytes);
    lock.lock();
    heldBytes_ -= bytes.size();
    try {
      spare_.push_back(std::move(bytes));
    } catch (const std::bad_alloc&) {
      // Not kept for reuse, then.
    }
    changed_.notify_all();
  }
}

void FileSha256::stop() {
  if (ended_) return;
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    // What the copier handed back and no settle() took is dropped with it.
    if (handedBack_) {
      lent_ = {};
      lentBytes_ = 0;
    }
  }
  changed_.notify_all();
  if (copier_.joinable()) copier_.join();
  if (thread_.joinable()) thread_.join();
  ended_ = true;
}

std::string FileSha256::finish() {
  stop();
  return sha_.hex();
}

}  // namespace pelkor
