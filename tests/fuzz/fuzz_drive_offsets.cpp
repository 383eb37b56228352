// Feeds arbitrary bytes to the reader of AccurateRip's list of drives, with a
// drive named by the first bytes, and checks that a found offset is one the
// list holds: the 16-bit value at the start of a whole record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "drive/drive_offsets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace pelkor;
  // The first byte splits a name of up to 40 bytes into vendor and model.
  DriveIdentity drive;
  std::size_t nameBytes = 0;
  if (size > 0) {
    nameBytes = std::min<std::size_t>(size - 1, 40);
    const std::string name(reinterpret_cast<const char*>(data + 1), nameBytes);
    const std::size_t split = std::min<std::size_t>(data[0] % 41, name.size());
    drive.vendor = name.substr(0, split);
    drive.model = name.substr(split);
  }
  const std::span<const uint8_t> list(data, size);
  const std::optional<int32_t> offset = offsetInList(list, drive);
  if (!offset) return 0;
  bool held = false;
  for (std::size_t at = 0; at + kDriveOffsetRecordBytes <= size; at += kDriveOffsetRecordBytes) {
    held = held || *offset == static_cast<int16_t>(data[at] | (data[at + 1] << 8));
  }
  if (!held || drive.model.empty()) std::abort();
  return 0;
}
