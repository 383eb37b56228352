#include "discs/nrg_image.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cd/sizes.h"

namespace pelkor {
namespace {

namespace fs = std::filesystem;
using Bytes = std::string;
constexpr std::size_t S = kSectorBytes;

Bytes patternBytes(const std::string& seed, std::size_t count) {
  uint32_t state = 2166136261u;
  for (char c : seed) state = (state ^ static_cast<uint8_t>(c)) * 16777619u;
  Bytes out(count, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    state = state * 1664525u + 1013904223u;
    out[i] = static_cast<char>(state >> 24);
  }
  return out;
}

Bytes be(uint64_t v, int bytes) {
  Bytes out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(v >> (8 * i));
  return out;
}

char bcd(int v) { return static_cast<char>((v / 10) << 4 | (v % 10)); }

Bytes chunk(const std::string& id, const Bytes& body) { return id + be(body.size(), 4) + body; }

// One track of a disc-at-once session: what its cue sheet gives it and how
// much of that the image holds.
struct TrackSpec {
  int32_t pregap = 0;      // INDEX 00 to INDEX 01
  int32_t pregapHeld = 0;  // the last ones of those, in the image
  int32_t sectors = 0;     // INDEX 01 to the next track
  int32_t held = 0;        // the first ones of those, in the image
  uint8_t control = 0;
  uint8_t mode = 0x07;
  uint16_t sectorBytes = 2352;
  std::string isrc = std::string(12, '\0');
};

struct Image {
  Bytes bytes;
  Bytes disc;  // the sectors from LBA 0 to the lead-out, as the cue sheet lays them out
};

// A disc-at-once image: sectors, CUEX and DAOX (CUES and DAOI in the old
// layout), `extra` chunks, END! and the footer.
Image daoImage(const std::vector<TrackSpec>& tracks, bool newLayout, const Bytes& extra = "",
               const std::string& mcn = std::string(13, '\0')) {
  Image image;
  Bytes cue, dao;
  auto entry = [&](uint8_t control, int track, int index, int32_t lba) {
    Bytes e{static_cast<char>(control << 4 | 1), track == 0xAA ? '\xAA' : bcd(track), bcd(index),
            0};
    if (newLayout) return e + be(static_cast<uint32_t>(lba), 4);
    int32_t count = lba + 150;
    return e + Bytes{0, static_cast<char>(count / 4500), static_cast<char>(count / 75 % 60),
                     static_cast<char>(count % 75)};
  };
  cue += entry(0, 0, 0, -150);
  int32_t lba = -150;  // track 1's pregap starts the disc
  int width = newLayout ? 8 : 4;
  Bytes disc;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const TrackSpec& t = tracks[i];
    int number = static_cast<int>(i) + 1;
    if (t.pregap > 0) cue += entry(t.control, number, 0, lba);
    cue += entry(t.control, number, 1, lba + t.pregap);
    Bytes pregap = patternBytes("p" + std::to_string(number), t.pregapHeld * t.sectorBytes);
    Bytes body = patternBytes("t" + std::to_string(number), t.held * t.sectorBytes);
    uint64_t pregapAt = image.bytes.size();
    image.bytes += pregap;
    uint64_t startAt = image.bytes.size();
    image.bytes += body;
    dao += t.isrc + be(t.sectorBytes, 2) + static_cast<char>(t.mode) + Bytes(3, '\0') +
           be(pregapAt, width) + be(startAt, width) + be(image.bytes.size(), width);
    // Only the sector of each block is delivered, without its sub-channel bytes.
    auto sectorsOf = [&](const Bytes& blocks) {
      Bytes out;
      for (std::size_t at = 0; at < blocks.size(); at += t.sectorBytes) out += blocks.substr(at, S);
      return out;
    };
    disc += Bytes(static_cast<std::size_t>(t.pregap - t.pregapHeld) * S, '\0') + sectorsOf(pregap) +
            sectorsOf(body) + Bytes(static_cast<std::size_t>(t.sectors - t.held) * S, '\0');
    lba += t.pregap + t.sectors;
  }
  cue += entry(0, 0xAA, 1, lba);
  dao = Bytes(4, '\0') + mcn + Bytes(3, '\0') + static_cast<char>(1) +
        static_cast<char>(tracks.size()) + dao;
  image.disc = disc.substr(150 * S);
  uint64_t chunksAt = image.bytes.size();
  image.bytes += chunk(newLayout ? "CUEX" : "CUES", cue) + chunk(newLayout ? "DAOX" : "DAOI", dao) +
                 extra + chunk("END!", "");
  image.bytes += newLayout ? "NER5" + be(chunksAt, 8) : Bytes(4, '\0') + "NERO" + be(chunksAt, 4);
  return image;
}

// CD-Text packs of one kind (0x80 titles, 0x81 performers), the disc's text first.
Bytes cdTextPacks(uint8_t type, const std::vector<std::string>& texts) {
  Bytes all;
  std::vector<int> trackOf;
  for (std::size_t t = 0; t < texts.size(); ++t) {
    for (std::size_t i = 0; i <= texts[t].size(); ++i) trackOf.push_back(static_cast<int>(t));
    all += texts[t] + '\0';
  }
  Bytes packs;
  for (std::size_t at = 0, n = 0; at < all.size(); at += 12, ++n) {
    int track = trackOf[at];
    std::size_t begin = at == 0 ? Bytes::npos : all.rfind('\0', at - 1);
    std::size_t position = at - (begin == Bytes::npos ? 0 : begin + 1);
    Bytes text = all.substr(at, 12);
    text.resize(12, '\0');
    packs += Bytes{static_cast<char>(type), static_cast<char>(track), static_cast<char>(n),
                   static_cast<char>(std::min<std::size_t>(position, 15))} +
             text + Bytes(2, '\0');
  }
  return packs;
}

class NrgImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (fs::temp_directory_path() / ("pelkor-nrg-" + std::to_string(::getpid()) + ".nrg"))
                .string();
  }
  void TearDown() override { fs::remove(path_); }

  void write(const Bytes& bytes) {
    std::ofstream out(path_, std::ios::binary);
    out << bytes;
  }

  std::unique_ptr<DiscSource> open(const Bytes& bytes) {
    write(bytes);
    Result<std::unique_ptr<DiscSource>> source = openNrgImage(path_);
    EXPECT_TRUE(source.ok()) << source.reason();
    return source ? std::move(*source) : nullptr;
  }

  static void expectDisc(DiscSource& source, const Bytes& disc) {
    int32_t leadOut = source.layout()->leadOutLba;
    ASSERT_EQ(disc.size(), static_cast<std::size_t>(leadOut) * S);
    std::vector<uint8_t> whole(disc.size(), 0xA5);
    Result<void> r = source.readAudio(0, static_cast<uint32_t>(leadOut), whole.data());
    ASSERT_TRUE(r.ok()) << r.reason();
    EXPECT_TRUE(std::memcmp(whole.data(), disc.data(), whole.size()) == 0);
    for (int32_t lba = 0; lba < leadOut; lba += 7) {
      uint32_t n = static_cast<uint32_t>(std::min<int32_t>(27, leadOut - lba));
      std::vector<uint8_t> got(n * S, 0x5A);
      ASSERT_TRUE(source.readAudio(lba, n, got.data()).ok()) << "LBA " << lba;
      EXPECT_TRUE(std::memcmp(got.data(), disc.data() + lba * S, got.size()) == 0) << "LBA " << lba;
    }
    std::vector<uint8_t> one(2 * S);
    EXPECT_FALSE(source.readAudio(leadOut, 1, one.data()).ok());
    EXPECT_FALSE(source.readAudio(leadOut - 1, 2, one.data()).ok());
    EXPECT_FALSE(source.readAudio(-1, 1, one.data()).ok());
  }

  std::string path_;
};

