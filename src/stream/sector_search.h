#pragma once
// Finding one sector's bytes in a buffer by exact comparison: how copies of
// one region, read from different landings, are aligned with each other.

#include <cstdint>
#include <optional>
#include <span>

namespace pelkor {

// The shift in bytes (a multiple of 4) at which the 2352 bytes of `sector`
// lie in `buffer` around byte `at`, within `reach` bytes either way; only
// when they lie there at exactly one shift (silence, a constant or a short
// period lies at many, and tells no position).
[[nodiscard]] std::optional<int32_t> uniqueShift(const uint8_t* sector,
                                                 std::span<const uint8_t> buffer, int32_t at,
                                                 int32_t reach);

}  // namespace pelkor
