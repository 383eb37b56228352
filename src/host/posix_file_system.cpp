#include "host/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pelkor {
namespace {

std::string errnoText(int error) { return std::strerror(error); }

class PosixInputFile : public InputFile {
 public:
  explicit PosixInputFile(int fd) : fd_(fd) {}
  ~PosixInputFile() override { ::close(fd_); }
  PosixInputFile(const PosixInputFile&) = delete;
  PosixInputFile& operator=(const PosixInputFile&) = delete;

  long read(uint8_t* buffer, std::size_t bytes) override {
    for (;;) {
      ssize_t n = ::read(fd_, buffer, bytes);
      if (n >= 0) return static_cast<long>(n);
      if (errno != EINTR) return -1;
    }
  }

 private:
  int fd_;
};

class PosixOutputStream : public OutputStream {
 public:
  explicit PosixOutputStream(int fd) : fd_(fd) {}
  ~PosixOutputStream() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixOutputStream(const PosixOutputStream&) = delete;
  PosixOutputStream& operator=(const PosixOutputStream&) = delete;

  std::size_t write(const uint8_t* data, std::size_t bytes, std::string& reason) override {
    if (fd_ < 0) {
      reason = errnoText(EBADF);
      return 0;
    }
    std::size_t done_bytes = 0;
    while (done_bytes < bytes) {
      ssize_t n = ::write(fd_, data + done_bytes, bytes - done_bytes);
      if (n < 0) {
        if (errno == EINTR) continue;
        reason = errnoText(errno);
        break;
      }
      if (n == 0) {  // no progress and no error: treat as a full device
        reason = errnoText(ENOSPC);
        break;
      }
      done_bytes += static_cast<std::size_t>(n);
    }
    return done_bytes;
  }

  bool writeAt(uint64_t offset, const uint8_t* data, std::size_t bytes,
               std::string& reason) override {
    if (fd_ < 0) {
      reason = errnoText(EBADF);
      return false;
    }
    std::size_t done_bytes = 0;
    while (done_bytes < bytes) {
      ssize_t n = ::pwrite(fd_, data + done_bytes, bytes - done_bytes,
                           static_cast<off_t>(offset + done_bytes));
      if (n < 0) {
        if (errno == EINTR) continue;
        reason = errnoText(errno);
        return false;
      }
      if (n == 0) {
        reason = errnoText(ENOSPC);
        return false;
      }
      done_bytes += static_cast<std::size_t>(n);
    }
    return true;
  }

  bool close(std::string& reason) override {
    if (fd_ < 0) {
      reason = errnoText(EBADF);
      return false;
    }
    int fd = fd_;
    fd_ = -1;  // the descriptor is gone even when close reports an error
    if (::close(fd) != 0) {
      reason = errnoText(errno);
      return false;
    }
    return true;
  }

 private:
  int fd_;
};

}  // namespace

bool PosixFileSystem::isRegularFile(const std::string& path) const {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::vector<std::string> PosixFileSystem::listDirectory(const std::string& directory) const {
  std::vector<std::string> names;
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(std::move(name));
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::unique_ptr<InputFile> PosixFileSystem::openRead(const std::string& path, std::string& reason) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    reason = errnoText(errno);
    return nullptr;
  }
  return std::make_unique<PosixInputFile>(fd);
}

std::unique_ptr<OutputStream> PosixFileSystem::createOrTruncate(const std::string& path,
                                                                std::string& reason) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    reason = errnoText(errno);
    return nullptr;
  }
  return std::make_unique<PosixOutputStream>(fd);
}

}  // namespace pelkor
