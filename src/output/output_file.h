#pragma once
// The recording's output file: create-or-truncate, appending writes and a
// sticky failure flag. Nothing is printed here; the caller reports `reason()`.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host/file_system.h"

namespace pelkor {

class OutputFile {
 public:
  explicit OutputFile(FileSystem& files);
  ~OutputFile();  // closes a file still open; the result is not reported
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the file or truncates an existing one. A refusal sets the failure
  // and leaves no handle.
  void create(const std::string& name);
  // Appends `count` bytes. Does nothing once it failed; a short write
  // keeps what the system accepted and sets the failure.
  void write(const uint8_t* buffer, uint16_t count);
  // Overwrites bytes already written (the header's size fields at close).
  // Works after a failed write too; ignored only when there is no handle.
  void overwrite(uint64_t offset, const uint8_t* data, std::size_t bytes);
  // Closes the handle if there is one; a failing close sets the failure.
  void close();

  // Sticky: once set, only a new OutputFile clears it.
  [[nodiscard]] bool failed() const { return failed_; }
  // The system's reason for the first failure; empty while none happened.
  const std::string& reason() const { return reason_; }
  // Every byte the system accepted, header included.
  uint64_t bytesWritten() const { return bytesWritten_; }
  bool isOpen() const { return stream_ != nullptr; }

 private:
  void fail(const std::string& why);

  FileSystem& files_;
  std::unique_ptr<OutputStream> stream_;
  bool failed_ = false;
  std::string reason_;
  uint64_t bytesWritten_ = 0;
};

}  // namespace pelkor
