#pragma once
// Deterministic synthetic disc content, shared by the in-memory disc of the
// tests and the image generator in tools/. Every sample is a pure function of
// (kind, seed, absolute frame index), so any sector can be made on its own.

#include <cstdint>
#include <optional>
#include <string_view>

namespace pelkor {

enum class TrackKind {
  music,    // tones with a slow vibrato plus a low hash noise: no two sectors alike
  noise,    // white noise
  silence,  // digital silence
  tone,     // a pure 300 Hz tone: its period of 147 frames divides a sector's 588
  data,     // a MODE1/2352 data sector: sync, header, pseudo-random user data
};

std::optional<TrackKind> trackKindFromName(std::string_view name);
std::string_view trackKindName(TrackKind kind);

// Fills one 2352-byte sector at `lba` (which also names the frames of audio
// kinds and the header address of data sectors).
void fillSyntheticSector(TrackKind kind, uint64_t seed, int32_t lba, uint8_t* out);

}  // namespace pelkor
