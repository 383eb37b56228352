#include "metadata/cover_art.h"

#include <chrono>

#include "metadata/musicbrainz_answer.h"
#include "net/http_client.h"

namespace pelkor {
namespace {

uint32_t be16(std::span<const uint8_t> b, std::size_t at) {
  return static_cast<uint32_t>(b[at] << 8 | b[at + 1]);
}

uint32_t be32(std::span<const uint8_t> b, std::size_t at) {
  return be16(b, at) << 16 | be16(b, at + 2);
}

// PNG: the signature, then IHDR with width, height, bit depth and colour type.
bool readPng(std::span<const uint8_t> b, CoverImage& image) {
  static constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (b.size() < 33 || !std::equal(std::begin(kSignature), std::end(kSignature), b.begin()))
    return false;
  if (b[12] != 'I' || b[13] != 'H' || b[14] != 'D' || b[15] != 'R') return false;
  image.width = be32(b, 16);
  image.height = be32(b, 20);
  const uint32_t channels[] = {1, 0, 3, 1, 2, 0, 4};
  const uint8_t colour = b[25];
  if (colour > 6 || channels[colour] == 0) return false;
  image.depth = b[24] * (colour == 3 ? 1 : channels[colour]);
  image.mimeType = "image/png";
  image.extension = "png";
  return image.width > 0 && image.height > 0;
}

// JPEG: segments after SOI up to a start-of-frame marker (C0-CF but C4, C8
// and CC), which gives precision, height, width and components.
bool readJpeg(std::span<const uint8_t> b, CoverImage& image) {
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return false;
  std::size_t at = 2;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xFF) return false;
    const uint8_t marker = b[at + 1];
    if (marker == 0xFF) {
      ++at;  // fill byte
      continue;
    }
    const uint32_t length = be16(b, at + 2);
    if (length < 2) return false;
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (at + 10 > b.size()) return false;
      image.height = be16(b, at + 5);
      image.width = be16(b, at + 7);
      image.depth = static_cast<uint32_t>(b[at + 4]) * b[at + 9];
      image.mimeType = "image/jpeg";
      image.extension = "jpg";
      return image.width > 0 && image.height > 0;
    }
    at += 2 + length;
  }
  return false;
}

}  // namespace

Result<CoverImage> coverImageOf(std::span<const uint8_t> bytes) {
  CoverImage image;
  if (!readPng(bytes, image) && !readJpeg(bytes, image)) {
    return Failure{"the cover is no JPEG or PNG image"};
  }
  image.bytes.assign(bytes.begin(), bytes.end());
  return image;
}

Result<CoverImage> fetchFrontCover(const std::string& releaseId, const CoverArtOptions& options) {
  if (options.baseUrl.empty()) return Failure{"cover art lookup off"};
  if (!isMbid(releaseId)) return Failure{"no MusicBrainz release to ask for"};
  HttpRequest request;
  std::string base = options.baseUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  request.url = base + "/release/" + releaseId + "/front";
  request.userAgent = options.userAgent;
  request.connectTimeout = std::chrono::seconds(options.timeout_s);
  request.totalTimeout = std::chrono::seconds(options.timeout_s);
  request.maxBody_bytes = options.maxBytes;
  request.maxRedirects = 5;
  request.stopped = options.stopped;
  HttpFailure failure;
  const Result<HttpAnswer> answer = httpGet(request, &failure);
  if (!answer) {
    if (failure.kind == HttpFailureKind::stopped) return Failure{kCoverStopped};
    if (failure.kind == HttpFailureKind::tooLarge) {
      return Failure{"the cover is larger than " + std::to_string(options.maxBytes) + " bytes"};
    }
    return answer.failure();
  }
  if (answer->status == 404) return Failure{"no front cover for this release"};
  return coverImageOf(answer->body);
}

}  // namespace pelkor
