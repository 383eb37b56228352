#pragma once
// A release's front cover from the Cover Art Archive: GET
// BASE/release/MBID/front (which redirects to the image), at most a few MiB,
// accepted only when the bytes are a JPEG or PNG image whose size can be read.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "cd/result.h"

namespace pelkor {

inline constexpr const char* kCoverArtUrlVariable = "PELKOR_COVERART_URL";
inline constexpr const char* kDefaultCoverArtUrl = "https://coverartarchive.org";
inline constexpr std::size_t kMaxCover_bytes = std::size_t{4} << 20;

struct CoverImage {
  std::vector<uint8_t> bytes;
  std::string mimeType;   // "image/jpeg" or "image/png"
  std::string extension;  // "jpg" or "png"
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 0;  // bits a pixel
};

// What the bytes are, read from them (never from what a server says); a
// failure for anything but a JPEG or PNG whose header gives its size.
Result<CoverImage> coverImageOf(std::span<const uint8_t> bytes);

struct CoverArtOptions {
  std::string baseUrl = kDefaultCoverArtUrl;  // "" turns the fetch off
  std::string userAgent;
  long timeout_s = 15;
  std::size_t maxBytes = kMaxCover_bytes;
  std::function<bool()> stopped{};  // true ends the fetch at once
};

// The reason of a fetch that `stopped` ended.
inline constexpr const char* kCoverStopped = "lookup stopped";

// The front image of release `releaseId` (an MBID: anything else is refused
// before a URL is made); a failure with a short reason ("no front cover",
// "cannot reach H", ..., kCoverStopped).
Result<CoverImage> fetchFrontCover(const std::string& releaseId, const CoverArtOptions& options);

}  // namespace pelkor
