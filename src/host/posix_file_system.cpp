#include "host/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace pelkor {
namespace {

std::string errnoText(int error) { return std::strerror(error); }

constexpr const char* kNotRegularFile = "Not a regular file";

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
  explicit PosixOutputStream(int fd, bool syncAtClose = false)
      : fd_(fd), syncAtClose_(syncAtClose) {}
  ~PosixOutputStream() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixOutputStream(const PosixOutputStream&) = delete;
  PosixOutputStream& operator=(const PosixOutputStream&) = delete;

  std::size_t write(const uint8_t* data, std::size_t bytes, std::string& reason) override {
    const std::size_t written = writeAll(data, bytes, reason);
    wrote(written);
    return written;
  }

  std::size_t writeGather(std::span<const std::span<const uint8_t>> pieces,
                          std::string& reason) override {
    std::size_t done = 0;
    while (!pieces.empty()) {
      const std::size_t count = std::min<std::size_t>(pieces.size(), kGatherPieces);
      const std::size_t asked = gather(pieces.first(count));
      const std::size_t written = writeVector(asked, reason);
      done += written;
      wrote(written);
      if (written < asked) break;
      pieces = pieces.subspan(count);
    }
    return done;
  }

 private:
  // At most this many pieces a call (IOV_MAX is 1024 on Linux).
  static constexpr std::size_t kGatherPieces = 64;
  // Write-back of a file that is synced at close starts every so many bytes,
  // so the disk works while the recording goes on and the final sync finds
  // little left to do.
  static constexpr uint64_t kWriteBackBytes = 8u << 20;

  std::size_t gather(std::span<const std::span<const uint8_t>> pieces) {
    vector_.clear();
    std::size_t bytes = 0;
    for (std::span<const uint8_t> piece : pieces) {
      if (piece.empty()) continue;
      vector_.push_back({const_cast<uint8_t*>(piece.data()), piece.size()});
      bytes += piece.size();
    }
    return bytes;
  }

  // Writes what gather() set up, going on after a short write where it ended.
  std::size_t writeVector(std::size_t bytes, std::string& reason) {
    if (fd_ < 0) {
      reason = errnoText(EBADF);
      return 0;
    }
    std::size_t done = 0;
    std::size_t first = 0;
    while (done < bytes) {
      ssize_t n = ::writev(fd_, vector_.data() + first, static_cast<int>(vector_.size() - first));
      if (n < 0) {
        if (errno == EINTR) continue;
        reason = errnoText(errno);
        break;
      }
      if (n == 0) {
        reason = errnoText(ENOSPC);
        break;
      }
      done += static_cast<std::size_t>(n);
      for (auto left = static_cast<std::size_t>(n); left > 0;) {
        iovec& piece = vector_[first];
        const std::size_t used = std::min(left, piece.iov_len);
        piece.iov_base = static_cast<uint8_t*>(piece.iov_base) + used;
        piece.iov_len -= used;
        left -= used;
        if (piece.iov_len == 0) ++first;
      }
    }
    return done;
  }

  void wrote(std::size_t bytes) {
    appended_ += bytes;
    if (!syncAtClose_ || appended_ - writeBackFrom_ < kWriteBackBytes) return;
    // Only a start: the pages go to the disk while writing goes on. Where the
    // file system has no such thing (tmpfs), nothing happens.
    ::sync_file_range(fd_, static_cast<off_t>(writeBackFrom_),
                      static_cast<off_t>(appended_ - writeBackFrom_), SYNC_FILE_RANGE_WRITE);
    writeBackFrom_ = appended_;
  }

  std::size_t writeAll(const uint8_t* data, std::size_t bytes, std::string& reason) {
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

 public:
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

  bool truncate(uint64_t bytes, std::string& reason) override {
    int result;
    do {
      result = fd_ < 0 ? (errno = EBADF, -1) : ::ftruncate(fd_, static_cast<off_t>(bytes));
    } while (result != 0 && errno == EINTR);
    if (result != 0) reason = errnoText(errno);
    return result == 0;
  }

  bool sync(std::string& reason) override {
    if (fd_ < 0) {
      reason = errnoText(EBADF);
      return false;
    }
    if (!syncAtClose_) return true;
    syncAtClose_ = false;  // once is enough
    int synced;
    do {
      synced = ::fsync(fd_);
    } while (synced != 0 && errno == EINTR);
    if (synced != 0 && errno != EINVAL && errno != EROFS) {
      reason = errnoText(errno);
      return false;
    }
    return true;
  }

  bool release(uint64_t offset, uint64_t bytes, std::string& reason) override {
    int result;
    do {
      result = fd_ < 0 ? (errno = EBADF, -1)
                       : ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                                     static_cast<off_t>(offset), static_cast<off_t>(bytes));
    } while (result != 0 && errno == EINTR);
    if (result != 0) reason = errnoText(errno);
    return result == 0;
  }

  bool close(std::string& reason) override {
    if (!sync(reason)) {
      ::close(fd_);
      fd_ = -1;
      return false;
    }
    int fd = fd_;
    fd_ = -1;  // the descriptor is gone even when close reports an error
    // On Linux the descriptor is released even when close is interrupted, and
    // a retry could close another file's: EINTR is no failure here.
    if (::close(fd) != 0 && errno != EINTR) {
      reason = errnoText(errno);
      return false;
    }
    return true;
  }

 private:
  int fd_;
  bool syncAtClose_ = false;
  uint64_t appended_ = 0;       // bytes appended so far
  uint64_t writeBackFrom_ = 0;  // where write-back was last started
  std::vector<iovec> vector_;
};

