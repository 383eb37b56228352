#include "recorder/recording_output.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "cd/sizes.h"
#include "recorder/rip_checks.h"
#include "support/fake_host.h"
#include "verify/checksums.h"

namespace pelkor {
namespace {

// Audio hidden in the first 10 sectors, track 1 from sector 10, track 2 from
// sector 30 to the lead-out at 50.
DiscLayout smallDisc() {
  DiscLayout disc;
  disc.firstTrack = 1;
  disc.lastTrack = 2;
  disc.tracks.resize(2);
  disc.tracks[0].number = 1;
  disc.tracks[0].startLba = 10;
  disc.tracks[1].number = 2;
  disc.tracks[1].startLba = 30;
  disc.leadOutLba = 50;
  return disc;
}

std::vector<uint8_t> someAudio(std::size_t bytes) {
  std::vector<uint8_t> audio(bytes);
  uint32_t state = 7;
  for (uint8_t& byte : audio) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(state >> 24);
  }
  return audio;
}

// As the copy loop records: the checksums see each chunk before the files do.
void record(RipChecks& checks, RecordingOutput& output, std::size_t bytes) {
  const std::vector<uint8_t> audio = someAudio(bytes);
  for (std::size_t at = 0; at < audio.size(); at += 5000) {
    const auto chunk =
        std::span<const uint8_t>(audio).subspan(at, std::min<std::size_t>(5000, audio.size() - at));
    checks.add(chunk);
    output.write(chunk);
  }
}

bool hasTag(const MemoryFileSystem& files, const std::string& name, const std::string& tag) {
  const std::string& content = files.files.at(name).content;
  return content.find(tag) != std::string::npos;
}

std::string crcTag(const RipChecks& checks, uint8_t track) {
  return "CRC32=" + checksumText(checks.checksumsOf(track)->crc32());
}

// A split rip stopped inside track 2: every file is named for its track and
// known with its place in the stream; a track's file that holds it whole
// carries its checksums, the hidden audio and the cut track none.
TEST(RecordingOutput, SplitFilesAreKeptAsWrittenAndTakeTheirChecksumsWhenFinished) {
  const DiscLayout disc = smallDisc();
  const RipPlan plan = planRip(disc, 1, 50 * kSectorBytes, 10);
  ASSERT_TRUE(plan.hiddenTrack);
  RunOptions options;
  options.split = true;
  options.flacLevel = 0;
  MemoryFileSystem files;
  RipChecks checks(plan);
  RecordingOutput output(files, options, plan, nullptr, 1, 50 * kSectorBytes, &checks);
  ASSERT_TRUE(output.create());
  record(checks, output, 40 * kSectorBytes);
  ASSERT_TRUE(output.finish()) << output.reason();

  std::vector<std::pair<std::string, uint64_t>> written;
  for (const WrittenFile& file : output.writtenFiles())
    written.emplace_back(file.name, file.startByte);
  EXPECT_EQ(written,
            (std::vector<std::pair<std::string, uint64_t>>{{"track00.flac", 0},
                                                           {"track01.flac", 10 * kSectorBytes},
                                                           {"track02.flac", 30 * kSectorBytes}}));
  EXPECT_EQ(output.names().cueSheet(), "track00.cue");
  EXPECT_EQ(files.files.size(), 3u);

  EXPECT_TRUE(hasTag(files, "track01.flac", crcTag(checks, 1)));
  EXPECT_TRUE(hasTag(files, "track01.flac",
                     "ACCURATERIPV2=" + checksumText(checks.checksumsOf(1)->arV2())));
  EXPECT_FALSE(hasTag(files, "track00.flac", "CRC32="));
  EXPECT_FALSE(hasTag(files, "track02.flac", "CRC32="));
}

// One file for the range: it carries the checksums of the one track it
// holds, none for several tracks, and none when nothing asks for them.
TEST(RecordingOutput, OneFileCarriesTheChecksumsOfItsOneTrack) {
  const DiscLayout disc = smallDisc();
  const struct {
    uint8_t firstTrack;
    int sectors;
    bool withChecks;
    const char* file;
    bool tagged;
  } cases[] = {
      {2, 20, true, "track02.flac", true},
      {1, 40, true, "track01.flac", false},
      {2, 20, false, "track02.flac", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + std::string(c.withChecks ? " with checks" : " without"));
    const uint64_t bytes = uint64_t(c.sectors) * kSectorBytes;
    const RipPlan plan = planRip(disc, c.firstTrack, bytes, 0);
    RunOptions options;
    options.flacLevel = 0;
    MemoryFileSystem files;
    RipChecks checks(plan);
    RecordingOutput output(files, options, plan, nullptr, c.firstTrack, static_cast<int32_t>(bytes),
                           c.withChecks ? &checks : nullptr);
    ASSERT_TRUE(output.create());
    record(checks, output, bytes);
    ASSERT_TRUE(output.finish()) << output.reason();
    ASSERT_EQ(output.writtenFiles().size(), 1u);
    EXPECT_EQ(output.writtenFiles()[0].name, c.file);
    EXPECT_EQ(hasTag(files, c.file, crcTag(checks, c.firstTrack)), c.tagged);
  }
}

}  // namespace
}  // namespace pelkor
