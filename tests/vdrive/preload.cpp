// The C library functions the virtual drive stands behind, loaded with
// LD_PRELOAD: the stat family, the open family, close, ioctl, read, pread
// and lseek, and the variants that programs built against older C libraries
// or with _FORTIFY_SOURCE call. A call about the device's path or one of its
// descriptors is answered by the virtual drive; every other call goes on to
// the C library.

#undef _FORTIFY_SOURCE  // the checked variants are defined here themselves

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>

#include "preload_state.h"

namespace {

namespace vd = pelkor::vdrive::preload;

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(vd::realFunction(name));
}

#define PELKOR_REAL(name) static const auto real_##name = real<decltype(&::name)>(#name)

int failWith(int error) {
  errno = error;
  return -1;
}

int statDevice(struct stat* out) {
  vd::deviceStat(out);
  return 0;
}

// open's mode argument is there only when the flags ask for a new file.
bool hasMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

int openOrPass(int dirfd, const char* path, int flags, mode_t mode,
               int (*pass)(int, const char*, int, mode_t)) {
  if (vd::isDevice(dirfd, path)) {
    int error = 0;
    const int fd = vd::openDevice(flags, error);
    return fd >= 0 ? fd : failWith(error);
  }
  return pass(dirfd, path, flags, mode);
}

int passOpenat(int dirfd, const char* path, int flags, mode_t mode) {
  PELKOR_REAL(openat);
  return real_openat(dirfd, path, flags, mode);
}

int passOpen(int, const char* path, int flags, mode_t mode) {
  PELKOR_REAL(open);
  return real_open(path, flags, mode);
}

ssize_t readOrPass(int fd, void* buffer, std::size_t count, const int64_t* offset) {
  int error = 0;
  const ssize_t n = vd::readOn(fd, buffer, count, offset, error);
  return n >= 0 ? n : failWith(error);
}

}  // namespace

extern "C" {

// The stat family.
int stat(const char* path, struct stat* out) noexcept {
  if (vd::isDevice(AT_FDCWD, path)) return statDevice(out);
  PELKOR_REAL(stat);
  return real_stat(path, out);
}

int lstat(const char* path, struct stat* out) noexcept {
  if (vd::isDevice(AT_FDCWD, path)) return statDevice(out);
  PELKOR_REAL(lstat);
  return real_lstat(path, out);
}

int fstat(int fd, struct stat* out) noexcept {
  if (vd::ownsDescriptor(fd)) return statDevice(out);
  PELKOR_REAL(fstat);
  return real_fstat(fd, out);
}

int fstatat(int dirfd, const char* path, struct stat* out, int flags) noexcept {
  if (vd::namesDevice(dirfd, path, flags)) return statDevice(out);
  PELKOR_REAL(fstatat);
  return real_fstatat(dirfd, path, out, flags);
}

int stat64(const char* path, struct stat64* out) noexcept {
  return stat(path, reinterpret_cast<struct stat*>(out));
}
int lstat64(const char* path, struct stat64* out) noexcept {
  return lstat(path, reinterpret_cast<struct stat*>(out));
}
int fstat64(int fd, struct stat64* out) noexcept {
  return fstat(fd, reinterpret_cast<struct stat*>(out));
}
int fstatat64(int dirfd, const char* path, struct stat64* out, int flags) noexcept {
  return fstatat(dirfd, path, reinterpret_cast<struct stat*>(out), flags);
}

// What programs built against a C library before 2.33 call; on x86-64 the
// version argument names the one layout there is.
int __xstat(int, const char* path, struct stat* out) { return stat(path, out); }
int __lxstat(int, const char* path, struct stat* out) { return lstat(path, out); }
int __fxstat(int, int fd, struct stat* out) { return fstat(fd, out); }
int __fxstatat(int, int dirfd, const char* path, struct stat* out, int flags) {
  return fstatat(dirfd, path, out, flags);
}
int __xstat64(int, const char* path, struct stat* out) { return stat(path, out); }
int __lxstat64(int, const char* path, struct stat* out) { return lstat(path, out); }
int __fxstat64(int, int fd, struct stat* out) { return fstat(fd, out); }
int __fxstatat64(int, int dirfd, const char* path, struct stat* out, int flags) {
  return fstatat(dirfd, path, out, flags);
}

int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* out) noexcept {
  if (vd::namesDevice(dirfd, path, flags)) {
    vd::deviceStatx(out);
    return 0;
  }
  PELKOR_REAL(statx);
  return real_statx(dirfd, path, flags, mask, out);
}

// The open family.
int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (hasMode(flags)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return openOrPass(AT_FDCWD, path, flags, mode, passOpen);
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (hasMode(flags)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return openOrPass(AT_FDCWD, path, flags | O_LARGEFILE, mode, passOpen);
}

int openat(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (hasMode(flags)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return openOrPass(dirfd, path, flags, mode, passOpenat);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (hasMode(flags)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return openOrPass(dirfd, path, flags | O_LARGEFILE, mode, passOpenat);
}

int __open_2(const char* path, int flags) { return open(path, flags); }
int __open64_2(const char* path, int flags) { return open64(path, flags); }
int __openat_2(int dirfd, const char* path, int flags) { return openat(dirfd, path, flags); }
int __openat64_2(int dirfd, const char* path, int flags) { return openat64(dirfd, path, flags); }

int close(int fd) {
  vd::closed(fd);
  PELKOR_REAL(close);
  return real_close(fd);
}

int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (vd::ownsDescriptor(fd)) {
    int error = 0;
    const int rc = vd::ioctlOn(fd, request, arg, error);
    return rc == -1 ? failWith(error) : rc;
  }
  PELKOR_REAL(ioctl);
  return real_ioctl(fd, request, arg);
}

// Reading the block device: 2048-byte sectors of the data tracks.
ssize_t read(int fd, void* buffer, size_t count) {
  if (vd::ownsDescriptor(fd)) return readOrPass(fd, buffer, count, nullptr);
  PELKOR_REAL(read);
  return real_read(fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  if (vd::ownsDescriptor(fd)) {
    const int64_t at = offset;
    return readOrPass(fd, buffer, count, &at);
  }
  PELKOR_REAL(pread);
  return real_pread(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
  return pread(fd, buffer, count, static_cast<off_t>(offset));
}

ssize_t __read_chk(int fd, void* buffer, size_t count, size_t) { return read(fd, buffer, count); }
ssize_t __pread_chk(int fd, void* buffer, size_t count, off_t offset, size_t) {
  return pread(fd, buffer, count, offset);
}
ssize_t __pread64_chk(int fd, void* buffer, size_t count, off64_t offset, size_t) {
  return pread(fd, buffer, count, static_cast<off_t>(offset));
}

off_t lseek(int fd, off_t offset, int whence) noexcept {
  if (vd::ownsDescriptor(fd)) {
    int error = 0;
    const off_t at = vd::seekOn(fd, offset, whence, error);
    return at >= 0 ? at : failWith(error);
  }
  PELKOR_REAL(lseek);
  return real_lseek(fd, offset, whence);
}

off64_t lseek64(int fd, off64_t offset, int whence) noexcept {
  return lseek(fd, static_cast<off_t>(offset), whence);
}

}  // extern "C"
