// The cover image read from its bytes, and fetched from a local archive.

#include "metadata/cover_art.h"

#include <gtest/gtest.h>

#include "support/http_server.h"
#include "support/image_headers.h"
#include "support/musicbrainz_json.h"

namespace pelkor {
namespace {

using testing::CannedAnswer;
using testing::fakeMbid;
using testing::HttpServer;
using testing::jpegHeader;
using testing::pngHeader;

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

std::string changedAt(std::string bytes, std::size_t at) {
  bytes[at] ^= 0x01;
  return bytes;
}

TEST(CoverImage, TheKindAndSizeComeFromTheBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* mime;  // null: refused
    uint32_t width, height, depth;
  };
  const Case cases[] = {
      {"PNG RGBA", pngHeader(500, 400, 8, 6), "image/png", 500, 400, 32},
      {"PNG palette", pngHeader(10, 20, 4, 3), "image/png", 10, 20, 4},
      {"JPEG", jpegHeader(600, 300), "image/jpeg", 600, 300, 24},
      {"PNG of no size", pngHeader(0, 400, 8, 2), nullptr, 0, 0, 0},
      {"PNG of a bad colour type", pngHeader(5, 5, 8, 5), nullptr, 0, 0, 0},
      {"JPEG cut in its frame", jpegHeader(600, 300).substr(0, 16), nullptr, 0, 0, 0},
      {"HTML", "<html>not found</html>", nullptr, 0, 0, 0},
      // Damaged on the way: cut short after the header, or a byte changed.
      {"PNG cut to 40 bytes", pngHeader(500, 400, 8, 6).substr(0, 40), nullptr, 0, 0, 0},
      {"PNG without its IEND", pngHeader(500, 400, 8, 6).substr(0, 57), nullptr, 0, 0, 0},
      {"PNG with a changed byte", changedAt(pngHeader(500, 400, 8, 6), 43), nullptr, 0, 0, 0},
      {"JPEG cut in its scan", jpegHeader(600, 300).substr(0, 40), nullptr, 0, 0, 0},
      {"JPEG without its EOI", jpegHeader(600, 300).substr(0, 45), nullptr, 0, 0, 0},
      {"JPEG with bytes after its EOI", jpegHeader(600, 300) + std::string(8, '\0'), "image/jpeg",
       600, 300, 24},
      {"empty", "", nullptr, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<CoverImage> image = coverImageOf(bytesOf(c.bytes));
    ASSERT_EQ(image.ok(), c.mime != nullptr) << image.reason();
    if (!image) continue;
    EXPECT_EQ(image->mimeType, c.mime);
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(image->depth, c.depth);
    EXPECT_EQ(image->bytes, bytesOf(c.bytes));
  }
}

TEST(CoverArtArchive, TheFrontImageAfterARedirectAndEveryFailureAReason) {
  HttpServer server;
  const std::string release = fakeMbid(1);
  server.answer("/release/" + release + "/front",
                CannedAnswer{307, "", false, "text/plain", {"Location: /img/front.jpg"}});
  server.answer("/img/front.jpg", CannedAnswer{200, jpegHeader(64, 64), false, "image/jpeg"});
  server.answer("/release/" + fakeMbid(2) + "/front", CannedAnswer{200, std::string(5000, 'x')});
  server.answer("/release/" + fakeMbid(3) + "/front", CannedAnswer{200, "<html></html>"});
  server.answer("/release/" + fakeMbid(4) + "/front",
                CannedAnswer{200, pngHeader(64, 64, 8, 2).substr(0, 40), false, "image/png"});
  CoverArtOptions options;
  options.baseUrl = server.origin();
  options.maxBytes = 4096;
  options.timeout_s = 2;

  Result<CoverImage> front = fetchFrontCover(release, options);
  ASSERT_TRUE(front) << front.reason();
  EXPECT_EQ(front->extension, "jpg");

  struct Case {
    std::string release;
    const char* reason;
  };
  const Case cases[] = {
      {fakeMbid(9), "no front cover"},
      {fakeMbid(2), "larger than 4096 bytes"},
      {fakeMbid(3), "no JPEG or PNG"},
      {fakeMbid(4), "the cover is a damaged PNG image"},
      {"../../etc/passwd", "no MusicBrainz release"},
  };
  const std::size_t before = server.requests().size();
  for (const Case& c : cases) {
    Result<CoverImage> image = fetchFrontCover(c.release, options);
    ASSERT_FALSE(image) << c.release;
    EXPECT_NE(image.reason().find(c.reason), std::string::npos) << image.reason();
  }
  EXPECT_EQ(server.requests().size(), before + 4);  // the bad ID asked nothing
}

// A stop ends a fetch the server stalls, once it has the request.
TEST(CoverArtArchive, AStopEndsTheFetch) {
  HttpServer server;
  server.stall("/release/");
  CoverArtOptions options;
  options.baseUrl = server.origin();
  options.stopped = [&server] { return !server.requests().empty(); };
  const Result<CoverImage> front = fetchFrontCover(fakeMbid(1), options);
  ASSERT_FALSE(front);
  EXPECT_EQ(front.reason(), kCoverStopped);
}

}  // namespace
}  // namespace pelkor