struct ExpectedTrack {
  int32_t startLba;
  std::optional<int32_t> pregapLba;
  bool isAudio = true;
};

struct DaoCase {
  const char* label;
  std::vector<TrackSpec> tracks;
  std::vector<ExpectedTrack> expected;
  int32_t leadOutLba;
};

// Both chunk layouts of each disc give the same table of contents and the
// same sectors; the gap sectors the image leaves out read as silence, never
// as whatever the buffer held.
TEST_F(NrgImageTest, DaoImagesInBothLayoutsGiveTheDiscTheirCueSheetDescribes) {
  const DaoCase cases[] = {
      {"first pregap held, a pregap and a track end the image leaves out, raw data track last",
       {{150, 150, 30, 30}, {20, 0, 25, 20}, {10, 10, 15, 15, 0x4, 0x05}},
       {{0, std::nullopt}, {50, 30}, {85, 75, false}},
       100},
      {"audio hidden before track 1",
       {{190, 190, 30, 30}, {0, 0, 20, 20}},
       {{40, 0}, {70, std::nullopt}},
       90},
      {"sectors with 96 bytes of sub-channel after each",
       {{150, 0, 12, 12, 0, 0x10, 2448}, {3, 3, 5, 5, 0, 0x10, 2448}},
       {{0, std::nullopt}, {15, 12}},
       20},
  };
  for (const DaoCase& c : cases) {
    for (bool newLayout : {true, false}) {
      SCOPED_TRACE(std::string(c.label) + (newLayout ? " (NER5)" : " (NERO)"));
      Image image = daoImage(c.tracks, newLayout);
      std::unique_ptr<DiscSource> source = open(image.bytes);
      ASSERT_NE(source, nullptr);
      DiscLayout layout = *source->layout();
      ASSERT_EQ(layout.tracks.size(), c.expected.size());
      EXPECT_EQ(layout.firstTrack, 1);
      EXPECT_EQ(layout.lastTrack, c.expected.size());
      for (std::size_t i = 0; i < c.expected.size(); ++i) {
        EXPECT_EQ(layout.tracks[i].number, i + 1);
        EXPECT_EQ(layout.tracks[i].startLba, c.expected[i].startLba) << "track " << i + 1;
        EXPECT_EQ(layout.tracks[i].pregapLba, c.expected[i].pregapLba) << "track " << i + 1;
        EXPECT_EQ(layout.tracks[i].isAudio, c.expected[i].isAudio) << "track " << i + 1;
      }
      EXPECT_EQ(layout.leadOutLba, c.leadOutLba);
      expectDisc(*source, image.disc);
    }
  }
}

