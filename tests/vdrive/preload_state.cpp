#include "preload_state.h"

#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "discs/libcdio_source.h"
#include "linux_kernel.h"
#include "report.h"
#include "vdrive_options.h"
#include "virtual_drive.h"

namespace pelkor::vdrive::preload {
namespace {

constexpr unsigned kScsiCdromMajor = 11;

using StatFunction = int (*)(const char*, struct stat*);
using OpenFunction = int (*)(const char*, int, ...);
using CloseFunction = int (*)(int);

std::string baseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string dirName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string canonical(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

std::string linkTarget(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

void quietLog(cdio_log_level_t, const char*) {}

class State {
 public:
  State(std::string device, const char* disc, const char* report, const char* trace)
      : device_(std::move(device)),
        baseName_(baseName(device_)),
        report_(report != nullptr ? report : "") {
    directory_ = canonical(dirName(device_));
    discText_ = disc != nullptr ? disc : "";
    if (trace != nullptr && *trace != '\0') {
      trace_ = std::fopen(trace, "a");
      if (trace_ != nullptr) std::setvbuf(trace_, nullptr, _IOLBF, 0);
    }
    VdriveOptions options;
    std::string reason;
    if (!parseVdriveDisc(discText_, options, reason)) {
      discError_ = std::string(kDiscVariable) + ": " + reason;
      std::fprintf(stderr, "pelkor_vdrive: %s\n", discError_.c_str());
      options = VdriveOptions{};
    }
    std::unique_ptr<DiscSource> source;
    if (!options.discPath.empty()) {
      // Opening an image may set libcdio's log handler and level, which
      // belong to the program.
      const cdio_log_handler_t handler = cdio_log_set_handler(quietLog);
      const cdio_log_level_t level = cdio_loglevel_default;
      Result<std::unique_ptr<DiscSource>> opened = openLibcdioSource(options.discPath);
      cdio_log_set_handler(handler);
      cdio_loglevel_default = level;
      if (opened) {
        source = std::move(opened).value();
      } else {
        discError_ = opened.reason();
        std::fprintf(stderr, "pelkor_vdrive: %s\n", discError_.c_str());
      }
    }
    drive_ = std::make_unique<VirtualDrive>(std::move(source), std::move(options));
    kernel_ = std::make_unique<LinuxKernel>(*drive_, trace_);
  }

  ~State() {
    if (trace_ != nullptr) std::fclose(trace_);
  }

  bool isDevice(int dirfd, const char* path) const {
    if (path == nullptr || *path == '\0') return false;
    const std::string text(path);
    if (text == device_) return true;
    if (baseName(text) != baseName_) return false;
    std::string directory = dirName(text);
    if (text[0] != '/') {
      std::string base;
      if (dirfd == AT_FDCWD) {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) != nullptr) base = cwd;
      } else {
        base = linkTarget("/proc/self/fd/" + std::to_string(dirfd));
      }
      if (base.empty()) return false;
      directory = base + "/" + directory;
    }
    return !directory_.empty() && canonical(directory) == directory_;
  }

  void stat(struct stat* out) {
    static const auto realStat = reinterpret_cast<StatFunction>(realFunction("stat"));
    struct stat placeholder {};
    const bool exists = realStat != nullptr && realStat(device_.c_str(), &placeholder) == 0;
    *out = {};
    if (exists) *out = placeholder;
    out->st_mode = S_IFBLK | (exists ? (placeholder.st_mode & 07777) : 0660);
    out->st_rdev = makedev(kScsiCdromMajor, 0);
    out->st_size = 0;
    out->st_blksize = 2048;
    out->st_blocks = 0;
    out->st_nlink = exists ? placeholder.st_nlink : 1;
  }

  int open(int flags, int& error) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    used_ = true;
    if (const int refused = kernel_->open(flags); refused != 0) {
      error = refused;
      return -1;
    }
    static const auto realOpen = reinterpret_cast<OpenFunction>(realFunction("open"));
    const int fd = realOpen("/dev/null", O_RDONLY | (flags & O_CLOEXEC));
    if (fd < 0) {
      error = errno;
      return -1;
    }
    positions_[fd] = 0;
    open_.fetch_add(1);
    return fd;
  }

  bool owns(int fd) {
    if (open_.load() == 0) return false;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return positions_.count(fd) != 0;
  }

  void closed(int fd) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (positions_.erase(fd) != 0) open_.fetch_sub(1);
  }

