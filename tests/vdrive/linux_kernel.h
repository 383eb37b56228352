#pragma once
// The Linux kernel's side of a SCSI CD-ROM (the cdrom layer, the sr driver
// and the block layer's SCSI ioctls) in front of the virtual drive: each
// ioctl is answered by sending the drive the packets that sr sends for it,
// with its errno conventions (EIO for a CHECK CONDITION, ENOMEDIUM for NOT
// READY, a UNIT ATTENTION retried and remembered as a media change), and
// CDROM_SEND_PACKET and SG_IO pass a program's packets through with their
// sense data. Opening the device checks for media events, as the kernel does.

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "virtual_drive.h"

namespace pelkor::vdrive {

// The name of an ioctl request ("CDROMREADTOCHDR"), or its number in hex.
std::string ioctlName(unsigned long request);

class LinuxKernel {
 public:
  // `trace` (may be null) gets a line for every ioctl and packet.
  explicit LinuxKernel(VirtualDrive& drive, std::FILE* trace = nullptr)
      : drive_(drive), trace_(trace) {}

  // What open(2) of the device does: 0, or the errno it fails with.
  int open(int flags);
  // An ioctl: its return value, with `error` set when that is -1.
  int ioctl(unsigned long request, void* arg, int& error);
  // read(2) at a byte offset of the block device (2048-byte sectors).
  ssize_t read(uint64_t offset, void* buffer, std::size_t count, int& error);
  // The block device's size in bytes.
  uint64_t sizeBytes() const;

 private:
  // A packet the kernel sends on its own: retried after a unit attention.
  Outcome send(std::initializer_list<uint8_t> cdb, uint8_t* data = nullptr, std::size_t length = 0);
  Outcome execute(const uint8_t* cdb, std::size_t cdbLength, uint8_t* data, std::size_t length,
                  Origin origin);
  // sr's mapping of a failed packet onto an errno.
  static int errnoOf(const Outcome& outcome);
  // Asks the drive for media events; true when the medium changed since the last question.
  bool checkEvents();
  int sendPacket(void* arg, int& error);
  int sgIo(void* arg, int& error);
  int readTocEntry(void* arg, int& error);
  int subchannel(void* arg, int& error);
  int readAudio(void* arg, int& error);
  int readRaw(void* arg, std::size_t bytes, int& error);
  int driveStatus();
  int discStatus();

  VirtualDrive& drive_;
  std::FILE* trace_;
  bool mediaChanged_ = false;  // seen by the kernel, not yet reported
  int64_t lastChangeMs_ = 0;
};

}  // namespace pelkor::vdrive