// Six letters that are hard to guess, so another program cannot take the name
// first on purpose; O_EXCL makes a collision a retry, never a shared file.
std::string randomSuffix() {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint8_t random[6];
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    static uint32_t fallback = static_cast<uint32_t>(::getpid()) * 2654435761u;
    for (uint8_t& byte : random) {
      fallback = fallback * 1103515245u + 12345u;
      byte = static_cast<uint8_t>(fallback >> 16);
    }
  }
  std::string suffix;
  for (uint8_t byte : random) suffix.push_back(kLetters[byte % (sizeof kLetters - 1)]);
  return suffix;
}

}  // namespace

bool PosixFileSystem::isRegularFile(const std::string& path) const {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool PosixFileSystem::isSymbolicLink(const std::string& path) const {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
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
  // O_NONBLOCK: opening a FIFO (or a device) must not wait for a writer; what
  // was opened is then checked on the descriptor itself, so a file swapped
  // in after the existence test is caught too.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    reason = errnoText(errno);
    return nullptr;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    reason = errnoText(errno);
    ::close(fd);
    return nullptr;
  }
  if (!S_ISREG(info.st_mode)) {
    reason = S_ISDIR(info.st_mode) ? errnoText(EISDIR) : kNotRegularFile;
    ::close(fd);
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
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

std::unique_ptr<OutputStream> PosixFileSystem::createTemporaryBeside(const std::string& finalName,
                                                                     std::string& temporaryName,
                                                                     std::string& reason) {
  return createHiddenBeside(finalName, true, temporaryName, reason);
}

std::unique_ptr<OutputStream> PosixFileSystem::createScratchBeside(const std::string& finalName,
                                                                   std::string& scratchName,
                                                                   std::string& reason) {
  return createHiddenBeside(finalName, false, scratchName, reason);
}

std::unique_ptr<OutputStream> PosixFileSystem::createHiddenBeside(const std::string& finalName,
                                                                  bool syncAtClose,
                                                                  std::string& temporaryName,
                                                                  std::string& reason) {
  // What stands under the final name now: a directory cannot be replaced, and
  // a file the user may not write stays as the user protected it.
  struct stat info;
  if (::lstat(finalName.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      reason = errnoText(EISDIR);
      return nullptr;
    }
    if (S_ISREG(info.st_mode) && ::faccessat(AT_FDCWD, finalName.c_str(), W_OK, AT_EACCESS) != 0) {
      reason = errnoText(errno);
      return nullptr;
    }
    // Root may write any file, so its mode tells: no write bit, no replacing.
    if (S_ISREG(info.st_mode) && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      reason = errnoText(EACCES);
      return nullptr;
    }
  }
  const std::size_t slash = finalName.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : finalName.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? finalName : finalName.substr(slash + 1);
  if (base.empty()) {
    reason = errnoText(EISDIR);
    return nullptr;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = directory + "." + base + "." + randomSuffix();
    // Made under a name no search for abandoned files matches, locked, and
    // only then given its own: another run that looks for abandoned files
    // never sees it unlocked and takes it away from a live writer.
    const std::string staging = name + "~";
    int fd;
    do {
      fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      reason = errnoText(errno);
      return nullptr;
    }
    // Held while it is written: a later run tells a live writer's file
    // from one whose writer died (the lock goes with the process).
    int locked;
    do {
      locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    std::string why;
    if (renameIfFree(staging, name, why)) {
      temporaryName = std::move(name);
      return std::make_unique<PosixOutputStream>(fd, syncAtClose);
    }
    struct stat taken;
    const bool nameTaken = ::lstat(name.c_str(), &taken) == 0;
    ::unlink(staging.c_str());
    ::close(fd);
    if (!nameTaken) {
      reason = why;
      return nullptr;
    }
  }
  reason = errnoText(EEXIST);
  return nullptr;
}

std::vector<std::string> PosixFileSystem::abandonedTemporaries(const std::string& finalName) const {
  const std::size_t slash = finalName.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : finalName.substr(0, slash + 1);
  const std::string prefix =
      "." + (slash == std::string::npos ? finalName : finalName.substr(slash + 1)) + ".";
  std::vector<std::string> abandoned;
  for (const std::string& name : listDirectory(directory.empty() ? "." : directory)) {
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    const std::string path = directory + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      abandoned.push_back(path);
    }
    ::close(fd);
  }
  return abandoned;
}

bool PosixFileSystem::renameReplacing(const std::string& from, const std::string& to,
                                      std::string& reason) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    reason = errnoText(errno);
    return false;
  }
  return true;
}

bool PosixFileSystem::renameIfFree(const std::string& from, const std::string& to,
                                   std::string& reason) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) {
    reason = errnoText(errno);
    return false;
  }
  if (::link(from.c_str(), to.c_str()) != 0) {
    reason = errnoText(errno);
    return false;
  }
  ::unlink(from.c_str());
  return true;
}

bool PosixFileSystem::removeFile(const std::string& path, std::string& reason) {
  if (::unlink(path.c_str()) != 0) {
    reason = errnoText(errno);
    return false;
  }
  return true;
}

bool PosixFileSystem::makeDirectory(const std::string& path, std::string& reason) {
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  const int error = errno;
  struct stat status {};
  // A directory already there is what was asked for, also through the user's own link.
  if (error == EEXIST && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return true;
  reason = errnoText(error);
  return false;
}

}  // namespace pelkor