// The MCN, ISRCs that are 12 letters and digits (anything else, such as the
// heap bytes some writers leave, is no ISRC), the flags of the cue sheet's
// control nibble, CD-Text titles and performers; chunks of other kinds are
// passed over, and CD-Text that is garbage gives no text.
TEST_F(NrgImageTest, DiscAndTrackDetailsComeFromTheChunks) {
  std::vector<TrackSpec> tracks = {
      {150, 150, 20, 20, 0x1}, {0, 0, 20, 20, 0x2}, {0, 0, 20, 20, 0x8}};
  tracks[0].isrc = "USRC17607839";
  tracks[1].isrc = "US\xFF\x01RC176079";
  tracks[2].isrc = "usrc17607839";
  Bytes text = cdTextPacks(0x80, {"A Long Album Title", "Opening", "Two", "Third Song Here"}) +
               cdTextPacks(0x81, {"The Band", "Solo", "", "Duo"});
  Bytes extra = chunk("CDTX", text) + chunk("SINF", be(3, 4)) + chunk("MTYP", be(1, 4)) +
                chunk("DINF", Bytes(7, 'x'));
  std::unique_ptr<DiscSource> source = open(daoImage(tracks, true, extra, "0724384960650").bytes);
  ASSERT_NE(source, nullptr);
  DiscLayout layout = *source->layout();
  EXPECT_EQ(layout.catalog, "0724384960650");
  EXPECT_EQ(layout.title, "A Long Album Title");
  EXPECT_EQ(layout.performer, "The Band");
  ASSERT_EQ(layout.tracks.size(), 3u);
  EXPECT_EQ(layout.tracks[0].isrc, "USRC17607839");
  EXPECT_EQ(layout.tracks[1].isrc, "");
  EXPECT_EQ(layout.tracks[2].isrc, "");
  EXPECT_EQ(layout.tracks[0].title, "Opening");
  EXPECT_EQ(layout.tracks[1].title, "Two");
  EXPECT_EQ(layout.tracks[2].title, "Third Song Here");
  EXPECT_EQ(layout.tracks[0].performer, "Solo");
  EXPECT_EQ(layout.tracks[2].performer, "Duo");
  EXPECT_TRUE(layout.tracks[0].flags.preEmphasis);
  EXPECT_TRUE(layout.tracks[1].flags.copyPermitted);
  EXPECT_TRUE(layout.tracks[2].flags.fourChannel);
  EXPECT_FALSE(layout.tracks[0].flags.copyPermitted);

  Bytes garbage = patternBytes("garbage", 18 * 40 + 7);
  for (std::size_t i = 0; i < garbage.size(); i += 18)
    garbage[i] = '\x80';  // packs that look like titles
  std::unique_ptr<DiscSource> again = open(daoImage(tracks, false, chunk("CDTX", garbage)).bytes);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->layout()->tracks.size(), 3u);
}

