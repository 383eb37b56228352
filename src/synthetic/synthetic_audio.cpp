#include "synthetic/synthetic_audio.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "cd/sizes.h"
#include "dos/bytes.h"
#include "dos/device_request.h"

namespace pelkor {
namespace {

uint64_t mix(uint64_t x) {  // splitmix64 finaliser
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

int16_t clampSample(double v) {
  if (v > 32767.0) return 32767;
  if (v < -32768.0) return -32768;
  return static_cast<int16_t>(std::lround(v));
}

void putSample(uint8_t* p, int16_t v) { putLe16(p, static_cast<uint16_t>(v)); }

void musicFrame(uint64_t seed, int64_t frame, uint8_t* out) {
  constexpr double kRate = 44100.0;
  double t = static_cast<double>(frame) / kRate;
  double base = 220.0 + static_cast<double>(seed % 7) * 20.0;
  double phase = 2 * std::numbers::pi * (base * t + 3.0 * std::sin(2 * std::numbers::pi * 0.5 * t));
  double left = 9000 * std::sin(phase) + 4000 * std::sin(2.5 * phase + 0.3);
  double right = 8000 * std::sin(1.5 * phase) + 3000 * std::sin(3.01 * phase);
  uint64_t h = mix(seed ^ static_cast<uint64_t>(frame) * 0x100000001B3ull);
  // The hash noise makes every frame, and so every sector, distinct.
  left += static_cast<double>(static_cast<int64_t>(h & 0x3FF) - 512);
  right += static_cast<double>(static_cast<int64_t>((h >> 10) & 0x3FF) - 512);
  putSample(out, clampSample(left));
  putSample(out + 2, clampSample(right));
}

void dataSector(uint64_t seed, int32_t lba, uint8_t* out) {
  std::memset(out, 0, kSectorBytes);
  std::memset(out + 1, 0xFF, 10);  // sync: 00 FF x10 00
  RedBookAddress a = redBookOfLba(lba);
  auto bcd = [](uint8_t v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); };
  out[12] = bcd(a.minute);
  out[13] = bcd(a.second);
  out[14] = bcd(a.frame);
  out[15] = 1;  // mode 1
  for (std::size_t i = 16; i < 16 + 2048; i += 8) {
    uint64_t h = mix(seed ^ (static_cast<uint64_t>(static_cast<uint32_t>(lba)) << 16) ^ i);
    std::memcpy(out + i, &h, 8);
  }
}

}  // namespace

std::optional<TrackKind> trackKindFromName(std::string_view name) {
  if (name == "music") return TrackKind::music;
  if (name == "noise") return TrackKind::noise;
  if (name == "silence") return TrackKind::silence;
  if (name == "tone") return TrackKind::tone;
  if (name == "data") return TrackKind::data;
  return std::nullopt;
}

std::string_view trackKindName(TrackKind kind) {
  switch (kind) {
    case TrackKind::music: return "music";
    case TrackKind::noise: return "noise";
    case TrackKind::silence: return "silence";
    case TrackKind::tone: return "tone";
    case TrackKind::data: return "data";
  }
  return "?";
}

void fillSyntheticSector(TrackKind kind, uint64_t seed, int32_t lba, uint8_t* out) {
  const int64_t firstFrame = static_cast<int64_t>(lba) * static_cast<int64_t>(kSectorFrames);
  switch (kind) {
    case TrackKind::silence: std::memset(out, 0, kSectorBytes); return;
    case TrackKind::data: dataSector(seed, lba, out); return;
    case TrackKind::music:
      for (std::size_t i = 0; i < kSectorFrames; ++i) musicFrame(seed, firstFrame + i, out + 4 * i);
      return;
    case TrackKind::noise:
      for (std::size_t i = 0; i < kSectorFrames; ++i) {
        uint64_t h = mix(seed * 0x2545F4914F6CDD1Dull ^ static_cast<uint64_t>(firstFrame + i));
        putLe32(out + 4 * i, static_cast<uint32_t>(h));
      }
      return;
    case TrackKind::tone:
      for (std::size_t i = 0; i < kSectorFrames; ++i) {
        // Exactly periodic in the frame index, so every sector is the same.
        double phase = 2 * std::numbers::pi * static_cast<double>((firstFrame + i) % 147) / 147.0;
        int16_t v = clampSample(12000 * std::sin(phase));
        putSample(out + 4 * i, v);
        putSample(out + 4 * i + 2, v);
      }
      return;
  }
}

}  // namespace pelkor
