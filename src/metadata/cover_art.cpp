#include "metadata/cover_art.h"

#include <zlib.h>

#include <chrono>
#include <string_view>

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

// Whether a PNG is whole: chunk after chunk, each within the bytes and its
// CRC right, from IHDR to IEND with image data between. A cover cut short
// in its transfer or changed on the way fails here.
bool pngWhole(std::span<const uint8_t> b) {
  bool imageData = false;
  for (std::size_t at = 8; b.size() - at >= 12;) {
    const uint32_t length = be32(b, at);
    if (length > b.size() - at - 12) return false;
    const std::span<const uint8_t> typed = b.subspan(at + 4, 4 + std::size_t{length});
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), typed.data(), static_cast<uInt>(typed.size()));
    if (crc != be32(b, at + 8 + length)) return false;
    const std::string_view type(reinterpret_cast<const char*>(typed.data()), 4);
    if (at == 8 && type != "IHDR") return false;
    if (type == "IDAT") imageData = true;
    if (type == "IEND") return imageData;
    at += 12 + std::size_t{length};
  }
  return false;
}

// Whether a JPEG is whole: the segments after its frame header lead to the
// start of a scan, and an end-of-image marker follows (entropy-coded data
// never holds FF D9; bytes after the marker are left alone).
bool jpegWhole(std::span<const uint8_t> b, std::size_t afterFrame) {
  std::size_t at = afterFrame;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xFF) return false;
    const uint8_t marker = b[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0xDA) break;  // the start of a scan
    at += 2 + be16(b, at + 2);
  }
  if (at + 4 > b.size()) return false;
  for (std::size_t i = at + 2 + be16(b, at + 2); i + 1 < b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0xD9) return true;
  }
  return false;
}

// JPEG: segments after SOI up to a start-of-frame marker (C0-CF but C4, C8
// and CC), which gives precision, height, width and components.
bool readJpeg(std::span<const uint8_t> b, CoverImage& image, std::size_t& frameEnd) {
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
      frameEnd = at + 2 + length;
      return image.width > 0 && image.height > 0;
    }
    at += 2 + length;
  }
  return false;
}

}  // namespace

Result<CoverImage> coverImageOf(std::span<const uint8_t> bytes) {
  CoverImage image;
  std::size_t frameEnd = 0;
  if (readPng(bytes, image)) {
    if (!pngWhole(bytes)) return Failure{"the cover is a damaged PNG image (cut short or changed)"};
  } else if (readJpeg(bytes, image, frameEnd)) {
    if (!jpegWhole(bytes, frameEnd)) {
      return Failure{"the cover is a damaged JPEG image (cut short)"};
    }
  } else {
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
