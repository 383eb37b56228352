#pragma once
// The state of the preloaded virtual drive in a process: the device path it
// stands behind (PELKOR_VDRIVE), the drive and the kernel in front of it,
// the file descriptors opened on it, the trace and the report at exit. The
// interposed C library functions of preload.cpp ask it whether a path or a
// descriptor is the device's and let it answer; everything else goes to the
// C library untouched.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace pelkor::vdrive::preload {

// The C library's own function `name`, next after this library.
void* realFunction(const char* name);

// False until the library is set up and when PELKOR_VDRIVE is unset.
bool active();

// Whether `path` (relative to `dirfd`, AT_FDCWD for the working directory)
// names the device; a null path names nothing.
bool isDevice(int dirfd, const char* path);
bool ownsDescriptor(int fd);
// The same for the *at functions' flags: with AT_EMPTY_PATH and an empty
// path, `dirfd` itself.
bool namesDevice(int dirfd, const char* path, int flags);

// The device's status: a block device, major 11 (SCSI CD-ROM), minor 0.
void deviceStat(struct stat* out);
void deviceStatx(struct statx* out);

// open(2) of the device: a descriptor, or -1 with `error` set.
int openDevice(int flags, int& error);
void closed(int fd);
int ioctlOn(int fd, unsigned long request, void* arg, int& error);
// read(2) (`offset` null: at the descriptor's position, which moves on) and pread(2).
ssize_t readOn(int fd, void* buffer, std::size_t count, const int64_t* offset, int& error);
off_t seekOn(int fd, off_t offset, int whence, int& error);

}  // namespace pelkor::vdrive::preload
