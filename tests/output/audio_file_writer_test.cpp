#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>

#include "cd/sizes.h"
#include "host/posix_file_system.h"
#include "output/flac_file_writer.h"
#include "output/flac_reader.h"
#include "output/wav_file_writer.h"
#include "output/wave_header.h"
#include "output_fixture.h"

namespace pelkor::testing {
namespace {

constexpr std::size_t kSectorBytes = 2352;

// Feeds `audio` in chunks of the given sizes, round and round.
void feed(AudioFileWriter& writer, const std::vector<uint8_t>& audio,
          const std::vector<std::size_t>& chunks) {
  std::size_t at = 0;
  for (std::size_t i = 0; at < audio.size(); ++i) {
    const std::size_t now = std::min(chunks[i % chunks.size()], audio.size() - at);
    writer.write(std::span<const uint8_t>(audio.data() + at, now));
    at += now;
  }
}

// A WAV of exactly `audio`: whatever length was planned, its header tells
// the true one, with the fields of a 44100 Hz, 16-bit stereo PCM file.
std::string trueWav(const std::vector<uint8_t>& audio) {
  WaveHeader header;
  header.build(static_cast<int32_t>(audio.size()));
  return std::string(header.bytes.begin(), header.bytes.end()) +
         std::string(audio.begin(), audio.end());
}

// ---- WAV ---------------------------------------------------------------------

struct WavCase {
  const char* what;
  int32_t planned;
  std::size_t audioBytes;
};

class WavBytes : public ::testing::TestWithParam<WavCase> {};

TEST_P(WavBytes, SameFileAsTheRecorderMakes) {
  const WavCase& c = GetParam();
  const std::vector<uint8_t> audio = testAudio(c.audioBytes);
  MemoryFiles files;
  WavFileWriter writer(files, c.planned);
  ASSERT_TRUE(writer.create("track01.wav"));
  feed(writer, audio, {1, 4095, 32768, 3});
  ASSERT_TRUE(writer.finish()) << writer.reason();
  ASSERT_EQ(files.files.size(), 1u);  // the temporary is gone
  EXPECT_EQ(files.files["track01.wav"].content, trueWav(audio)) << c.what;
  EXPECT_EQ(writer.audioBytes(), c.audioBytes);
  EXPECT_EQ(writer.bytesWritten(), c.audioBytes + 44);
}

INSTANTIATE_TEST_SUITE_P(Lengths, WavBytes,
                         ::testing::Values(WavCase{"as planned", 10 * 2352, 10 * 2352},
                                           WavCase{"stopped early", 10 * 2352, 3 * 2352 + 1001},
                                           WavCase{"nothing planned", 0, 0},
                                           WavCase{"negative plan", -1, 0},
                                           WavCase{"odd length", 1001, 1001}));

TEST(WavFileWriter, WriteFailureKeepsATrueHeaderAndTheReason) {
  MemoryFiles files;
  files.capacityBytes = 44 + 5000;
  WavFileWriter writer(files, 100000);
  ASSERT_TRUE(writer.create("track01.wav"));
  const std::vector<uint8_t> audio = testAudio(8000);
  EXPECT_FALSE(writer.write(audio));
  EXPECT_FALSE(writer.write(audio));  // sticky: nothing more
  EXPECT_FALSE(writer.finish());
  EXPECT_EQ(writer.reason(), "No space left on device");
  const std::string wav = files.files["track01.wav"].content;
  ASSERT_EQ(wav.size(), 44u + 5000);
  WaveHeader truth;
  truth.build(5000);
  EXPECT_EQ(wav.substr(0, 44), std::string(truth.bytes.begin(), truth.bytes.end()));
}

TEST(WavFileWriter, FinalTagsLeaveTheFileAsItWas) {
  MemoryFiles files;
  const std::vector<uint8_t> audio = testAudio(3 * kSectorBytes);
  WavFileWriter writer(files, static_cast<int32_t>(audio.size()));
  ASSERT_TRUE(writer.create("track01.wav"));
  feed(writer, audio, {32768});
  writer.addFinalTags({"CRC32=1A2B3C4D", "ACCURATERIPV2=0F1E2D3C"});
  ASSERT_TRUE(writer.finish()) << writer.reason();
  EXPECT_EQ(files.files["track01.wav"].content, trueWav(audio));
}

TEST(WavFileWriter, RefusedCreateLeavesNoFile) {
  MemoryFiles files;
  files.refuseEveryCreate = "Permission denied";
  WavFileWriter writer(files, 100);
  EXPECT_FALSE(writer.create("track01.wav"));
  EXPECT_TRUE(writer.failed());
  EXPECT_EQ(writer.reason(), "Permission denied");
  EXPECT_FALSE(writer.write(testAudio(4)));
  EXPECT_TRUE(files.files.empty());
}

class WavOnDisk : public TempDir {};

TEST_F(WavOnDisk, SoxiReadsTheLength) {
  if (!haveTool("soxi")) GTEST_SKIP() << "no soxi";
  PosixFileSystem files;
  WavFileWriter writer(files, 20 * kSectorBytes);
  ASSERT_TRUE(writer.create(at("track01.wav")));
  feed(writer, testAudio(7 * kSectorBytes), {32768});
  ASSERT_TRUE(writer.finish());
  CommandResult soxi = runCommand("soxi -s " + shellQuoted(at("track01.wav")));
  ASSERT_EQ(soxi.exitCode, 0) << soxi.out;
  EXPECT_EQ(soxi.out, std::to_string(7 * 588) + "\n");
  for (const auto& [option, want] : {std::pair{"-r", "44100\n"}, {"-c", "2\n"}, {"-b", "16\n"}}) {
    EXPECT_EQ(runCommand(std::string("soxi ") + option + " " + shellQuoted(at("track01.wav"))).out,
              want);
  }
}

// ---- FLAC --------------------------------------------------------------------

FlacOptions planned(std::size_t bytes, std::vector<std::string> comments = {}) {
  FlacOptions options;
  options.plannedAudioBytes = bytes;
  options.comments = std::move(comments);
  return options;
}

class FlacOnDisk : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    if (!haveTool("flac") || !haveTool("metaflac")) GTEST_SKIP() << "no flac or metaflac";
  }

