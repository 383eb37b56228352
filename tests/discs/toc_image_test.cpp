#include "discs/toc_image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "cd/sizes.h"
#include "discs/cue_image.h"
#include "discs/toc_parser.h"
#include "support/run_command.h"

namespace pelkor {
namespace {

namespace fs = std::filesystem;
using Bytes = std::string;
constexpr std::size_t S = kSectorBytes;

// Bytes no two files share: a simple generator seeded by the file's name.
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

std::string le16(uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string le32(uint32_t v) {
  return le16(static_cast<uint16_t>(v)) + le16(static_cast<uint16_t>(v >> 16));
}

// A RIFF WAVE header for `pcmBytes` of audio at `rate` Hz; a LIST chunk
// stands before the data chunk, as many writers put one.
Bytes waveHeader(std::size_t pcmBytes, uint32_t rate = 44100) {
  Bytes fmt =
      "fmt " + le32(16) + le16(1) + le16(2) + le32(rate) + le32(rate * 4) + le16(4) + le16(16);
  Bytes list = "LIST" + le32(3) + "abc" + std::string(1, '\0');
  Bytes body = "WAVE" + fmt + list + "data" + le32(static_cast<uint32_t>(pcmBytes));
  return "RIFF" + le32(static_cast<uint32_t>(body.size() + pcmBytes)) + body;
}
Bytes waveFile(const Bytes& pcm) { return waveHeader(pcm.size()) + pcm; }

Bytes swapped(Bytes b) {
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
  return b;
}

Bytes zeros(std::size_t bytes) { return Bytes(bytes, '\0'); }

struct WrittenFile {
  std::string name;
  Bytes bytes;
};

struct ExpectedTrack {
  int number;
  int32_t startLba;
  std::optional<int32_t> pregapLba;
  bool isAudio = true;
};

class TocImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pelkor toc-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  void write(const std::string& name, const Bytes& bytes) {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream out(dir_ / name, std::ios::binary);
    out << bytes;
  }

  std::string sheetPath(const std::string& name = "disc.toc") { return (dir_ / name).string(); }

  std::unique_ptr<DiscSource> open(const std::string& path) {
    Result<std::unique_ptr<DiscSource>> source = openTocImage(path);
    EXPECT_TRUE(source.ok()) << source.reason();
    return source ? std::move(*source) : nullptr;
  }

  static void expectTracks(const DiscLayout& layout, const std::vector<ExpectedTrack>& tracks) {
    ASSERT_EQ(layout.tracks.size(), tracks.size());
    EXPECT_EQ(layout.firstTrack, tracks.front().number);
    EXPECT_EQ(layout.lastTrack, tracks.back().number);
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      const TrackInfo& got = layout.tracks[i];
      EXPECT_EQ(got.number, tracks[i].number);
      EXPECT_EQ(got.startLba, tracks[i].startLba) << "track " << tracks[i].number;
      EXPECT_EQ(got.pregapLba, tracks[i].pregapLba) << "track " << tracks[i].number;
      EXPECT_EQ(got.isAudio, tracks[i].isAudio) << "track " << tracks[i].number;
      EXPECT_EQ(got.session, 1);
    }
  }

