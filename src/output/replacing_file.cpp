#include "output/replacing_file.h"

#include <utility>

namespace pelkor {

ReplacingFile::ReplacingFile(FileSystem& files) : files_(files) {}

ReplacingFile::~ReplacingFile() { abandon(); }

void ReplacingFile::abandon() {
  if (!stream_) return;
  std::string ignored;
  stream_->close(ignored);
  stream_.reset();
  files_.removeFile(temporaryName_, ignored);
  temporaryName_.clear();
}

void ReplacingFile::fail(const std::string& why) {
  if (!failed_) reason_ = why;
  failed_ = true;
}

void ReplacingFile::digestWith(std::unique_ptr<ContentDigest> digest) {
  digest_ = std::move(digest);
  digestSpoiled_ = bytesWritten_ != 0;
  contentDigest_.clear();
}

bool ReplacingFile::create(const std::string& finalName) {
  if (stream_) finish();
  finalName_ = finalName;
  temporaryName_.clear();
  placedAs_.clear();
  reason_.clear();
  failed_ = false;
  bytesWritten_ = 0;
  std::string why;
  stream_ = files_.createTemporaryBeside(finalName, temporaryName_, why);
  if (!stream_) {
    temporaryName_.clear();
    fail(why.empty() ? "cannot create the file" : why);
    return false;
  }
  return true;
}

bool ReplacingFile::write(const uint8_t* data, std::size_t bytes) {
  if (failed_ || !stream_) return false;
  if (bytes == 0) return true;
  std::string why;
  const std::size_t written = stream_->write(data, bytes, why);
  bytesWritten_ += written;
  if (written < bytes) fail(why.empty() ? "short write" : why);
  if (digest_ && !failed_) {
    const std::span<const uint8_t> piece(data, bytes);
    digest_->add(std::span(&piece, 1));
  }
  return !failed_;
}

bool ReplacingFile::writeGather(std::span<const std::span<const uint8_t>> pieces) {
  if (failed_ || !stream_) return false;
  std::size_t bytes = 0;
  for (std::span<const uint8_t> piece : pieces) bytes += piece.size();
  if (bytes == 0) return true;
  // The digest takes the pieces while the system does: the write's time and
  // the digest's overlap.
  if (digest_) digest_->lend(pieces);
  std::string why;
  const std::size_t written = stream_->writeGather(pieces, why);
  if (digest_) digest_->settle();
  bytesWritten_ += written;
  if (written < bytes) {
    fail(why.empty() ? "short write" : why);
    digestSpoiled_ = true;  // it took bytes the file did not
  }
  return !failed_;
}

bool ReplacingFile::overwrite(uint64_t offset, const uint8_t* data, std::size_t bytes) {
  if (!stream_) return false;
  if (bytes == 0) return true;
  if (offset > bytesWritten_ || bytes > bytesWritten_ - offset) {
    fail("overwrite beyond the end of the file");
    return false;
  }
  digestSpoiled_ = true;
  std::string why;
  if (!stream_->writeAt(offset, data, bytes, why)) {
    fail(why.empty() ? "write failed" : why);
    return false;
  }
  return true;
}

bool ReplacingFile::truncate(uint64_t bytes) {
  if (!stream_ || bytes > bytesWritten_) return false;
  digestSpoiled_ = true;
  std::string why;
  if (!stream_->truncate(bytes, why)) {
    fail(why.empty() ? "truncate failed" : why);
    return false;
  }
  bytesWritten_ = bytes;
  return true;
}

bool ReplacingFile::finish(Partial partial) {
  if (!stream_) return false;
  std::string why;
  // The bytes reach the disk before the name does; the stream stays open
  // through the rename, so its writer holds the temporary until it is gone.
  if (!stream_->sync(why)) fail(why.empty() ? "sync failed" : why);
  if (failed_ && partial == Partial::discard) {
    closeStream();
    files_.removeFile(temporaryName_, why);
    temporaryName_.clear();
    return false;
  }
  why.clear();
  // A partial file never takes the place of one that is there.
  const bool renamed = failed_ ? files_.renameIfFree(temporaryName_, finalName_, why)
                               : files_.renameReplacing(temporaryName_, finalName_, why);
  closeStream();
  if (!renamed) {
    // The audio stays under the temporary name rather than being lost.
    fail(why.empty() ? "rename failed" : why);
    return false;
  }
  temporaryName_.clear();
  placedAs_ = finalName_;
  removeAbandoned();
  if (digest_) {
    // Waited for in any case: the digest may work on a thread of its own.
    std::string digest = digest_->finish();
    digest_.reset();
    if (!failed_ && !digestSpoiled_) contentDigest_ = std::move(digest);
  }
  return !failed_;
}

bool ReplacingFile::sync() {
  if (!stream_ || failed_) return false;
  std::string why;
  if (!stream_->sync(why)) fail(why.empty() ? "sync failed" : why);
  return !failed_;
}

bool ReplacingFile::finishUnlessTaken(const std::string& aside) {
  if (!stream_) return false;
  if (!sync()) {
    abandon();
    return false;
  }
  std::string why;
  bool placed = files_.renameIfFree(temporaryName_, finalName_, why);
  if (placed) {
    placedAs_ = finalName_;
  } else if (!aside.empty()) {
    why.clear();
    placed = files_.renameReplacing(temporaryName_, aside, why);
    if (placed) placedAs_ = aside;
  }
  closeStream();
  if (!placed) {
    // Without a name of its own it gives way to the file that stands.
    if (!aside.empty()) fail(why.empty() ? "rename failed" : why);
    files_.removeFile(temporaryName_, why);
    temporaryName_.clear();
    return false;
  }
  temporaryName_.clear();
  if (placedAs_ == finalName_) removeAbandoned();
  digest_.reset();
  return !failed_;
}

void ReplacingFile::closeStream() {
  std::string why;
  if (!stream_->close(why)) fail(why.empty() ? "close failed" : why);
  stream_.reset();
}

void ReplacingFile::removeAbandoned() {
  std::string ignored;
  for (const std::string& name : files_.abandonedTemporaries(finalName_)) {
    files_.removeFile(name, ignored);
  }
}

}  // namespace pelkor
