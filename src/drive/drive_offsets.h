#pragma once
// AccurateRip's list of drives and their read offsets (DriveOffsets.bin):
// records of 69 bytes, each a little-endian 16-bit offset in samples, the
// drive's name as "VENDOR - MODEL" in 32 bytes padded with NULs, and fields
// this reader does not use.

#include <cstdint>
#include <optional>
#include <span>

#include "discs/drive_commands.h"

namespace pelkor {

inline constexpr std::size_t kDriveOffsetRecordBytes = 69;

// The offset the list gives the drive of that vendor and model (in any
// letter case, runs of blanks alike); nullopt when it holds none. A short
// last record is passed over.
[[nodiscard]] std::optional<int32_t> offsetInList(std::span<const uint8_t> list,
                                                  const DriveIdentity& drive);

}  // namespace pelkor
