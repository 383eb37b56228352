#include "discs/nrg_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace pelkor {
namespace {

namespace fs = std::filesystem;

std::string be(uint64_t v, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(v >> (8 * i));
  return out;
}

std::string chunk(const std::string& id, uint32_t length, std::size_t bodyBytes) {
  return id + be(length, 4) + std::string(bodyBytes, '\0');
}

// 1 KB of image: sectors, then the chunk list at byte 512, then the footer.
std::string nrgImage(const std::string& chunks, bool version2 = true, int64_t chunksAt = 512) {
  std::string footer = version2
                           ? "NER5" + be(static_cast<uint64_t>(chunksAt), 8)
                           : std::string(4, '\0') + "NERO" + be(static_cast<uint64_t>(chunksAt), 4);
  std::string image(512, 'S');
  image += chunks;
  image.resize(1024 - footer.size(), '\0');
  return image + footer;
}

struct NrgCase {
  const char* label;
  std::string image;
  bool usable;
  const char* reasonHas;
};

TEST(NrgCheckTest, EveryChunkMustLieInsideTheFile) {
  const NrgCase cases[] = {
      {"chunks up to END!",
       nrgImage(chunk("CUEX", 16, 16) + chunk("DAOX", 8, 8) + chunk("END!", 0, 0)), true, ""},
      {"version 1 footer", nrgImage(chunk("CUES", 4, 4) + chunk("END!", 0, 0), false), true, ""},
      // libcdio crashes on this one.
      {"length 0xFFFFFFF0", nrgImage(chunk("CUEX", 0xFFFFFFF0u, 16) + chunk("END!", 0, 0)), false,
       "claims 4294967280 bytes"},
      {"length one past the footer", nrgImage(chunk("DAOX", 1024 - 512 - 12 - 8 + 1, 0)), false,
       "past the end"},
      {"no END!", nrgImage(chunk("CUEX", 16, 16)), false, "without an END!"},
      {"footer points past the file", nrgImage(chunk("END!", 0, 0), true, 4096), false,
       "footer points to byte 4096"},
      {"no footer", std::string(1024, 'x'), false, "neither a NERO nor a NER5"},
  };
  fs::path path = fs::temp_directory_path() / ("pelkor-nrg-" + std::to_string(::getpid()) + ".nrg");
  for (const NrgCase& c : cases) {
    SCOPED_TRACE(c.label);
    {
      std::ofstream out(path, std::ios::binary);
      out << c.image;
    }
    Result<void> checked = checkNrgChunks(path.string());
    EXPECT_EQ(checked.ok(), c.usable) << checked.reason();
    if (!c.usable) {
      EXPECT_NE(checked.reason().find(c.reasonHas), std::string::npos) << checked.reason();
    }
    EXPECT_EQ(hasNrgFooter(path.string()), std::string(c.label) != "no footer");
  }
  fs::remove(path);
}

}  // namespace
}  // namespace pelkor