  int ioctl(unsigned long request, void* arg, int& error) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return kernel_->ioctl(request, arg, error);
  }

  ssize_t read(int fd, void* buffer, std::size_t count, const int64_t* offset, int& error) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const int64_t at = offset != nullptr ? *offset : positions_[fd];
    if (at < 0) {
      error = EINVAL;
      return -1;
    }
    const ssize_t n = kernel_->read(static_cast<uint64_t>(at), buffer, count, error);
    if (offset == nullptr && n > 0) positions_[fd] += n;
    return n;
  }

  off_t seek(int fd, off_t offset, int whence, int& error) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const int64_t base = whence == SEEK_SET   ? 0
                         : whence == SEEK_CUR ? positions_[fd]
                         : whence == SEEK_END ? static_cast<int64_t>(kernel_->sizeBytes())
                                              : -1;
    if (base < 0 || base + offset < 0) {
      error = EINVAL;
      return -1;
    }
    positions_[fd] = base + offset;
    return static_cast<off_t>(positions_[fd]);
  }

  void writeReport() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!used_ || report_.empty()) return;
    RunFacts facts;
    facts.program = linkTarget("/proc/self/exe");
    facts.pid = static_cast<long>(::getpid());
    facts.device = device_;
    facts.disc = discText_;
    facts.discError = discError_;
    const std::string json = reportJson(*drive_, facts);
    static const auto realOpen = reinterpret_cast<OpenFunction>(realFunction("open"));
    const int fd = realOpen(report_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
      std::fprintf(stderr, "pelkor_vdrive: cannot write %s: %s\n", report_.c_str(),
                   std::strerror(errno));
      return;
    }
    // One write, so that the reports of processes that share the file stay whole lines.
    if (::write(fd, json.data(), json.size()) != static_cast<ssize_t>(json.size()))
      std::fprintf(stderr, "pelkor_vdrive: cannot write %s\n", report_.c_str());
    static const auto realClose = reinterpret_cast<CloseFunction>(realFunction("close"));
    realClose(fd);
  }

 private:
  std::string device_;
  std::string baseName_;
  std::string directory_;
  std::string report_;
  std::string discText_;
  std::string discError_;
  std::FILE* trace_ = nullptr;
  std::unique_ptr<VirtualDrive> drive_;
  std::unique_ptr<LinuxKernel> kernel_;
  // The kernel's work can come back through the interposed functions (an
  // image read with pread), so the lock may be taken again by its holder.
  std::recursive_mutex mutex_;
  std::map<int, int64_t> positions_;
  std::atomic<int> open_{0};
  bool used_ = false;
};

State* state = nullptr;
std::atomic<bool> ready{false};

__attribute__((constructor)) void setUp() {
  const char* device = std::getenv(kDeviceVariable);
  if (device == nullptr || *device == '\0') return;
  state = new State(device, std::getenv(kDiscVariable), std::getenv(kReportVariable),
                    std::getenv(kTraceVariable));
  ready.store(true);
}

__attribute__((destructor)) void tearDown() {
  if (!ready.load()) return;
  state->writeReport();
  // The state stays: a destructor of the program may still touch the device.
}

}  // namespace

void* realFunction(const char* name) { return ::dlsym(RTLD_NEXT, name); }

bool active() { return ready.load(std::memory_order_acquire); }

bool isDevice(int dirfd, const char* path) { return active() && state->isDevice(dirfd, path); }

bool ownsDescriptor(int fd) { return active() && state->owns(fd); }

bool namesDevice(int dirfd, const char* path, int flags) {
  if ((flags & AT_EMPTY_PATH) && path != nullptr && *path == '\0') return ownsDescriptor(dirfd);
  return isDevice(dirfd, path);
}

void deviceStat(struct stat* out) { state->stat(out); }

void deviceStatx(struct statx* out) {
  struct stat st {};
  state->stat(&st);
  *out = {};
  out->stx_mask = STATX_BASIC_STATS;
  out->stx_blksize = static_cast<uint32_t>(st.st_blksize);
  out->stx_nlink = static_cast<uint32_t>(st.st_nlink);
  out->stx_uid = st.st_uid;
  out->stx_gid = st.st_gid;
  out->stx_mode = static_cast<uint16_t>(st.st_mode);
  out->stx_ino = st.st_ino;
  out->stx_atime = {st.st_atim.tv_sec, static_cast<uint32_t>(st.st_atim.tv_nsec), 0};
  out->stx_mtime = {st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec), 0};
  out->stx_ctime = {st.st_ctim.tv_sec, static_cast<uint32_t>(st.st_ctim.tv_nsec), 0};
  out->stx_rdev_major = major(st.st_rdev);
  out->stx_rdev_minor = minor(st.st_rdev);
  out->stx_dev_major = major(st.st_dev);
  out->stx_dev_minor = minor(st.st_dev);
}

int openDevice(int flags, int& error) { return state->open(flags, error); }

void closed(int fd) {
  if (active()) state->closed(fd);
}

int ioctlOn(int, unsigned long request, void* arg, int& error) {
  return state->ioctl(request, arg, error);
}

ssize_t readOn(int fd, void* buffer, std::size_t count, const int64_t* offset, int& error) {
  return state->read(fd, buffer, count, offset, error);
}

off_t seekOn(int fd, off_t offset, int whence, int& error) {
  return state->seek(fd, offset, whence, error);
}

}  // namespace pelkor::vdrive::preload
