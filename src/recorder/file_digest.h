#pragma once
// The SHA-256 of a file's bytes for the log, taken as the file is written:
// the bytes are copied aside and summed on a thread of their own, so the
// recording neither waits for the sum nor reads the file again. Bytes lent
// while they are written are copied on a second thread meanwhile, so the
// recording's own thread makes no copy of them (unless that thread did not
// get to them by the time the write was over). Where the threads cannot be
// started (no memory for them), the bytes are summed as they are given.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "host/file_system.h"
#include "output/content_digest.h"
#include "verify/sha256.h"

namespace pelkor {

// SHA-256 of a file as it stands, read back; empty when it cannot be read
// whole.
std::string fileSha256(FileSystem& files, const std::string& name);

class FileSha256 : public ContentDigest {
 public:
  FileSha256();
  // Waits for what was added, then ends the thread.
  ~FileSha256() override;
  FileSha256(const FileSha256&) = delete;
  FileSha256& operator=(const FileSha256&) = delete;

  // Waits only when the thread is this far behind: a few batches.
  static constexpr std::size_t kHeldBytes = 4u << 20;

  void add(std::span<const std::span<const uint8_t>> pieces) override;
  void lend(std::span<const std::span<const uint8_t>> pieces) override;
  void settle() override;
  // 64 lower-case hexadecimal digits.
  std::string finish() override;

 private:
  void run();
  void copyLent();
  void stop();
  // Copies the pieces into the queue once it has room; `lock` is held on
  // entry and on return, and let go for the copy itself.
  void queueCopy(std::unique_lock<std::mutex>& lock,
                 std::span<const std::span<const uint8_t>> pieces, std::size_t bytes);

  Sha256 sha_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<uint8_t>> due_;  // copies not summed yet, in order
  std::vector<std::vector<uint8_t>> spare_;
  std::size_t heldBytes_ = 0;
  std::span<const std::span<const uint8_t>> lent_;  // not yet copied
  std::size_t lentBytes_ = 0;
  bool copying_ = false;     // the copier took what is lent
  bool handedBack_ = false;  // the copier had no memory for what is lent
  bool ending_ = false;
  bool ended_ = false;
  bool here_ = false;  // no threads: summed on the caller's thread
  // Last: they start once the rest is set up.
  std::thread thread_;  // sums
  std::thread copier_;  // copies what is lent
};

}  // namespace pelkor
