#pragma once
// An output file that never touches the file it replaces until it is
// complete: written under a temporary name beside the final one, created
// exclusively, and renamed over the final name at finish. A symbolic link or
// a FIFO of the final name is replaced, never written through, and two runs
// writing the same name each replace it whole.
//
// A file whose writing failed (a full disk, a size limit) never replaces a
// file that stands under the final name: it keeps its temporary name.
//
// Once a file stands under its final name, the temporaries of that name that
// no writer holds (left by one that was killed, or ended by a second signal)
// are removed: what they held is superseded.
//
// Failures are sticky and keep the system's reason.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "host/file_system.h"
#include "output/content_digest.h"

namespace pelkor {

class ReplacingFile {
 public:
  explicit ReplacingFile(FileSystem& files);
  // A file never finished is removed: it replaced nothing.
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Opens the temporary file for `finalName`. False, with `failed` and the
  // reason set, when it cannot be created or `finalName` may not be replaced.
  bool create(const std::string& finalName);
  // Appends; does nothing once failed. A short write keeps what the system
  // accepted and sets `failed`.
  bool write(const uint8_t* data, std::size_t bytes);
  // Appends the pieces in order in as few system calls as it can; as write().
  bool writeGather(std::span<const std::span<const uint8_t>> pieces);
  // Replaces bytes already written; never grows the file. Works after a
  // failed write too (a header is made true over what was kept).
  bool overwrite(uint64_t offset, const uint8_t* data, std::size_t bytes);
  // Cuts the file to `bytes` (a partial record at its end); also after a
  // failed write.
  bool truncate(uint64_t bytes);
  // What becomes of a file whose writing failed.
  enum class Partial {
    keepWhenFree,  // audio: it takes the final name if nothing stands there
    discard,       // a text that is not whole: it is removed
  };
  // Closes the file and gives it the final name. After a failed write, the
  // partial file takes the name only when nothing stands under it (a good
  // file of that name stays); otherwise it keeps its temporary name, which
  // `temporaryName()` then tells. True when the file stands under its final
  // name and nothing failed on the way.
  bool finish(Partial partial = Partial::keepWhenFree);
  // Makes the bytes written so far reach the disk; false, and failed, when
  // they cannot. A file that must be whole before it takes any name (a text
  // placed with others at a run's end) is synced first.
  bool sync();
  // For a whole file of a run that failed: it takes the final name only when
  // nothing stands there, as a partial file does; otherwise it replaces
  // `aside` (a name that says what it is), or with `aside` empty it is
  // removed. True when it stands under one of the two; placedAs() tells which.
  bool finishUnlessTaken(const std::string& aside);
  // Where the file stands after a finish; empty when it stands nowhere.
  const std::string& placedAs() const { return placedAs_; }
  // Digests every byte appended from now on; at a finish that leaves the
  // file holding just those bytes, under its final name, contentDigest()
  // tells the result. An overwrite, a cut or a failure leaves it empty.
  void digestWith(std::unique_ptr<ContentDigest> digest);
  const std::string& contentDigest() const { return contentDigest_; }
  // Closes and removes the temporary file: for a file that could not even be
  // started (its writer refused to begin), so no empty file replaces a good one.
  void abandon();

  bool failed() const { return failed_; }
  const std::string& reason() const { return reason_; }
  uint64_t bytesWritten() const { return bytesWritten_; }
  bool isOpen() const { return stream_ != nullptr; }
  const std::string& finalName() const { return finalName_; }
  // Where the bytes are until finish, and after a finish that left them
  // there; empty when there is no file.
  const std::string& temporaryName() const { return temporaryName_; }
  // Nothing stands of a file that failed: no temporary, no final name.
  bool standsNowhere() const {
    return failed_ && !stream_ && temporaryName_.empty() && placedAs_.empty();
  }

 private:
  void fail(const std::string& why);
  void closeStream();
  void removeAbandoned();

  FileSystem& files_;
  std::unique_ptr<OutputStream> stream_;
  std::string finalName_;
  std::string temporaryName_;
  std::string reason_;
  std::string placedAs_;
  bool failed_ = false;
  uint64_t bytesWritten_ = 0;
  std::unique_ptr<ContentDigest> digest_;
  bool digestSpoiled_ = false;  // the file holds other bytes than those digested
  std::string contentDigest_;
};

}  // namespace pelkor