  fs::path dir_;
};

struct ShapeCase {
  const char* label;
  std::string sheet;
  std::vector<WrittenFile> files;
  std::vector<ExpectedTrack> tracks;
  int32_t leadOutLba;
  Bytes disc;  // every sector of the disc as CD audio, from LBA 0
};

// Each shape of sheet, with the disc it must give: the expected bytes are put
// together from the files the test wrote, in cdrdao's byte order rules.
TEST_F(TocImageTest, SheetShapesGiveTheDiscCdrdaoWouldWrite) {
  const Bytes w1 = patternBytes("w1", 30 * S), r2 = patternBytes("r2", 40 * S);
  const Bytes music = patternBytes("music", 20 * S), data = patternBytes("data", 10 * S);
  const Bytes le = patternBytes("le", 25 * S);
  Bytes subBlocks, subSectors;
  for (int i = 0; i < 5; ++i) {
    Bytes sector = patternBytes("sub" + std::to_string(i), S);
    subBlocks += sector + patternBytes("rw" + std::to_string(i), 96);
    subSectors += sector;
  }
  const ShapeCase cases[] = {
      {"silence before track 1, a WAVE and a raw file, PREGAP, a piece ending inside a sector",
       "CD_DA\n// one.wav is little-endian, two.cdr big-endian\n"
       "TRACK AUDIO\nSILENCE 00:00:10\nSTART\nFILE \"one.wav\" 0 00:00:20\n"
       "TRACK AUDIO\nFILE \"one.wav\" 00:00:20\nFILE \"two.cdr\" 0 1000\n"
       "TRACK AUDIO\nPREGAP 00:00:05\nFILE \"two.cdr\" 1000\n",
       {{"one.wav", waveFile(w1)}, {"two.cdr", r2}},
       {{1, 10, 0}, {2, 30, std::nullopt}, {3, 47, 42}},
       86,
       zeros(10 * S) + w1.substr(0, 20 * S) + w1.substr(20 * S) + swapped(r2.substr(0, 4000)) +
           zeros(12 * S - 10 * S - 4000) + zeros(5 * S) + swapped(r2.substr(4000)) +
           zeros(39 * S - (40 * S - 4000))},
      {"a raw data track last, from a byte offset, after ZERO as its pregap",
       "CD_ROM\nTRACK AUDIO\nFILE \"mixed.bin\" 0 00:00:20\n"
       "TRACK MODE1_RAW\nZERO 00:00:03\nSTART\nDATAFILE \"mixed.bin\" #47040 00:00:10\n",
       {{"mixed.bin", music + data}},
       {{1, 0, std::nullopt}, {2, 23, 20, false}},
       33,
       swapped(music) + zeros(3 * S) + data},
      {"SWAP: a raw file of little-endian samples; FIRST_TRACK_NO; a start as a sample count",
       "FIRST_TRACK_NO 5\nTRACK AUDIO\nFILE \"le.bin\" SWAP 0 00:00:15\n"
       "TRACK AUDIO\nAUDIOFILE \"le.bin\" SWAP 8820\n",
       {{"le.bin", le}},
       {{5, 0, std::nullopt}, {6, 15, std::nullopt}},
       25,
       le},
      {"audio with sub-channel data: the 96 bytes after each sector are left out",
       "TRACK AUDIO RW_RAW\nNO COPY\nDATAFILE \"sub.bin\"\n",
       {{"sub.bin", subBlocks}},
       {{1, 0, std::nullopt}},
       5,
       swapped(subSectors)},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.label);
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove(entry.path());
    for (const WrittenFile& f : c.files) write(f.name, f.bytes);
    write("disc.toc", c.sheet);
    std::unique_ptr<DiscSource> source = open(sheetPath());
    ASSERT_NE(source, nullptr);
    DiscLayout layout = *source->layout();
    expectTracks(layout, c.tracks);
    EXPECT_EQ(layout.leadOutLba, c.leadOutLba);
    ASSERT_EQ(c.disc.size(), static_cast<std::size_t>(c.leadOutLba) * S);
    std::vector<uint8_t> whole(c.disc.size(), 0xA5);
    Result<void> r = source->readAudio(0, static_cast<uint32_t>(c.leadOutLba), whole.data());
    ASSERT_TRUE(r.ok()) << r.reason();
    EXPECT_TRUE(std::memcmp(whole.data(), c.disc.data(), whole.size()) == 0);
    // Reads of a block's size from every sector give the same bytes.
    for (int32_t lba = 0; lba < c.leadOutLba; lba += 7) {
      uint32_t n = static_cast<uint32_t>(std::min<int32_t>(27, c.leadOutLba - lba));
      std::vector<uint8_t> got(n * S, 0x5A);
      ASSERT_TRUE(source->readAudio(lba, n, got.data()).ok()) << "LBA " << lba;
      EXPECT_TRUE(std::memcmp(got.data(), c.disc.data() + lba * S, got.size()) == 0)
          << "LBA " << lba;
    }
    std::vector<uint8_t> one(2 * S);
    EXPECT_FALSE(source->readAudio(c.leadOutLba, 1, one.data()).ok());
    EXPECT_FALSE(source->readAudio(c.leadOutLba - 1, 2, one.data()).ok());
    EXPECT_FALSE(source->readAudio(-1, 1, one.data()).ok());
  }
}

