#pragma once
// A data file of a disc image, opened for positioned reads. Only regular
// files are opened: a FIFO or a device named in a sheet would block or read
// something other than a file's bytes.

#include <cstdint>
#include <string>

#include "cd/result.h"

namespace pelkor {

class ImageFile {
 public:
  ImageFile() = default;
  ~ImageFile();
  ImageFile(ImageFile&& other) noexcept;
  ImageFile& operator=(ImageFile&& other) noexcept;
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // Opens `path` read-only; fails (the reason without the path) when it is
  // missing, not a regular file, or cannot be opened. A failed open keeps the
  // file that was open before.
  Result<void> open(const std::string& path);

  bool isOpen() const { return fd_ >= 0; }
  uint64_t sizeBytes() const { return size_; }

  // Reads exactly `bytes` at `offset`; fails when the file fails or ends first.
  Result<void> readAt(uint64_t offset, void* out, std::size_t bytes) const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace pelkor
