#include "discs/cue_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "cd/sizes.h"
#include "discs/rip_sheet.h"
#include "support/run_command.h"

namespace pelkor {
namespace {

namespace fs = std::filesystem;
using Bytes = std::string;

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

// A RIFF WAVE file around `pcm`; `extra` chunks go between fmt and data.
Bytes waveFile(const Bytes& pcm, uint16_t channels = 2, uint32_t rate = 44100, uint16_t bits = 16,
               const Bytes& extra = "") {
  Bytes fmt = "fmt " + le32(16) + le16(1) + le16(channels) + le32(rate) +
              le32(rate * channels * bits / 8) + le16(static_cast<uint16_t>(channels * bits / 8)) +
              le16(bits);
  Bytes body = "WAVE" + fmt + extra + "data" + le32(static_cast<uint32_t>(pcm.size())) + pcm;
  return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

Bytes swapped(Bytes b) {
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
  return b;
}

Bytes zeros(std::size_t sectors) { return Bytes(sectors * kSectorBytes, '\0'); }

constexpr std::size_t S = kSectorBytes;

struct WrittenFile {
  std::string name;
  Bytes bytes;
};

struct ExpectedTrack {
  int32_t startLba;
  std::optional<int32_t> pregapLba;
  bool isAudio = true;
  uint8_t session = 1;
};

struct ShapeCase {
  const char* label;
  std::string sheet;
  std::vector<WrittenFile> files;
  std::vector<ExpectedTrack> tracks;
  int32_t leadOutLba;
  Bytes disc;  // every audio sector of the disc, from LBA 0; empty: not compared
  std::optional<int32_t> audioEnd{};  // where the audio ends, when it is not the lead-out
};

class CueImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pelkor cue-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  void write(const std::string& name, const Bytes& bytes) {
    std::ofstream out(dir_ / name, std::ios::binary);
    out << bytes;
  }

  std::string sheetPath(const std::string& name = "disc.cue") { return (dir_ / name).string(); }

  fs::path dir_;
};

// Each shape of sheet that rippers write, with the disc it must give: the
// expected bytes are put together from the files the test wrote.
TEST_F(CueImageTest, SheetShapesGiveTheDiscTheirAuthorsMeant) {
  const Bytes a = patternBytes("a", 30 * S), b = patternBytes("b", 40 * S);
  const Bytes w1 = patternBytes("w1", 25 * S), w2 = patternBytes("w2", 30 * S);
  const Bytes halfSector = patternBytes("half", 10 * S + S / 2);
  const Bytes x = patternBytes("x", 50 * S);
  const Bytes raw = patternBytes("raw", 20 * S), music = patternBytes("music", 30 * S);
  const Bytes cooked = patternBytes("cooked", 10 * 2048);
  const Bytes pregap = patternBytes("pregap", 150 * S);
  // An Enhanced CD: 30 sectors of audio, then the lead-out and lead-in
  // (11,250 sectors that no file holds), a pregap of 150 and 20 data sectors.
  const std::string session2 =
      "REM LEAD-OUT 01:30:00\nREM SESSION 02\nREM LEAD-IN 01:00:00\nREM PREGAP 00:02:00\n";
  const std::vector<ExpectedTrack> enhanced = {{0, std::nullopt}, {11430, 11280, false, 2}};
  const ShapeCase cases[] = {
      {"one file per track, pregap at the start of the track's own file",
       "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
       "FILE \"b.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:10\n",
       {{"a.bin", a}, {"b.bin", b}},
       {{0, std::nullopt}, {40, 30}},
       70,
       a + b},
      {"pregap at the end of the previous file (noncompliant), a third track in the second file",
       "FILE \"01.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
       "  TRACK 02 AUDIO\n    INDEX 00 00:00:20\nFILE \"02.wav\" WAVE\n    INDEX 01 00:00:00\n"
       "  TRACK 03 AUDIO\n    INDEX 01 00:00:15\n",
       {{"01.wav", waveFile(w1)}, {"02.wav", waveFile(w2)}},
       {{0, std::nullopt}, {25, 20}, {40, std::nullopt}},
       55,
       w1 + w2},
      {"WAVE with other chunks (one of odd size) and PCM ending inside a sector: padded",
       "FILE \"half.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n",
       {{"half.wav",
         waveFile(halfSector, 2, 44100, 16,
                  "LIST" + le32(5) + "abcde" + std::string(1, '\0') + "fact" + le32(4) + "1234")}},
       {{0, std::nullopt}},
       11,
       halfSector + Bytes(S / 2, '\0')},
      {"MOTOROLA: big-endian samples come out swapped",
       "FILE \"m.bin\" MOTOROLA\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n",
       {{"m.bin", a}},
       {{0, std::nullopt}},
       30,
       swapped(a)},
      {"PREGAP and POSTGAP are silence that moves every later sector",
       "FILE \"x.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n    POSTGAP 00:00:05\n"
       "  TRACK 02 AUDIO\n    PREGAP 00:00:10\n    INDEX 01 00:00:20\n"
       "  TRACK 03 AUDIO\n    INDEX 01 00:00:40\n    POSTGAP 00:00:02\n",
       {{"x.bin", x}},
       {{0, std::nullopt}, {35, 25}, {55, std::nullopt}},
       67,
       x.substr(0, 20 * S) + zeros(15) + x.substr(20 * S) + zeros(2)},
      {"lower-case keywords, a file name in another letter case, quoted text untouched",
       "\xEF\xBB\xBFrem comment \"x\"\ntitle \"track 01 audio\"\nfile \"A.BIN\" binary\n"
       "  track 01 audio\n    index 01 00:00:00\n  Track 02 Audio\n    Flags dcp\n"
       "    Index 01 00:00:10\n",
       {{"a.bin", a}},
       {{0, std::nullopt}, {10, std::nullopt}},
       30,
       a},
      {"raw data track first",
       "FILE \"mixed.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
       "  TRACK 02 AUDIO\n    INDEX 00 00:00:18\n    INDEX 01 00:00:20\n",
       {{"mixed.bin", raw + music}},
       {{0, std::nullopt, false}, {20, 18}},
       50,
       raw + music},
      {"cooked data track last: its sectors are 2048 bytes in the file",
       "FILE \"enhanced.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
       "  TRACK 02 MODE1/2048\n    INDEX 01 00:00:30\n",
       {{"enhanced.bin", music + cooked}},
       {{0, std::nullopt}, {30, std::nullopt, false}},
       40,
       "",
       30},
      {"Enhanced CD as dumping tools write it: a file per track, the sessions in REM lines",
       "REM SESSION 01\nFILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n" +
           session2 + "FILE \"d.bin\" BINARY\n  TRACK 02 MODE1/2352\n    INDEX 01 00:00:00\n",
       {{"a.bin", a}, {"d.bin", raw}},
       enhanced,
       11450,
       a + zeros(11400) + raw,
       30},
      {"Enhanced CD in one file: the session changes between its tracks",
       "FILE \"x.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n" + session2 +
           "  TRACK 02 MODE1/2352\n    INDEX 01 00:00:30\n",
       {{"x.bin", a + raw}},
       enhanced,
       11450,
       a + zeros(11400) + raw,
       30},
      {"Enhanced CD with REM SESSION alone, the data file holding its pregap (INDEX 00)",
       "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\nREM SESSION 02\n"
       "FILE \"p.bin\" BINARY\n  TRACK 02 MODE1/2352\n    INDEX 00 00:00:00\n"
       "    INDEX 01 00:02:00\n",
       {{"a.bin", a}, {"p.bin", pregap + raw}},
       enhanced,
       11450,
       a + zeros(11250) + pregap + raw,
       30},
      {"one session, the data track's pregap at the start of its file: no audio",
       "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
       "FILE \"d.bin\" BINARY\n  TRACK 02 MODE1/2352\n    INDEX 00 00:00:00\n"
       "    INDEX 01 00:00:10\n",
       {{"a.bin", a}, {"d.bin", pregap.substr(0, 10 * S) + raw}},
       {{0, std::nullopt}, {40, 30, false}},
       60,
       a + pregap.substr(0, 10 * S) + raw,
       30},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.label);
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove(entry.path());
    for (const WrittenFile& f : c.files) write(f.name, f.bytes);
    write("disc.cue", c.sheet);
    Result<std::unique_ptr<DiscSource>> opened = openCueImage(sheetPath());
    ASSERT_TRUE(opened.ok()) << opened.reason();
    std::unique_ptr<DiscSource> source = std::move(opened).value();
    std::optional<DiscLayout> layout = source->layout();
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->firstTrack, 1);
    EXPECT_EQ(layout->lastTrack, c.tracks.size());
    ASSERT_EQ(layout->tracks.size(), c.tracks.size());
    for (std::size_t i = 0; i < c.tracks.size(); ++i) {
      const TrackInfo& got = layout->tracks[i];
      EXPECT_EQ(got.number, i + 1);
      EXPECT_EQ(got.startLba, c.tracks[i].startLba) << "track " << i + 1;
      EXPECT_EQ(got.pregapLba, c.tracks[i].pregapLba) << "track " << i + 1;
      EXPECT_EQ(got.isAudio, c.tracks[i].isAudio) << "track " << i + 1;
      EXPECT_EQ(got.session, c.tracks[i].session) << "track " << i + 1;
    }
    EXPECT_EQ(layout->leadOutLba, c.leadOutLba);
    EXPECT_EQ(audioEndLba(*layout), c.audioEnd.value_or(c.leadOutLba));
    if (c.disc.empty()) continue;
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
    std::vector<uint8_t> one(S);
    EXPECT_FALSE(source->readAudio(c.leadOutLba, 1, one.data()).ok());
    EXPECT_FALSE(source->readAudio(c.leadOutLba - 1, 2, one.data()).ok());
  }
}