// A sheet over a BIN that make_disc-style rippers write (little-endian
// samples, one file): cdrdao takes its samples as big-endian, so they come
// out swapped; SWAP gives them back as they are.
TEST_F(TocImageTest, AFileNamedTwiceReadsItsSectorsInCdrdaosByteOrder) {
  const Bytes bin = patternBytes("bin", 150 * S);
  write("disc.bin", bin);
  for (bool swap : {false, true}) {
    SCOPED_TRACE(swap ? "SWAP" : "as cdrdao reads it");
    std::string word = swap ? " SWAP" : "";
    write("disc.toc", "CD_DA\n\nTRACK AUDIO\nFILE \"disc.bin\"" + word +
                          " 0 00:01:25\n\nTRACK AUDIO\nFILE \"disc.bin\"" + word +
                          " 00:01:25 00:00:50\n");
    std::unique_ptr<DiscSource> source = open(sheetPath());
    ASSERT_NE(source, nullptr);
    expectTracks(*source->layout(), {{1, 0, std::nullopt}, {2, 100, std::nullopt}});
    EXPECT_EQ(source->layout()->leadOutLba, 150);
    std::vector<uint8_t> got(150 * S);
    ASSERT_TRUE(source->readAudio(0, 150, got.data()).ok());
    Bytes want = swap ? bin : swapped(bin);
    EXPECT_TRUE(std::memcmp(got.data(), want.data(), got.size()) == 0);
    EXPECT_FALSE(source->readAudio(149, 2, got.data()).ok());
  }
}

TEST_F(TocImageTest, ReadsOfACookedDataTrackFailAndNameIt) {
  write("music.cdr", patternBytes("music", 30 * S));
  write("data.iso", patternBytes("cooked", 10 * 2048));
  write("disc.toc",
        "CD_ROM\nTRACK AUDIO\nFILE \"music.cdr\" 0\nTRACK MODE1\nDATAFILE \"data.iso\"\n");
  std::unique_ptr<DiscSource> source = open(sheetPath());
  ASSERT_NE(source, nullptr);
  expectTracks(*source->layout(), {{1, 0, std::nullopt}, {2, 30, std::nullopt, false}});
  EXPECT_EQ(source->layout()->leadOutLba, 40);
  std::vector<uint8_t> got(30 * S);
  EXPECT_TRUE(source->readAudio(0, 30, got.data()).ok());
  Result<void> r = source->readAudio(29, 2, got.data());
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.reason().find("data track 2"), std::string::npos) << r.reason();
  EXPECT_NE(r.reason().find("2048-byte"), std::string::npos) << r.reason();
}

// The details a disc keeps besides its sectors: the catalogue number, ISRCs,
// flags, and CD-Text of the first language of the map, whatever other
// blocks (SIZE_INFO, binary GENRE, other languages) stand beside it.
TEST_F(TocImageTest, DiscAndTrackDetailsComeFromTheSheet) {
  const fs::path data = fs::path(__FILE__).parent_path() / "data" / "toc";
  fs::copy_file(data / "multi_file.toc", dir_ / "disc.toc");
  write("01.wav", waveFile(patternBytes("01", 30 * S)));
  write("02.wav", waveFile(patternBytes("02", 25 * S)));
  write("03.cdr", patternBytes("03", 100 * S));
  write("04.wav", waveFile(patternBytes("04", 10 * S + S / 2)));
  write("data.iso", patternBytes("iso", 16 * 2048));
  std::unique_ptr<DiscSource> source = open(sheetPath());
  ASSERT_NE(source, nullptr);
  DiscLayout layout = *source->layout();
  EXPECT_EQ(layout.catalog, "0724384960650");
  EXPECT_EQ(layout.title, "Songs \"Live\"");
  EXPECT_EQ(layout.performer, "The Band");
  ASSERT_EQ(layout.tracks.size(), 5u);
  // 30 sectors; PREGAP 150 + 25; 75 of silence and 30 + 70 of 03.cdr, START
  // at 85; 20 of silence joined to 10.5 of 04.wav, padded to 31; ZERO 150,
  // 16 of data.iso, ZERO 10.
  expectTracks(
      layout,
      {{1, 0, std::nullopt}, {2, 180, 30}, {3, 290, 205}, {4, 400, 380}, {5, 561, 411, false}});
  EXPECT_EQ(layout.leadOutLba, 587);
  const TrackInfo& one = layout.tracks[0];
  EXPECT_EQ(one.title, "Opening");
  EXPECT_EQ(one.performer, "The Band");
  EXPECT_EQ(one.isrc, "USRC17607839");
  EXPECT_TRUE(one.flags.copyPermitted);
  EXPECT_FALSE(one.flags.preEmphasis);
  EXPECT_EQ(layout.tracks[1].title, "Caf\xE9");
  EXPECT_TRUE(layout.tracks[1].flags.preEmphasis);
  EXPECT_FALSE(layout.tracks[1].flags.copyPermitted);
  EXPECT_TRUE(layout.tracks[2].flags.fourChannel);
  EXPECT_EQ(layout.tracks[3].title, "");

  // A map that leaves block 0 out shows its first block.
  Result<ParsedTocSheet> other = parseTocSheet(
      "CD_TEXT { LANGUAGE_MAP { 1 : 8 } LANGUAGE 0 { TITLE \"unmapped\" }\n"
      "LANGUAGE 1 { TITLE \"Lieder\" } }\nTRACK AUDIO\nSILENCE 00:00:10\n");
  ASSERT_TRUE(other.ok()) << other.reason();
  EXPECT_EQ(other->title, "Lieder");
}