  // The PCM that `flac -d` gets out of the file.
  std::string decoded(const std::string& name) {
    const std::string raw = at(name + ".raw");
    CommandResult r =
        runCommand("flac -s -d -f --force-raw-format --endian=little --sign=signed -o " +
                   shellQuoted(raw) + " " + shellQuoted(at(name)));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    std::string pcm = readFile(raw);
    fs::remove(raw);
    return pcm;
  }
  CommandResult test(const std::string& name) {
    return runCommand("flac -s -t " + shellQuoted(at(name)));
  }
  std::string tags(const std::string& name) {
    return runCommand("metaflac --export-tags-to=- " + shellQuoted(at(name))).out;
  }

  PosixFileSystem files_;
};

TEST_F(FlacOnDisk, ChunksOfAnySizeDecodeToTheSameBytes) {
  const std::vector<uint8_t> audio = testAudio(40 * kSectorBytes + 4, 7);
  const std::vector<std::vector<std::size_t>> chunkings = {
      {32768}, {1}, {3, 5, 7}, {2351, 2353}, {kSectorBytes * 27}};
  for (std::size_t i = 0; i < chunkings.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string name = "track0" + std::to_string(i + 1) + ".flac";
    FlacOptions options = planned(audio.size());
    options.compressionLevel = static_cast<unsigned>(i * 2);
    FlacFileWriter writer(files_, options);
    ASSERT_TRUE(writer.create(at(name))) << writer.reason();
    feed(writer, audio, chunkings[i]);
    ASSERT_TRUE(writer.finish()) << writer.reason();
    EXPECT_EQ(writer.audioBytes(), audio.size());
    EXPECT_EQ(test(name).exitCode, 0);
    EXPECT_TRUE(decoded(name) == asString(audio));
  }
  EXPECT_EQ(names().size(), chunkings.size());  // no temporaries left
}

