#pragma once
// A data file of a disc image, opened for positioned reads. Only regular
// files are opened: a FIFO or a device named in a sheet would block or read
// something other than a file's bytes.

#include <cstdint>
#include <string>

namespace pelkor {

class ImageFile {
 public:
  ImageFile() = default;
  ~ImageFile();
  ImageFile(ImageFile&& other) noexcept;
  ImageFile& operator=(ImageFile&& other) noexcept;
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // Opens `path` read-only; false with `reason` set (without the path) when
  // it is missing, not a regular file, or cannot be opened.
  bool open(const std::string& path, std::string& reason);

  bool isOpen() const { return fd_ >= 0; }
  uint64_t sizeBytes() const { return size_; }

  // Reads exactly `bytes` at `offset`; false with `reason` set when the file
  // fails or ends first.
  bool readAt(uint64_t offset, void* out, std::size_t bytes, std::string& reason) const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace pelkor