struct BadSheet {
  const char* label;
  std::string sheet;               // written as disc.toc
  std::vector<WrittenFile> files;  // written beside it
  std::vector<std::string> reasonHas;
};

// Each sheet has one thing wrong; the one reason names the sheet and says what.
TEST_F(TocImageTest, UnusableSheetsGiveOneReasonAndStayOffStderr) {
  const Bytes twenty = patternBytes("t", 20 * S);
  const std::string audio = "TRACK AUDIO\nFILE \"t.cdr\" 0\n";
  const BadSheet cases[] = {
      {"missing file",
       "TRACK AUDIO\nFILE \"gone.cdr\" 0\n",
       {},
       {"line 2", "gone.cdr", "No such file"}},
      {"a directory as file", "TRACK AUDIO\nFILE \"sub\" 0\n", {}, {"line 2", "sub", "directory"}},
      {"a FIFO statement", "TRACK AUDIO\nFIFO \"/tmp/f\" 1000\n", {}, {"line 2", "FIFO"}},
      {"standard input as file", "TRACK AUDIO\nFILE \"-\" 0\n", {}, {"line 2", "standard input"}},
      {"no tracks", "CD_DA\n", {}, {"no TRACK"}},
      {"unknown keyword",
       "CD_DA\n" + audio + "SPEED 2\n",
       {{"t.cdr", twenty}},
       {"line 4", "SPEED"}},
      {"lower-case keyword", "track AUDIO\n", {}, {"line 1", "unexpected character"}},
      {"a string that does not end", "TRACK AUDIO\nFILE \"t.cdr 0\n", {}, {"line 2", "string"}},
      {"a NUL byte", std::string("CD_DA\n\0\n", 8), {}, {"line 2", "NUL"}},
      {"seconds past 59", "TRACK AUDIO\nSILENCE 00:60:00\n", {}, {"line 2", "seconds"}},
      {"a track without data",
       "TRACK AUDIO\nTRACK AUDIO\nSILENCE 00:00:10\n",
       {},
       {"line 2", "expected FILE"}},
      {"FILE in a data track",
       "TRACK MODE1\nFILE \"t.cdr\" 0\n",
       {{"t.cdr", twenty}},
       {"line 2", "audio tracks"}},
      {"FILE mixed with ZERO",
       audio + "ZERO 00:00:02\n",
       {{"t.cdr", twenty}},
       {"line 3", "cannot be mixed"}},
      {"START past the track's end",
       audio + "START 00:00:20\n",
       {{"t.cdr", twenty}},
       {"line 3", "START"}},
      {"START twice",
       "TRACK AUDIO\nPREGAP 00:00:02\nFILE \"t.cdr\" 0\nSTART\n",
       {{"t.cdr", twenty}},
       {"line 4", "already set"}},
      {"INDEX past the track's end",
       audio + "INDEX 00:00:20\n",
       {{"t.cdr", twenty}},
       {"line 3", "INDEX"}},
      {"start past the file's end",
       "TRACK AUDIO\nFILE \"t.cdr\" 00:00:20\n",
       {{"t.cdr", twenty}},
       {"line 2", "t.cdr", "11760 samples"}},
      {"length past the file's end",
       "TRACK AUDIO\nFILE \"t.cdr\" 0 00:00:21\n",
       {{"t.cdr", twenty}},
       {"line 2", "too short"}},
      {"offset past the file's end",
       "TRACK MODE1\nDATAFILE \"t.cdr\" #50000\n",
       {{"t.cdr", twenty}},
       {"line 2", "#50000"}},
      {"48 kHz WAVE",
       "TRACK AUDIO\nFILE \"dat.wav\" 0\n",
       {{"dat.wav", waveHeader(4 * S, 48000) + zeros(4 * S)}},
       {"line 2", "dat.wav", "48000 Hz"}},
      {"a raw file named .wav",
       "TRACK AUDIO\nFILE \"raw.wav\" 0\n",
       {{"raw.wav", twenty}},
       {"line 2", "not a RIFF WAVE"}},
      {"a bad ISRC", "TRACK AUDIO\nISRC \"US-RC1-76\"\nSILENCE 00:00:10\n", {}, {"line 2", "ISRC"}},
      {"a bad catalogue number",
       "CATALOG \"12345\"\nTRACK AUDIO\nSILENCE 00:00:10\n",
       {},
       {"line 1", "13 digits"}},
      {"a zero PREGAP",
       "TRACK AUDIO\nPREGAP 00:00:00\nSILENCE 00:00:10\n",
       {},
       {"line 2", "PREGAP is 0"}},
      {"a language block beyond 7",
       "CD_TEXT { LANGUAGE 8 { } }\nTRACK AUDIO\nSILENCE 00:00:10\n",
       {},
       {"line 1", "0 to 7"}},
      {"binary CD-Text past 255",
       "CD_TEXT { LANGUAGE 0 { SIZE_INFO { 1, 256 } } }\n",
       {},
       {"line 1", "0 to 255"}},
  };
  for (const BadSheet& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "sub");
    for (const WrittenFile& f : c.files) write(f.name, f.bytes);
    write("disc.toc", c.sheet);
    ::testing::internal::CaptureStderr();
    Result<std::unique_ptr<DiscSource>> source = openTocImage(sheetPath());
    std::string stderrText = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(source.ok());
    const std::string& reason = source.reason();
    EXPECT_EQ(reason.rfind(sheetPath() + ": ", 0), 0u) << reason;
    for (const std::string& part : c.reasonHas)
      EXPECT_NE(reason.find(part), std::string::npos) << "want '" << part << "' in: " << reason;
    EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
    EXPECT_EQ(stderrText, "");
  }
}

