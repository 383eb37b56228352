#include "output/output_file.h"

namespace pelkor {

OutputFile::OutputFile(FileSystem& files) : files_(files) {}

OutputFile::~OutputFile() {
  if (stream_) {
    std::string ignored;
    stream_->close(ignored);
  }
}

void OutputFile::fail(const std::string& why) {
  if (!failed_) reason_ = why;
  failed_ = true;
}

void OutputFile::create(const std::string& name) {
  if (stream_) close();
  std::string why;
  stream_ = files_.createOrTruncate(name, why);
  bytesWritten_ = 0;
  if (stream_) {
    // A fresh file starts clean, whatever became of an earlier one.
    failed_ = false;
    reason_.clear();
  } else {
    failed_ = false;
    fail(why.empty() ? "cannot create the file" : why);
  }
}

void OutputFile::write(const uint8_t* buffer, uint16_t count) {
  if (failed_ || !stream_ || count == 0) return;
  std::string why;
  const std::size_t written = stream_->write(buffer, count, why);
  bytesWritten_ += written;
  if (written < count) fail(why.empty() ? "short write" : why);
}

void OutputFile::overwrite(uint64_t offset, const uint8_t* data, std::size_t bytes) {
  if (!stream_ || bytes == 0) return;
  // Never grow the file here: only bytes that are already in it are replaced.
  if (offset > bytesWritten_ || bytes > bytesWritten_ - offset) {
    fail("overwrite beyond the end of the file");
    return;
  }
  std::string why;
  if (!stream_->writeAt(offset, data, bytes, why)) fail(why.empty() ? "write failed" : why);
}

void OutputFile::close() {
  if (!stream_) return;
  std::string why;
  if (!stream_->close(why)) fail(why.empty() ? "close failed" : why);
  stream_.reset();
}

}  // namespace pelkor