// Track-at-once: each track after the first follows a 2-second pregap that
// the image does not hold.
TEST_F(NrgImageTest, TaoImagesPutATwoSecondGapBeforeEveryTrackButTheFirst) {
  for (bool newLayout : {true, false}) {
    SCOPED_TRACE(newLayout ? "ETN2" : "ETNF");
    Bytes one = patternBytes("one", 30 * S), two = patternBytes("two", 20 * S);
    Bytes data = patternBytes("data", 10 * 2048);
    auto entry = [&](uint64_t offset, uint64_t size, uint8_t mode, uint32_t sector) {
      int w = newLayout ? 8 : 4;
      return be(offset, w) + be(size, w) + be(mode, 4) + be(sector, 4) +
             Bytes(newLayout ? 8 : 4, '\0');
    };
    Bytes body = one + two + data;
    uint64_t chunksAt = body.size();
    Bytes etn = entry(0, one.size(), 7, 0) + entry(one.size(), two.size(), 7, 30) +
                entry(one.size() + two.size(), data.size(), 0, 50);
    body += chunk(newLayout ? "ETN2" : "ETNF", etn) + chunk("END!", "");
    body += newLayout ? "NER5" + be(chunksAt, 8) : Bytes(4, '\0') + "NERO" + be(chunksAt, 4);
    std::unique_ptr<DiscSource> source = open(body);
    ASSERT_NE(source, nullptr);
    DiscLayout layout = *source->layout();
    ASSERT_EQ(layout.tracks.size(), 3u);
    EXPECT_EQ(layout.tracks[0].startLba, 0);
    EXPECT_EQ(layout.tracks[1].startLba, 180);
    EXPECT_EQ(layout.tracks[1].pregapLba, 30);
    EXPECT_EQ(layout.tracks[2].startLba, 350);
    EXPECT_FALSE(layout.tracks[2].isAudio);
    EXPECT_EQ(layout.leadOutLba, 360);
    std::vector<uint8_t> got(200 * S, 0xA5);
    ASSERT_TRUE(source->readAudio(0, 200, got.data()).ok());
    Bytes want = one + Bytes(150 * S, '\0') + two;
    EXPECT_TRUE(std::memcmp(got.data(), want.data(), want.size()) == 0);
    Result<void> r = source->readAudio(345, 10, got.data());
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.reason().find("data track 3"), std::string::npos) << r.reason();
    EXPECT_NE(r.reason().find("2048-byte"), std::string::npos) << r.reason();
  }
}

struct BadImage {
  const char* label;
  Bytes image;
  const char* reasonHas;
};

// 1 KB of image: sectors, then the chunk list at byte 512, then the footer.
Bytes rawImage(const Bytes& chunks, bool newLayout = true, uint64_t chunksAt = 512) {
  Bytes footer = newLayout ? "NER5" + be(chunksAt, 8) : Bytes(4, '\0') + "NERO" + be(chunksAt, 4);
  Bytes image(512, 'S');
  image += chunks;
  image.resize(1024 - footer.size(), '\0');
  return image + footer;
}

// A well-formed image with one of its chunks replaced.
Bytes withChunk(const std::string& id, const Bytes& body) {
  Bytes image = daoImage({{150, 150, 10, 10}, {0, 0, 10, 10}}, true).bytes;
  std::size_t at = image.find(id);
  std::size_t length = static_cast<std::size_t>(static_cast<uint8_t>(image[at + 7])) |
                       static_cast<std::size_t>(static_cast<uint8_t>(image[at + 6])) << 8;
  return image.replace(at, 8 + length, chunk(id, body));
}

Bytes daoBody(int first, int last, const Bytes& entries) {
  return Bytes(4, '\0') + Bytes(13, '\0') + Bytes(3, '\0') + static_cast<char>(first) +
         static_cast<char>(last) + entries;
}

Bytes repeated(const Bytes& entry, int times) {
  Bytes out;
  for (int i = 0; i < times; ++i) out += entry;
  return out;
}

Bytes daoEntry(uint16_t bytes, uint8_t mode, uint64_t pregap, uint64_t start, uint64_t end) {
  return Bytes(12, '\0') + be(bytes, 2) + static_cast<char>(mode) + Bytes(3, '\0') + be(pregap, 8) +
         be(start, 8) + be(end, 8);
}

Bytes cueEntry(int track, int index, int32_t lba) {
  return Bytes{1, track == 0xAA ? '\xAA' : bcd(track), bcd(index), 0} +
         be(static_cast<uint32_t>(lba), 4);
}