TEST_F(FlacOnDisk, DecodesToExactlyTheWavAudio) {
  const std::vector<uint8_t> audio = testAudio(13 * kSectorBytes, 3);
  WavFileWriter wav(files_, static_cast<int32_t>(audio.size()));
  FlacFileWriter flac(files_, planned(audio.size()));
  ASSERT_TRUE(wav.create(at("track01.wav")));
  ASSERT_TRUE(flac.create(at("track01.flac")));
  feed(wav, audio, {32768});
  feed(flac, audio, {32768});
  ASSERT_TRUE(wav.finish());
  ASSERT_TRUE(flac.finish());
  EXPECT_TRUE(decoded("track01.flac") == readFile(dir_ / "track01.wav").substr(44));
  CommandResult info =
      runCommand("metaflac --show-total-samples --show-sample-rate --show-bps --show-channels " +
                 shellQuoted(at("track01.flac")));
  EXPECT_EQ(info.out, std::to_string(13 * 588) + "\n44100\n16\n2\n");
}

TEST_F(FlacOnDisk, CommentsGivenAtCreateAndTagsAddedAtFinish) {
  const std::vector<uint8_t> audio = testAudio(5 * kSectorBytes);
  FlacFileWriter writer(
      files_, planned(audio.size(), {"TRACKNUMBER=3", "TRACKTOTAL=12", "TITLE=Caf\xE9 \"live\"",
                                     "ARTIST=Somebody", "ISRC=USRC17607839", "ENCODER=pelkor"}));
  ASSERT_TRUE(writer.create(at("track03.flac")));
  feed(writer, audio, {10000});
  writer.addFinalTags({"CRC32=1A2B3C4D", "ACCURATERIPV2=0F1E2D3C"});
  writer.addFinalTags({});
  writer.addFinalTags({"MUSICBRAINZ_DISCID=" + std::string(200, 'x')});
  ASSERT_TRUE(writer.finish()) << writer.reason();
  EXPECT_EQ(test("track03.flac").exitCode, 0);
  EXPECT_EQ(tags("track03.flac"),
            "TRACKNUMBER=3\nTRACKTOTAL=12\nTITLE=Caf\xC3\xA9 \"live\"\nARTIST=Somebody\n"
            "ISRC=USRC17607839\nENCODER=pelkor\nCRC32=1A2B3C4D\nACCURATERIPV2=0F1E2D3C\n"
            "MUSICBRAINZ_DISCID=" +
                std::string(200, 'x') + "\n");
  EXPECT_TRUE(decoded("track03.flac") == asString(audio));
}

TEST_F(FlacOnDisk, CommentsThatDoNotFitTheReservedRoomAreAFailure) {
  const std::vector<uint8_t> audio = testAudio(kSectorBytes);
  FlacOptions options = planned(audio.size());
  options.paddingBytes = 16;
  FlacFileWriter writer(files_, options);
  ASSERT_TRUE(writer.create(at("track01.flac")));
  feed(writer, audio, {4096});
  writer.addFinalTags({"COMMENT=" + std::string(100, 'y')});
  EXPECT_FALSE(writer.finish());
  EXPECT_EQ(writer.reason(), "the FLAC tags do not fit the space reserved for them");
  EXPECT_EQ(test("track01.flac").exitCode, 0);  // the audio is whole all the same
}

FlacOptions threeTracks(std::size_t bytes, std::vector<std::string> comments = {}) {
  FlacCueSheet sheet;
  sheet.catalog = "0123456789012";
  sheet.tracks.resize(3);
  sheet.tracks[0].isrc = "USRC17607839";
  sheet.tracks[1].number = 2;
  sheet.tracks[1].startSector = 20;
  sheet.tracks[1].pregapSector = 15;
  sheet.tracks[1].preEmphasis = true;
  sheet.tracks[2].number = 3;
  sheet.tracks[2].startSector = 40;
  FlacOptions options = planned(bytes, std::move(comments));
  options.cueSheet = sheet;
  return options;
}