// A disc holds tracks 1 to 99: the 100th track is refused with its line,
// however many follow (libcdio crashed on 150 and on 300).
TEST_F(TocImageTest, NinetyNineTracksAreADiscAndMoreAreRefused) {
  struct Count {
    int tracks;
    int firstTrack;
    bool usable;
  };
  for (Count c : {Count{99, 1, true}, Count{100, 1, false}, Count{150, 1, false},
                  Count{300, 1, false}, Count{10, 90, true}, Count{11, 90, false}}) {
    SCOPED_TRACE(std::to_string(c.tracks) + " tracks from " + std::to_string(c.firstTrack));
    std::string sheet = "CD_DA\nFIRST_TRACK_NO " + std::to_string(c.firstTrack) + "\n";
    for (int i = 0; i < c.tracks; ++i) sheet += "TRACK AUDIO\nSILENCE 00:00:10\n";
    write("disc.toc", sheet);
    Result<std::unique_ptr<DiscSource>> source = openTocImage(sheetPath());
    ASSERT_EQ(source.ok(), c.usable) << source.reason();
    if (c.usable) {
      DiscLayout layout = *(*source)->layout();
      EXPECT_EQ(layout.lastTrack, c.firstTrack + c.tracks - 1);
      EXPECT_EQ(layout.leadOutLba, 10 * c.tracks);
    } else {
      int line = 2 * (100 - c.firstTrack) + 3;
      EXPECT_NE(source.reason().find("line " + std::to_string(line) + ": more tracks"),
                std::string::npos)
          << source.reason();
    }
  }
}