// Each image has one thing wrong; nothing is read outside the file, and the
// one reason names the image and says what.
TEST_F(NrgImageTest, UnusableImagesGiveOneReason) {
  Bytes manyCues;
  for (int i = 0; i < 300; ++i) manyCues += cueEntry(i % 100, 1, i * 10);
  manyCues += Bytes{1, '\x9A', 1, 0, 0, 0, 0, 0};  // track "9A" is no BCD number
  const BadImage cases[] = {
      // libcdio crashes on this one.
      {"a chunk length of 0xFFFFFFF0",
       rawImage(chunk("CUEX", Bytes(16, '\0')).replace(4, 4, be(0xFFFFFFF0u, 4))),
       "claims 4294967280 bytes"},
      {"a chunk one byte past the footer", rawImage("DAOX" + be(1024 - 512 - 12 - 8 + 1, 4)),
       "past the end"},
      {"no END!", rawImage(chunk("CUEX", Bytes(16, '\0'))), "without an END!"},
      {"a footer pointing past the file", rawImage(chunk("END!", ""), true, 4096),
       "footer points to byte 4096"},
      {"no footer", Bytes(1024, 'x'), "neither a NERO nor a NER5"},
      {"no track list", rawImage(chunk("MTYP", be(1, 4)) + chunk("END!", ""), false),
       "no track list"},
      {"a cue sheet of partial entries", withChunk("CUEX", Bytes(20, '\0')), "not whole entries"},
      {"300 cue entries, one with no BCD track", withChunk("CUEX", manyCues), "no BCD track"},
      {"150 tracks in the DAO chunk",
       withChunk("DAOX", daoBody(1, 150, repeated(daoEntry(2352, 7, 0, 0, 0), 150))),
       "tracks 1 to 150"},
      {"DAO entries that do not match its track count",
       withChunk("DAOX", daoBody(1, 3, repeated(daoEntry(2352, 7, 0, 0, 0), 2))), "in 2 entries"},
      {"a mode code that means other sectors than the entry's",
       withChunk("DAOX", daoBody(1, 2, repeated(daoEntry(2048, 7, 0, 0, 0), 2))),
       "means 2352-byte"},
      {"an unknown mode code",
       withChunk("DAOX", daoBody(1, 2, repeated(daoEntry(2352, 0x42, 0, 0, 0), 2))),
       "unknown mode code 66"},
      {"track sectors past the chunks",
       withChunk("DAOX", daoBody(1, 2, repeated(daoEntry(2352, 7, 0, 0, 2352 * 1000), 2))),
       "before the chunks"},
      {"more track sectors than the cue sheet has room for",
       withChunk("DAOX", daoBody(1, 2,
                                 daoEntry(2352, 7, 0, 0, 2352 * 20) +
                                     daoEntry(2352, 7, 2352 * 20, 2352 * 20, 2352 * 20))),
       "has room for"},
      {"a cue sheet without a lead-out",
       withChunk("CUEX", cueEntry(0, 0, -150) + cueEntry(1, 0, -150) + cueEntry(1, 1, 0) +
                             cueEntry(2, 1, 10)),
       "no lead-out"},
      {"a track without INDEX 01",
       withChunk("CUEX", cueEntry(1, 0, -150) + cueEntry(1, 1, 0) + cueEntry(0xAA, 1, 20)),
       "track 2 has no INDEX 01"},
      {"track 1 starting before LBA 0",
       withChunk("CUEX", cueEntry(1, 0, -150) + cueEntry(1, 1, -1) + cueEntry(2, 1, 10) +
                             cueEntry(0xAA, 1, 20)),
       "out of order"},
      {"tracks out of order",
       withChunk("CUEX", cueEntry(1, 1, 10) + cueEntry(2, 1, 5) + cueEntry(0xAA, 1, 20)),
       "out of order"},
      {"a session count of 8 bytes",
       daoImage({{150, 150, 10, 10}}, true, chunk("SINF", Bytes(8, '\0'))).bytes, "not 4"},
  };
  for (const BadImage& c : cases) {
    SCOPED_TRACE(c.label);
    write(c.image);
    Result<std::unique_ptr<DiscSource>> source = openNrgImage(path_);
    ASSERT_FALSE(source.ok());
    EXPECT_EQ(source.reason().rfind(path_ + ": ", 0), 0u) << source.reason();
    EXPECT_NE(source.reason().find(c.reasonHas), std::string::npos) << source.reason();
    EXPECT_EQ(hasNrgFooter(path_), std::string(c.label) != "no footer");
  }
}

}  // namespace
}  // namespace pelkor