TEST_F(FlacOnDisk, CueSheetBlockListsTheTracks) {
  const std::vector<uint8_t> audio = testAudio(60 * kSectorBytes);
  FlacFileWriter writer(files_, threeTracks(audio.size()));
  ASSERT_TRUE(writer.create(at("track01.flac")));
  feed(writer, audio, {32768});
  ASSERT_TRUE(writer.finish()) << writer.reason();
  EXPECT_EQ(test("track01.flac").exitCode, 0);
  CommandResult cue =
      runCommand("metaflac --export-cuesheet-to=- " + shellQuoted(at("track01.flac")));
  ASSERT_EQ(cue.exitCode, 0) << cue.out;
  EXPECT_NE(cue.out.find("CATALOG 0123456789012"), std::string::npos) << cue.out;
  EXPECT_NE(cue.out.find("TRACK 01 AUDIO\n    ISRC USRC17607839\n    INDEX 01 00:00:00"),
            std::string::npos)
      << cue.out;
  EXPECT_NE(
      cue.out.find("TRACK 02 AUDIO\n    FLAGS PRE\n    INDEX 00 00:00:15\n    INDEX 01 00:00:20"),
      std::string::npos)
      << cue.out;
  EXPECT_NE(cue.out.find("TRACK 03 AUDIO\n    INDEX 01 00:00:40"), std::string::npos) << cue.out;
  CommandResult list =
      runCommand("metaflac --list --block-type=CUESHEET " + shellQuoted(at("track01.flac")));
  EXPECT_NE(list.out.find("is CD: true"), std::string::npos) << list.out;
  EXPECT_NE(
      list.out.find("track[3]\n      offset: " + std::to_string(60 * 588) + "\n      number: 170"),
      std::string::npos)
      << list.out;
}

TEST_F(FlacOnDisk, StopPartWayGivesAValidShorterFileAndCueSheet) {
  const std::vector<uint8_t> audio = testAudio(60 * kSectorBytes);
  FlacFileWriter writer(files_, threeTracks(audio.size(), {"TITLE=x"}));
  ASSERT_TRUE(writer.create(at("track01.flac")));
  const std::size_t stopAt = 18 * kSectorBytes + 1000;  // inside track 2's pregap
  writer.write(std::span<const uint8_t>(audio.data(), stopAt));
  ASSERT_TRUE(writer.finish()) << writer.reason();
  EXPECT_EQ(test("track01.flac").exitCode, 0);
  EXPECT_TRUE(decoded("track01.flac") == asString(audio).substr(0, stopAt));
  CommandResult list =
      runCommand("metaflac --list --block-type=CUESHEET " + shellQuoted(at("track01.flac")));
  EXPECT_NE(list.out.find("number of tracks: 3"), std::string::npos) << list.out;  // 1, 2, lead-out
  EXPECT_NE(list.out.find("offset: " + std::to_string(stopAt / 4) + "\n      number: 170"),
            std::string::npos)
      << list.out;
  EXPECT_EQ(tags("track01.flac"), "TITLE=x\n");
}