// A FIFO would block an open (and then a read) forever.
TEST_F(TocImageTest, FifosAreRefusedWithoutBlocking) {
  ASSERT_EQ(mkfifo((dir_ / "pipe.cdr").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir_ / "pipe.toc").c_str(), 0600), 0);
  write("disc.toc", "TRACK AUDIO\nFILE \"pipe.cdr\" 0\n");
  Result<std::unique_ptr<DiscSource>> source = openTocImage(sheetPath());
  ASSERT_FALSE(source.ok());
  EXPECT_NE(source.reason().find("\"pipe.cdr\": is a FIFO"), std::string::npos) << source.reason();
  source = openTocImage(sheetPath("pipe.toc"));
  ASSERT_FALSE(source.ok());
  EXPECT_NE(source.reason().find("pipe.toc: is a FIFO"), std::string::npos) << source.reason();
}

// Sheets name their files relative to their own folder, wherever the program runs from.
TEST_F(TocImageTest, FilesAreFoundFromTheSheetsFolder) {
  Bytes a = patternBytes("a", 50 * S);
  write("album/my disc.bin", a);
  write("album/disc.toc",
        "CD_DA\n\nTRACK AUDIO\nFILE \"my disc.bin\" SWAP 0 00:00:30\n\n"
        "TRACK AUDIO\nFILE \"my disc.bin\" SWAP 00:00:30 00:00:20\n");
  fs::path here = fs::current_path();
  fs::current_path("/");
  Result<std::unique_ptr<DiscSource>> source = openTocImage(sheetPath("album/disc.toc"));
  fs::current_path(here);
  ASSERT_TRUE(source.ok()) << source.reason();
  EXPECT_EQ((*source)->name(), sheetPath("album/disc.toc"));
  EXPECT_EQ((*source)->layout()->leadOutLba, 50);
  std::vector<uint8_t> got(50 * S);
  ASSERT_TRUE((*source)->readAudio(0, 50, got.data()).ok());
  EXPECT_TRUE(std::memcmp(got.data(), a.data(), got.size()) == 0);
}

// A sheet cdrdao read-toc wrote for a real album, over a WAVE file of the
// album's length (sparse: only its header is written): the track offsets and
// the length in seconds that FreeDB's published disc ID was made of.
TEST_F(TocImageTest, AReadTocSheetGivesThePublishedTableOfContents) {
  const fs::path data = fs::path(__FILE__).parent_path() / "data" / "toc";
  fs::copy_file(data / "hidden_track_album.toc", dir_ / "disc.toc");
  const uint64_t pcmBytes = uint64_t{(50 * 60 + 39) * 75 + 71} * S;
  write("album.wav", waveHeader(static_cast<std::size_t>(pcmBytes)));
  ASSERT_EQ(
      ::truncate((dir_ / "album.wav").c_str(), static_cast<off_t>(waveHeader(0).size() + pcmBytes)),
      0);
  std::unique_ptr<DiscSource> source = open(sheetPath());
  ASSERT_NE(source, nullptr);
  DiscLayout layout = *source->layout();
  std::vector<int32_t> offsets;
  for (const TrackInfo& t : layout.tracks) offsets.push_back(t.startLba + 150);
  EXPECT_EQ(offsets, (std::vector<int32_t>{15370, 35019, 51532, 69190, 84292, 96826, 112527, 132448,
                                           148595, 168072, 185539, 203331, 222103}));
  EXPECT_EQ((layout.leadOutLba + 150) / 75, 3244);
  EXPECT_EQ(layout.tracks[0].pregapLba, 0);
}

// cdrdao's own reading of a sheet (it looks files up from the working
// directory): each track's START (INDEX 01), its pregap and the END of the
// last one.
struct CdrdaoTrack {
  int32_t start = 0;
  int32_t pregap = 0;
};