TEST_F(CueImageTest, ReadsOfACookedDataTrackFailAndNameIt) {
  Bytes music = patternBytes("music", 30 * S);
  write("enhanced.bin", music + patternBytes("cooked", 10 * 2048));
  write("disc.cue",
        "FILE \"enhanced.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
        "  TRACK 02 MODE1/2048\n    INDEX 01 00:00:30\n");
  Result<std::unique_ptr<DiscSource>> opened = openCueImage(sheetPath());
  ASSERT_TRUE(opened.ok()) << opened.reason();
  std::unique_ptr<DiscSource> source = std::move(opened).value();
  std::vector<uint8_t> got(30 * S);
  ASSERT_TRUE(source->readAudio(0, 30, got.data()).ok());
  EXPECT_TRUE(std::memcmp(got.data(), music.data(), got.size()) == 0);
  Result<void> r = source->readAudio(29, 2, got.data());
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.reason().find("data track 2"), std::string::npos) << r.reason();
  EXPECT_NE(r.reason().find("2048-byte"), std::string::npos) << r.reason();
}

TEST_F(CueImageTest, DiscAndTrackDetailsComeFromTheSheet) {
  write("a.bin", patternBytes("a", 30 * S));
  write("disc.cue",
        "REM GENRE Jazz\nCATALOG 0724384960650\nPERFORMER \"The Band\"\nTITLE \"Live at Home\"\n"
        "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    TITLE \"Intro\"\n    PERFORMER \"Solo\"\n"
        "    FLAGS PRE 4CH\n    ISRC USRC17607839\n    INDEX 01 00:00:00\n"
        "  TRACK 02 AUDIO\n    TITLE Unquoted Words\n    FLAGS DCP\n    INDEX 01 00:00:10\n");
  Result<std::unique_ptr<DiscSource>> source = openCueImage(sheetPath());
  ASSERT_TRUE(source.ok()) << source.reason();
  DiscLayout layout = *(*source)->layout();
  EXPECT_EQ(layout.catalog, "0724384960650");
  EXPECT_EQ(layout.title, "Live at Home");
  EXPECT_EQ(layout.performer, "The Band");
  ASSERT_EQ(layout.tracks.size(), 2u);
  const TrackInfo& one = layout.tracks[0];
  EXPECT_EQ(one.title, "Intro");
  EXPECT_EQ(one.performer, "Solo");
  EXPECT_EQ(one.isrc, "USRC17607839");
  EXPECT_TRUE(one.flags.preEmphasis);
  EXPECT_TRUE(one.flags.fourChannel);
  EXPECT_FALSE(one.flags.copyPermitted);
  const TrackInfo& two = layout.tracks[1];
  EXPECT_EQ(two.title, "Unquoted Words");
  EXPECT_EQ(two.isrc, "");
  EXPECT_TRUE(two.flags.copyPermitted);
  EXPECT_FALSE(two.flags.preEmphasis);
}