// A rip's FLAC file read back whole: the audio as written, in reads of any
// size, and a file whose bytes changed, that is cut short, or whose audio is
// not a CD's is refused with its reason.
TEST_F(FlacOnDisk, TheAudioStreamHoldsAFileToItsLengthAndMd5Sum) {
  const std::vector<uint8_t> audio = testAudio(30 * kSectorBytes, 11);
  FlacFileWriter writer(files_, planned(audio.size()));
  ASSERT_TRUE(writer.create(at("good.flac"))) << writer.reason();
  feed(writer, audio, {32768});
  ASSERT_TRUE(writer.finish()) << writer.reason();
  const std::string good = readFile(dir_ / "good.flac");
  ASSERT_GT(good.size(), 42u);
  // 44100 Hz stereo 16-bit from flac itself, at 48000 Hz: no CD's audio.
  writeFile(dir_ / "pcm.raw", asString(audio));
  ASSERT_EQ(runCommand("flac -s -f --force-raw-format --endian=little --sign=signed --channels=2 "
                       "--bps=16 --sample-rate=48000 -o " +
                       shellQuoted(at("dat.flac")) + " " + shellQuoted(at("pcm.raw")))
                .exitCode,
            0);

  std::string wrongMd5 = good;
  wrongMd5[26] = static_cast<char>(wrongMd5[26] ^ 0x01);  // STREAMINFO's MD5 sum
  struct Case {
    const char* name;
    std::string bytes;    // empty: written by flac above
    const char* failure;  // where it fails, empty: nowhere
    const char* reason;
  };
  const Case cases[] = {
      {"whole.flac", good, "", ""},
      {"md5.flac", wrongMd5, "finish", "MD5"},
      {"cut.flac", good.substr(0, good.size() * 2 / 3), "read", "short of"},
      {"text.flac", "not audio at all", "open", "not a FLAC file"},
      {"dat.flac", "", "open", "other than 44100 Hz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.bytes.empty()) writeFile(dir_ / c.name, c.bytes);
    Result<std::unique_ptr<FlacAudioStream>> stream = FlacAudioStream::open(files_, at(c.name));
    if (std::string(c.failure) == "open") {
      ASSERT_FALSE(stream);
      EXPECT_NE(stream.reason().find(c.reason), std::string::npos) << stream.reason();
      continue;
    }
    ASSERT_TRUE(stream) << stream.reason();
    EXPECT_EQ((*stream)->audioBytes(), audio.size());
    std::vector<uint8_t> read;
    Result<void> step;
    for (std::size_t n : {std::size_t{1}, std::size_t{2351}, std::size_t{70000}, std::size_t{3}}) {
      if (step) step = (*stream)->read(std::min(n, audio.size() - read.size()), read);
    }
    if (step) step = (*stream)->read(audio.size() - read.size(), read);
    if (std::string(c.failure) == "read") {
      ASSERT_FALSE(step);
      EXPECT_NE(step.reason().find(c.reason), std::string::npos) << step.reason();
      continue;
    }
    ASSERT_TRUE(step) << step.reason();
    EXPECT_TRUE(read == audio);
    const Result<void> finished = (*stream)->finish();
    EXPECT_EQ(finished.ok(), std::string(c.failure).empty()) << finished.reason();
    EXPECT_NE(finished.reason().find(c.reason), std::string::npos) << finished.reason();
  }
}

TEST_F(FlacOnDisk, WriteFailurePartWayKeepsTheAudioAndTheReason) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {
      200000, 200000
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    FlacFileWriter writer(files_, planned(200 * kSectorBytes));
    if (!writer.create(at("track01.flac"))) ::_exit(10);
    const std::vector<uint8_t> audio = testAudio(200 * kSectorBytes);
    bool ok = true;
    for (std::size_t at = 0; at < audio.size() && ok; at += 32768) {
      ok = writer.write(std::span<const uint8_t>(audio.data() + at,
                                                 std::min<std::size_t>(32768, audio.size() - at)));
    }
    if (ok || writer.finish()) ::_exit(11);
    ::_exit(writer.reason() == "File too large" ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(names(), std::vector<std::string>{"track01.flac"});
  // The frames that reached the disk whole, under a STREAMINFO of their length.
  EXPECT_LE(fs::file_size(dir_ / "track01.flac"), 200000u);
  EXPECT_EQ(test("track01.flac").exitCode, 0);
  const std::string audio = asString(testAudio(200 * kSectorBytes));
  const std::string kept = decoded("track01.flac");
  EXPECT_GT(kept.size(), 100000u);
  EXPECT_TRUE(audio.compare(0, kept.size(), kept) == 0);
  CommandResult info =
      runCommand("metaflac --show-total-samples " + shellQuoted(at("track01.flac")));
  EXPECT_EQ(info.out, std::to_string(kept.size() / 4) + "\n");
}

// A file already under the final name is whole; a partial one never replaces it.
TEST_F(FlacOnDisk, WriteFailureLeavesAFileOfTheNameAsItWas) {
  writeFile(dir_ / "track01.flac", "a complete earlier rip");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {
      100000, 100000
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    FlacFileWriter writer(files_, planned(200 * kSectorBytes));
    if (!writer.create(at("track01.flac"))) ::_exit(10);
    const std::vector<uint8_t> audio = testAudio(200 * kSectorBytes);
    writer.write(std::span<const uint8_t>(audio.data(), audio.size()));
    if (writer.finish()) ::_exit(11);
    if (!fs::path(writer.keptAs()).filename().string().starts_with(".track01.flac.")) ::_exit(12);
    ::_exit(test(writer.keptAs()).exitCode == 0 ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile(dir_ / "track01.flac"), "a complete earlier rip");
  EXPECT_EQ(names().size(), 2u);
}

}  // namespace
}  // namespace pelkor::testing