std::vector<CdrdaoTrack> cdrdaoShowToc(const fs::path& sheet, int32_t& end) {
  std::vector<CdrdaoTrack> tracks;
  testing::CommandResult r =
      testing::runCommand("cd " + testing::shellQuoted(sheet.parent_path().string()) +
                          " && cdrdao show-toc " + testing::shellQuoted(sheet.filename().string()));
  std::regex field(R"((TRACK|PREGAP|START|END)\*? +[0-9:]*(\( *([0-9]+)\))?)");
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), field);
       it != std::sregex_iterator(); ++it) {
    std::string word = (*it)[1];
    int32_t value = (*it)[3].matched ? std::stoi((*it)[3]) : 0;
    if (word == "TRACK") tracks.emplace_back();
    if (tracks.empty()) continue;
    if (word == "PREGAP") tracks.back().pregap = value;
    if (word == "START") tracks.back().start = value;
    if (word == "END") end = value;
  }
  return tracks;
}

// The committed sheets, over files of the sizes they need, against cdrdao's
// reading of the same sheets; the read-cd sheet also against toc2cue's CUE
// sheet, read by the CUE reader.
TEST_F(TocImageTest, TrackStartsAgreeWithCdrdaoAndToc2cue) {
  if (!testing::haveTool("cdrdao") || !testing::haveTool("toc2cue"))
    GTEST_SKIP() << "cdrdao (with toc2cue) is not installed";
  const fs::path data = fs::path(__FILE__).parent_path() / "data" / "toc";
  write("01.wav", waveFile(patternBytes("01", 30 * S)));
  write("02.wav", waveFile(patternBytes("02", 25 * S)));
  write("03.cdr", patternBytes("03", 100 * S));
  write("04.wav", waveFile(patternBytes("04", 10 * S + S / 2)));
  write("data.iso", patternBytes("iso", 16 * 2048));
  write("disc.bin", patternBytes("disc", 1500 * S));
  for (const char* name : {"multi_file.toc", "read_cd.toc"}) {
    SCOPED_TRACE(name);
    fs::copy_file(data / name, dir_ / name);
    std::unique_ptr<DiscSource> source = open(sheetPath(name));
    ASSERT_NE(source, nullptr);
    DiscLayout layout = *source->layout();
    int32_t end = -1;
    std::vector<CdrdaoTrack> cdrdao = cdrdaoShowToc(sheetPath(name), end);
    ASSERT_EQ(cdrdao.size(), layout.tracks.size());
    for (std::size_t i = 0; i < cdrdao.size(); ++i) {
      const TrackInfo& t = layout.tracks[i];
      EXPECT_EQ(t.startLba, cdrdao[i].start) << "track " << i + 1;
      EXPECT_EQ(t.startLba - t.pregapLba.value_or(t.startLba), cdrdao[i].pregap)
          << "track " << i + 1;
    }
    EXPECT_EQ(layout.leadOutLba, end);
  }
  std::string cue = sheetPath("read_cd.cue");
  testing::CommandResult converted =
      testing::runCommand("cd " + testing::shellQuoted(dir_.string()) + " && toc2cue read_cd.toc " +
                          testing::shellQuoted(cue));
  ASSERT_EQ(converted.exitCode, 0) << converted.out;
  Result<std::unique_ptr<DiscSource>> opened = openCueImage(cue);
  ASSERT_TRUE(opened.ok()) << opened.reason();
  std::unique_ptr<DiscSource> viaCue = std::move(opened).value();
  DiscLayout fromCue = *viaCue->layout();
  DiscLayout fromToc = *open(sheetPath("read_cd.toc"))->layout();
  ASSERT_EQ(fromCue.tracks.size(), fromToc.tracks.size());
  for (std::size_t i = 0; i < fromCue.tracks.size(); ++i) {
    EXPECT_EQ(fromToc.tracks[i].startLba, fromCue.tracks[i].startLba) << "track " << i + 1;
    EXPECT_EQ(fromToc.tracks[i].pregapLba, fromCue.tracks[i].pregapLba) << "track " << i + 1;
    EXPECT_EQ(fromToc.tracks[i].isAudio, fromCue.tracks[i].isAudio) << "track " << i + 1;
  }
  EXPECT_EQ(fromToc.leadOutLba, fromCue.leadOutLba);
}

}  // namespace
}  // namespace pelkor