struct BadSheet {
  const char* label;
  std::string sheet;               // written as disc.cue
  std::vector<WrittenFile> files;  // written beside it
  std::vector<std::string> reasonHas;
};

// Each sheet has one thing wrong; the one reason names the sheet and says what.
TEST_F(CueImageTest, UnusableSheetsGiveOneReasonAndStayOffStderr) {
  const Bytes twenty = patternBytes("t", 20 * S);
  const std::string one = "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
  const BadSheet cases[] = {
      {"missing file",
       "FILE \"gone.bin\" BINARY\n" + one,
       {},
       {"line 1", "gone.bin", "No such file"}},
      {"a directory as file", "FILE \"sub\" BINARY\n" + one, {}, {"line 1", "sub", "directory"}},
      {"file ends inside a sector",
       "REM x\nFILE \"cut.bin\" BINARY\n" + one,
       {{"cut.bin", twenty.substr(0, 19 * S + 100)}},
       {"line 2", "cut.bin", "cut short"}},
      {"index past the file's end",
       "FILE \"t.bin\" BINARY\n" + one + "  TRACK 02 AUDIO\n    INDEX 01 00:01:00\n",
       {{"t.bin", twenty}},
       {"line 4", "track 2", "holds only 20 sectors"}},
      {"no tracks", "FILE \"t.bin\" BINARY\n", {{"t.bin", twenty}}, {"no TRACK"}},
      {"track without INDEX 01",
       "FILE \"t.bin\" BINARY\n  TRACK 01 AUDIO\n",
       {{"t.bin", twenty}},
       {"line 2", "no INDEX 01"}},
      {"empty last track",
       "FILE \"t.bin\" BINARY\n" + one + "  TRACK 02 AUDIO\n    INDEX 01 00:00:20\n",
       {{"t.bin", twenty}},
       {"track 2", "empty"}},
      {"mono WAVE",
       "FILE \"mono.wav\" WAVE\n" + one,
       {{"mono.wav", waveFile(twenty, 1)}},
       {"line 1", "mono.wav", "1 channels", "44100 Hz, 16 bits, 2 channels"}},
      {"48 kHz WAVE",
       "FILE \"dat.wav\" WAVE\n" + one,
       {{"dat.wav", waveFile(twenty, 2, 48000)}},
       {"48000 Hz"}},
      {"WAVE cut short",
       "FILE \"short.wav\" WAVE\n" + one,
       {{"short.wav", waveFile(twenty).substr(0, 5000)}},
       {"short.wav", "cut short"}},
      {"not a WAVE file", "FILE \"t.bin\" WAVE\n" + one, {{"t.bin", twenty}}, {"not a RIFF WAVE"}},
      {"AIFF",
       "FILE \"t.aiff\" AIFF\n" + one,
       {{"t.aiff", twenty}},
       {"line 1", "AIFF", "not supported"}},
      {"unknown keyword",
       "FILE \"t.bin\" BINARY\n" + one + "  SPEED 2x\n",
       {{"t.bin", twenty}},
       {"line 4", "unknown keyword 'SPEED'"}},
      {"libcue's syntax error",
       "FILE \"t.bin\" BINARY\n  TRACK 01 AUDIO\n\n    INDEX 01 00:00:00 12\n",
       {{"t.bin", twenty}},
       {"libcue", "line 4", "syntax error"}},
      // libcdio's test suite refuses these.
      {"CATALOG of 9 digits",
       "CATALOG 123456789\nFILE \"t.bin\" BINARY\n" + one,
       {{"t.bin", twenty}},
       {"line 1", "CATALOG", "13 digits"}},
      {"CATALOG with a letter",
       "CATALOG 012345678901X\nFILE \"t.bin\" BINARY\n" + one,
       {{"t.bin", twenty}},
       {"line 1", "CATALOG", "13 digits"}},
      {"an INDEX of 100 frames",
       "FILE \"t.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:100\n",
       {{"t.bin", twenty}},
       {"line 3", "mm:ss:ff"}},
      {"an INDEX of 75 frames",
       "FILE \"t.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:75\n",
       {{"t.bin", twenty}},
       {"line 3", "mm:ss:ff"}},
      {"a second INDEX 01 in a track",
       "FILE \"t.bin\" BINARY\n" + one + "    INDEX 01 00:00:10\n",
       {{"t.bin", twenty}},
       {"line 4", "second INDEX 01"}},
      // Sessions in REM lines, as dumping tools write them.
      {"a session out of order",
       "FILE \"t.bin\" BINARY\n" + one +
           "REM SESSION 03\n  TRACK 02 AUDIO\n"
           "    INDEX 01 00:00:10\n",
       {{"t.bin", twenty}},
       {"line 4", "REM SESSION 03", "out of order"}},
      {"a session without a track",
       "FILE \"t.bin\" BINARY\n" + one + "REM SESSION 02\n",
       {{"t.bin", twenty}},
       {"REM SESSION 2", "no track"}},
      {"a lead-out no disc has before session 2",
       "FILE \"t.bin\" BINARY\n" + one +
           "REM LEAD-OUT 00:30:00\nREM SESSION 02\n"
           "  TRACK 02 AUDIO\n    INDEX 01 00:00:10\n",
       {{"t.bin", twenty}},
       {"line 4", "REM LEAD-OUT", "01:30:00"}},
      {"a lead-in no disc has",
       "FILE \"t.bin\" BINARY\n" + one +
           "REM SESSION 02\nREM LEAD-IN 00:00:01\n"
           "  TRACK 02 AUDIO\n    INDEX 01 00:00:10\n",
       {{"t.bin", twenty}},
       {"line 5", "REM LEAD-IN", "01:00:00"}},
      {"a REM PREGAP that is no time",
       "FILE \"t.bin\" BINARY\n" + one +
           "REM SESSION 02\nREM PREGAP 00:02:75\n"
           "  TRACK 02 AUDIO\n    INDEX 01 00:00:10\n",
       {{"t.bin", twenty}},
       {"line 5", "REM PREGAP", "mm:ss:ff"}},
      {"a FILE with no track",
       "FILE \"t.bin\" BINARY\n" + one + "FILE \"u.bin\" BINARY\n",
       {{"t.bin", twenty}, {"u.bin", twenty}},
       {"u.bin", "holds no track"}},
  };
  for (const BadSheet& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "sub");
    for (const WrittenFile& f : c.files) write(f.name, f.bytes);
    write("disc.cue", c.sheet);
    ::testing::internal::CaptureStderr();
    Result<std::unique_ptr<DiscSource>> source = openCueImage(sheetPath());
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

// A FIFO would block an open (and then a read) forever.
TEST_F(CueImageTest, FifosAreRefusedWithoutBlocking) {
  ASSERT_EQ(mkfifo((dir_ / "pipe.bin").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir_ / "pipe.cue").c_str(), 0600), 0);
  write("disc.cue", "FILE \"pipe.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
  Result<std::unique_ptr<DiscSource>> sheet = openCueImage(sheetPath());
  EXPECT_FALSE(sheet.ok());
  EXPECT_NE(sheet.reason().find("pipe.bin\": is a FIFO"), std::string::npos) << sheet.reason();
  Result<std::unique_ptr<DiscSource>> pipe = openCueImage(sheetPath("pipe.cue"));
  EXPECT_FALSE(pipe.ok());
  EXPECT_NE(pipe.reason().find("pipe.cue: is a FIFO"), std::string::npos) << pipe.reason();
}

// Files are looked up beside the sheet, wherever the program runs from.
// A name may separate its folders with backslashes, as sheets written on
// Windows do.
TEST_F(CueImageTest, FilesAreFoundFromTheSheetsFolder) {
  fs::create_directories(dir_ / "album" / "audio");
  Bytes a = patternBytes("a", 12 * S);
  write("album/audio/Track 01.bin", a);
  for (const char* name : {"audio/Track 01.bin", "audio\\Track 01.bin"}) {
    SCOPED_TRACE(name);
    write("album/disc.cue",
          std::string("FILE \"") + name + "\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    fs::path here = fs::current_path();
    fs::current_path("/");
    Result<std::unique_ptr<DiscSource>> source =
        openCueImage((dir_ / "album" / "disc.cue").string());
    fs::current_path(here);
    ASSERT_TRUE(source.ok()) << source.reason();
    std::vector<uint8_t> got(12 * S);
    ASSERT_TRUE((*source)->readAudio(0, 12, got.data()).ok());
    EXPECT_TRUE(std::memcmp(got.data(), a.data(), got.size()) == 0);
  }
}

// ---- A rip read from its sheet -----------------------------------------------

// A decoder stand-in: every file that is not RIFF WAVE decodes to `bytes`.
DecodedLength decodesTo(uint64_t bytes, std::vector<std::string>* asked = nullptr) {
  return [bytes, asked](const std::string& path) -> Result<uint64_t> {
    if (asked != nullptr) asked->push_back(path);
    return bytes;
  };
}

// A rip's names stay below its sheet's folder: one that climbs out (or is
// absolute) is refused before anything is opened; names that only look
// alike are the rip's own.
TEST_F(CueImageTest, ARipSheetNamesOnlyFilesBelowItsFolder) {
  fs::create_directories(dir_ / "rip" / "sub");
  const Bytes pcm = patternBytes("p", 10 * S);
  for (const char* name : {"rip/a.wav", "rip/sub/a.wav", "rip/..a.wav", "a.wav"}) {
    write(name, waveFile(pcm));
  }
  struct Case {
    const char* name;
    bool refused;
  };
  const Case cases[] = {
      {"a.wav", false},       {"sub/a.wav", false},      {"sub\\a.wav", false},
      {"..a.wav", false},     {"../a.wav", true},        {"..\\a.wav", true},
      {"sub/../a.wav", true}, {"sub/../../a.wav", true}, {"/etc/hostname", true},
      {"C:\\a.wav", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("rip/disc.cue", "REM from another ripper\nFILE \"" + std::string(c.name) +
                              "\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    Result<RipSheet> rip = readRipSheet((dir_ / "rip/disc.cue").string(), decodesTo(0));
    if (c.refused) {
      ASSERT_FALSE(rip.ok());
      EXPECT_NE(rip.reason().find("line 2: FILE \"" + std::string(c.name) +
                                  "\": lies outside the sheet's folder"),
                std::string::npos)
          << rip.reason();
    } else {
      ASSERT_TRUE(rip.ok()) << rip.reason();
      EXPECT_EQ(rip->layout.leadOutLba, 10);
    }
  }
  // An image's sheet may still name such files, as before.
  write("rip/disc.cue", "FILE \"../a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
  EXPECT_TRUE(openCueImage((dir_ / "rip/disc.cue").string()).ok());
}

// The files of a rip laid out as the disc: a WAV's samples after its header,
// a FLAC file (any file on a WAVE line that is not RIFF WAVE) measured by
// the decoder and read from its first decoded byte, a track's INDEX 00 in
// the file before; a WAV that ends inside a sector is cut short, where an
// image's sheet pads it.
TEST_F(CueImageTest, ARipSheetLaysItsFilesOutAsTheDisc) {
  write("t1.wav", waveFile(patternBytes("1", 20 * S)));
  write("t2.flac", "fLaC stand-in");
  const std::string sheet =
      "FILE \"t1.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
      "  TRACK 02 AUDIO\n    INDEX 00 00:00:15\n"
      "FILE \"t2.flac\" WAVE\n    INDEX 01 00:00:00\n";
  write("disc.cue", sheet);
  std::vector<std::string> asked;
  Result<RipSheet> rip = readRipSheet(sheetPath(), decodesTo(30 * S, &asked));
  ASSERT_TRUE(rip.ok()) << rip.reason();
  EXPECT_EQ(asked, std::vector<std::string>{(dir_ / "t2.flac").string()});
  const DiscLayout& disc = rip->layout;
  ASSERT_EQ(disc.tracks.size(), 2u);
  EXPECT_EQ(disc.tracks[1].startLba, 20);
  EXPECT_EQ(disc.tracks[1].pregapLba, 15);
  EXPECT_EQ(disc.leadOutLba, 50);
  ASSERT_EQ(rip->files.size(), 2u);
  EXPECT_FALSE(rip->files[0].decoded);
  EXPECT_TRUE(rip->files[1].decoded);
  struct Run {
    int64_t startLba, sectors;
    int file;
    uint64_t offset;
  };
  const Run want[] = {{0, 15, 0, 44}, {15, 5, 0, 44 + 15 * S}, {20, 30, 1, 0}};
  ASSERT_EQ(rip->runs.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rip->runs[i].startLba, want[i].startLba);
    EXPECT_EQ(rip->runs[i].sectors, want[i].sectors);
    EXPECT_EQ(rip->runs[i].file, want[i].file);
    EXPECT_EQ(rip->runs[i].offset, want[i].offset);
  }

  // A FILE ... FLAC line, as some rippers write it, is the decoder's too.
  write("flac.cue", std::regex_replace(sheet, std::regex("flac\" WAVE"), "flac\" FLAC"));
  asked.clear();
  Result<RipSheet> typed = readRipSheet(sheetPath("flac.cue"), decodesTo(30 * S, &asked));
  ASSERT_TRUE(typed.ok()) << typed.reason();
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(typed->layout.leadOutLba, 50);
  EXPECT_FALSE(openCueImage(sheetPath("flac.cue")).ok());

  // A decoder's failure names the file; a length off the sector grid is cut short.
  DecodedLength broken = [](const std::string&) -> Result<uint64_t> {
    return Failure{"not a FLAC file"};
  };
  Result<RipSheet> refused = readRipSheet(sheetPath(), broken);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.reason().find("line 6: FILE \"t2.flac\": not a FLAC file"), std::string::npos)
      << refused.reason();
  Result<RipSheet> ragged = readRipSheet(sheetPath(), decodesTo(30 * S - 4));
  ASSERT_FALSE(ragged.ok());
  EXPECT_NE(ragged.reason().find("t2.flac\" (line 6) is cut short"), std::string::npos)
      << ragged.reason();
  write("t1.wav", waveFile(patternBytes("1", 20 * S - 100)));
  Result<RipSheet> cut = readRipSheet(sheetPath(), decodesTo(30 * S));
  ASSERT_FALSE(cut.ok());
  EXPECT_NE(cut.reason().find("is cut short"), std::string::npos) << cut.reason();
}

}  // namespace
}  // namespace pelkor

namespace pelkor {
namespace {

// cuetools' own reading of the sheet: the breakpoints (m:ss.ff) between tracks.
std::vector<int32_t> cuebreakpoints(const std::string& option, const std::string& sheet) {
  std::vector<int32_t> sectors;
  std::string command =
      "cuebreakpoints " + option + " " + testing::shellQuoted(sheet) + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return sectors;
  int m = 0, s = 0, f = 0;
  while (std::fscanf(pipe, "%d:%d.%d", &m, &s, &f) == 3) sectors.push_back((m * 60 + s) * 75 + f);
  ::pclose(pipe);
  return sectors;
}

TEST_F(CueImageTest, TrackStartsAgreeWithCuebreakpoints) {
  if (!testing::haveTool("cuebreakpoints"))
    GTEST_SKIP() << "cuebreakpoints (cuetools) is not installed";
  write("x.bin", patternBytes("x", 200 * S));
  write("disc.cue",
        "FILE \"x.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
        "  TRACK 02 AUDIO\n    INDEX 00 00:00:18\n    INDEX 01 00:00:20\n"
        "  TRACK 03 AUDIO\n    INDEX 01 00:01:05\n  TRACK 04 AUDIO\n    INDEX 00 00:02:00\n"
        "    INDEX 01 00:02:10\n");
  Result<std::unique_ptr<DiscSource>> source = openCueImage(sheetPath());
  ASSERT_TRUE(source.ok()) << source.reason();
  DiscLayout layout = *(*source)->layout();
  std::vector<int32_t> starts, pregapStarts;
  for (std::size_t i = 1; i < layout.tracks.size(); ++i) {
    starts.push_back(layout.tracks[i].startLba);
    pregapStarts.push_back(layout.tracks[i].pregapLba.value_or(layout.tracks[i].startLba));
  }
  EXPECT_EQ(starts, cuebreakpoints("--append-gaps", sheetPath()));
  EXPECT_EQ(pregapStarts, cuebreakpoints("--prepend-gaps", sheetPath()));
}

}  // namespace
}  // namespace pelkor
