// The virtual drive's answers against the disc behind it: MMC commands in a
// table, the drive's states, the audio path with its faults, the Q
// sub-channel and CD-Text, the virtual clock and the options.

#include "virtual_drive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cd/red_book.h"
#include "cd/sizes.h"
#include "subchannel.h"
#include "synthetic/in_memory_disc.h"
#include "synthetic/synthetic_audio.h"

namespace pelkor::vdrive {
namespace {

// A hidden track (0-29, track 1's INDEX 00), track 1 from 30, track 2's
// pregap 150-169 and INDEX 01 at 170, a data track 250-289; a catalogue
// number, an ISRC on track 1 and CD-Text.
constexpr int32_t kLeadOut = 290;

DiscLayout testLayout() {
  DiscLayout disc;
  disc.firstTrack = 1;
  disc.lastTrack = 3;
  disc.leadOutLba = kLeadOut;
  disc.catalog = "0012345678905";
  disc.title = "Album";
  disc.performer = "Band";
  TrackInfo one;
  one.number = 1;
  one.startLba = 30;
  one.pregapLba = 0;
  one.isrc = "USPKR2600001";
  one.title = "One";
  one.performer = "Alice";
  TrackInfo two;
  two.number = 2;
  two.startLba = 170;
  two.pregapLba = 150;
  two.title = "Two";
  TrackInfo data;
  data.number = 3;
  data.startLba = 250;
  data.isAudio = false;
  disc.tracks = {one, two, data};
  return disc;
}

std::vector<uint8_t> testImage() {
  std::vector<uint8_t> image(std::size_t{kLeadOut} * kSectorBytes);
  for (int32_t lba = 0; lba < kLeadOut; ++lba) {
    const TrackKind kind = lba < 170   ? TrackKind::music
                           : lba < 250 ? TrackKind::noise
                                       : TrackKind::data;
    fillSyntheticSector(kind, 5, lba, image.data() + std::size_t(lba) * kSectorBytes);
  }
  return image;
}

const std::vector<uint8_t>& image() {
  static const std::vector<uint8_t> bytes = testImage();
  return bytes;
}

// The disc's bytes from byte `from` on, zeros off the disc.
std::vector<uint8_t> discSlice(int64_t from, std::size_t n) {
  std::vector<uint8_t> out(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const int64_t at = from + static_cast<int64_t>(i);
    if (at >= 0 && at < static_cast<int64_t>(image().size())) out[i] = image()[std::size_t(at)];
  }
  return out;
}

std::unique_ptr<VirtualDrive> makeDrive(const std::string& options = "") {
  VdriveOptions parsed;
  std::string reason;
  EXPECT_TRUE(parseVdriveDisc("disc" + options, parsed, reason)) << reason;
  return std::make_unique<VirtualDrive>(
      std::make_unique<InMemoryDisc>("test", testLayout(), image()), parsed);
}

struct Reply {
  Outcome outcome;
  std::vector<uint8_t> data;
};

Reply run(VirtualDrive& drive, std::vector<uint8_t> cdb, std::size_t length = 4096) {
  cdb.resize(12, 0);
  Reply reply;
  reply.data.assign(length, 0xEE);
  reply.outcome = drive.execute(cdb.data(), cdb.size(), reply.data.data(), length);
  reply.data.resize(reply.outcome.transferred);
  return reply;
}

std::vector<uint8_t> readCdCdb(int32_t lba, uint32_t count, uint8_t fields = 0x10, uint8_t sub = 0,
                               uint8_t type = 1) {
  return {0xBE,
          static_cast<uint8_t>(type << 2),
          static_cast<uint8_t>(lba >> 24),
          static_cast<uint8_t>(lba >> 16),
          static_cast<uint8_t>(lba >> 8),
          static_cast<uint8_t>(lba),
          static_cast<uint8_t>(count >> 16),
          static_cast<uint8_t>(count >> 8),
          static_cast<uint8_t>(count),
          fields,
          sub};
}

Reply readCd(VirtualDrive& drive, int32_t lba, uint32_t count, uint8_t fields = 0x10,
             uint8_t sub = 0) {
  return run(drive, readCdCdb(lba, count, fields, sub),
             std::size_t{count} * (kSectorBytes + 296 + 96));
}

uint32_t be32(const std::vector<uint8_t>& d, std::size_t at) {
  return uint32_t{d[at]} << 24 | uint32_t{d[at + 1]} << 16 | uint32_t{d[at + 2]} << 8 | d[at + 3];
}

std::string text(const std::vector<uint8_t>& d, std::size_t at, std::size_t n) {
  return std::string(d.begin() + static_cast<std::ptrdiff_t>(at),
                     d.begin() + static_cast<std::ptrdiff_t>(at + n));
}

struct CommandCase {
  const char* name;
  std::vector<uint8_t> cdb;
  Sense failure;  // key 0: the command succeeds
  std::function<void(const std::vector<uint8_t>&)> check;
};

class Commands : public testing::TestWithParam<CommandCase> {};

TEST_P(Commands, AnswerFromTheDisc) {
  const CommandCase& c = GetParam();
  std::unique_ptr<VirtualDrive> drive = makeDrive();
  const Reply reply = run(*drive, c.cdb);
  if (c.failure.key != 0) {
    ASSERT_FALSE(reply.outcome.good);
    EXPECT_EQ(reply.outcome.sense.key, c.failure.key);
    EXPECT_EQ(reply.outcome.sense.asc, c.failure.asc);
    EXPECT_EQ(reply.outcome.sense.ascq, c.failure.ascq);
    return;
  }
  ASSERT_TRUE(reply.outcome.good) << std::hex << int(reply.outcome.sense.key) << "/"
                                  << int(reply.outcome.sense.asc);
  if (c.check) c.check(reply.data);
}

const CommandCase kCommands[] = {
    {"TestUnitReady", {0x00}, {}, nullptr},
    {"Inquiry",
     {0x12, 0, 0, 0, 36},
     {},
     [](const std::vector<uint8_t>& d) {
       ASSERT_EQ(d.size(), 36u);
       EXPECT_EQ(d[0], 0x05);
       EXPECT_EQ(d[1], 0x80);
       EXPECT_EQ(text(d, 8, 28), "PELKOR  VIRTUAL CD-ROM  1.0 ");
     }},
    {"InquiryTruncatedToItsAllocation",
     {0x12, 0, 0, 0, 5},
     {},
     [](const std::vector<uint8_t>& d) { EXPECT_EQ(d.size(), 5u); }},
    {"InquiryVitalProductData", {0x12, 1, 0x80, 0, 36}, {0x05, 0x24, 0x00}, nullptr},
    {"ReadCapacity",
     {0x25},
     {},
     [](const std::vector<uint8_t>& d) {
       EXPECT_EQ(be32(d, 0), uint32_t(kLeadOut - 1));
       EXPECT_EQ(be32(d, 4), 2048u);
     }},
    {"ReadTocInLba",
     {0x43, 0, 0, 0, 0, 0, 0, 0x01, 0},
     {},
     [](const std::vector<uint8_t>& d) {
       ASSERT_EQ(d.size(), 4u + 4 * 8);
       EXPECT_EQ(d[2], 1);
       EXPECT_EQ(d[3], 3);
       const uint32_t starts[] = {30, 170, 250, kLeadOut};
       const uint8_t numbers[] = {1, 2, 3, 0xAA};
       const uint8_t controls[] = {0x10, 0x10, 0x14, 0x14};
       for (int i = 0; i < 4; ++i) {
         EXPECT_EQ(d[4 + 8 * i + 1], controls[i]) << i;
         EXPECT_EQ(d[4 + 8 * i + 2], numbers[i]) << i;
         EXPECT_EQ(be32(d, 4 + 8 * i + 4), starts[i]) << i;
       }
     }},
    {"ReadTocInMsfFromTrack2",
     {0x43, 0x02, 0, 0, 0, 0, 2, 0x01, 0},
     {},
     [](const std::vector<uint8_t>& d) {
       ASSERT_EQ(d.size(), 4u + 3 * 8);
       EXPECT_EQ(d[6], 2);
       // 170 + 150 = 320 frames: 00:04:20.
       EXPECT_EQ(std::vector<uint8_t>(d.begin() + 8, d.begin() + 12),
                 (std::vector<uint8_t>{0, 0, 4, 20}));
     }},
    {"ReadTocLeadOutOnly",
     {0x43, 0, 0, 0, 0, 0, 0xAA, 0x01, 0},
     {},
     [](const std::vector<uint8_t>& d) {
       ASSERT_EQ(d.size(), 12u);
       EXPECT_EQ(d[6], 0xAA);
     }},
    {"ReadTocPastTheLastTrack", {0x43, 0, 0, 0, 0, 0, 9, 0x01, 0}, {0x05, 0x24, 0x00}, nullptr},
    {"ReadTocSessions",
     {0x43, 0, 1, 0, 0, 0, 0, 0, 12},
     {},
     [](const std::vector<uint8_t>& d) {
       ASSERT_EQ(d.size(), 12u);
       EXPECT_EQ(d[2], 1);
       EXPECT_EQ(d[3], 1);
       EXPECT_EQ(d[6], 1);
       EXPECT_EQ(be32(d, 8), 30u);
     }},
    {"ReadTocSessionsInTheOlderField",
     {0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0x40},
     {},
     [](const std::vector<uint8_t>& d) { EXPECT_EQ(d[1], 0x0A); }},
    {"ReadFullToc",
     {0x43, 0x02, 2, 0, 0, 0, 0, 0x01, 0},
     {},
     [](const std::vector<uint8_t>& d) {
       ASSERT_EQ(d.size(), 4u + 6 * 11);
       EXPECT_EQ(d[4 + 3], 0xA0);
       EXPECT_EQ(d[4 + 8], 1);  // first track
       EXPECT_EQ(d[15 + 3], 0xA1);
       EXPECT_EQ(d[15 + 8], 3);  // last track
       EXPECT_EQ(d[26 + 3], 0xA2);
       // Lead-out at 290 + 150 = 440 frames: 00:05:65.
       EXPECT_EQ(std::vector<uint8_t>(d.begin() + 26 + 8, d.begin() + 26 + 11),
                 (std::vector<uint8_t>{0, 5, 65}));
       EXPECT_EQ(d[37 + 3], 1);
     }},
    {"ReadTocAtip", {0x43, 0, 4, 0, 0, 0, 0, 0x01, 0}, {0x05, 0x24, 0x00}, nullptr},
    {"ReadCatalogNumber",
     {0x42, 0, 0x40, 2, 0, 0, 0, 0, 24},
     {},
     [](const std::vector<uint8_t>& d) {
       ASSERT_EQ(d.size(), 24u);
       EXPECT_EQ(d[8] & 0x80, 0x80);
       EXPECT_EQ(text(d, 9, 13), "0012345678905");
     }},
    {"ReadIsrc",
     {0x42, 0, 0x40, 3, 0, 0, 1, 0, 24},
     {},
     [](const std::vector<uint8_t>& d) {
       EXPECT_EQ(d[6], 1);
       EXPECT_EQ(d[8] & 0x80, 0x80);
       EXPECT_EQ(text(d, 9, 12), "USPKR2600001");
     }},
    {"ReadIsrcOfATrackWithout",
     {0x42, 0, 0x40, 3, 0, 0, 2, 0, 24},
     {},
     [](const std::vector<uint8_t>& d) { EXPECT_EQ(d[8] & 0x80, 0); }},
    {"ReadIsrcOfNoTrack", {0x42, 0, 0x40, 3, 0, 0, 7, 0, 24}, {0x05, 0x24, 0x00}, nullptr},
    {"ReadSubchannelHeaderOnly",
     {0x42, 0, 0, 1, 0, 0, 0, 0, 24},
     {},
     [](const std::vector<uint8_t>& d) {
       ASSERT_EQ(d.size(), 4u);
       EXPECT_EQ(d[1], 0x15);  // no audio status
     }},
    {"ModeSenseCapabilities",
     {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 255},
     {},
     [](const std::vector<uint8_t>& d) {
       ASSERT_GE(d.size(), 8u + 26);
       EXPECT_EQ(d[6] << 8 | d[7], 0);  // no block descriptor
       EXPECT_EQ(d[8], 0x2A);
       EXPECT_EQ(d[8 + 5] & 0x11, 0x11);  // CD-DA commands, C2 pointers
     }},
    {"ModeSenseCachingWithoutCache",
     {0x5A, 0, 0x08, 0, 0, 0, 0, 0, 255},
     {},
     [](const std::vector<uint8_t>& d) {
       EXPECT_EQ(d[8], 0x08);
       EXPECT_EQ(d[8 + 2] & 0x01, 0x01);  // read cache disabled
     }},
    {"ModeSense6WithBlockDescriptor",
     {0x1A, 0, 0x01, 0, 255},
     {},
     [](const std::vector<uint8_t>& d) {
       EXPECT_EQ(d[3], 8);
       EXPECT_EQ(be32(d, 8) & 0xFFFFFF, 2048u);
       EXPECT_EQ(d[12], 0x01);
     }},
    {"ModeSenseUnknownPage", {0x1A, 0, 0x1C, 0, 255}, {0x05, 0x24, 0x00}, nullptr},
    {"GetConfiguration",
     {0x46, 0, 0, 0, 0, 0, 0, 0x10, 0},
     {},
     [](const std::vector<uint8_t>& d) {
       EXPECT_EQ(d[6] << 8 | d[7], 0x0008);  // CD-ROM
       EXPECT_EQ(be32(d, 0) + 4, d.size());
       bool cdRead = false;
       for (std::size_t at = 8; at + 4 <= d.size(); at += 4 + d[at + 3])
         cdRead = cdRead || (d[at] << 8 | d[at + 1]) == 0x001E;
       EXPECT_TRUE(cdRead);
     }},
    {"GetConfigurationOneFeature",
     {0x46, 2, 0, 0x1E, 0, 0, 0, 0x10, 0},
     {},
     [](const std::vector<uint8_t>& d) {
       ASSERT_EQ(d.size(), 16u);
       EXPECT_EQ(d[9], 0x1E);
     }},
    {"MediaEvent",
     {0x4A, 1, 0, 0, 0x10, 0, 0, 0, 8},
     {},
     [](const std::vector<uint8_t>& d) {
       ASSERT_EQ(d.size(), 8u);
       EXPECT_EQ(d[2], 0x04);
       EXPECT_EQ(d[4], 0x00);  // no change
       EXPECT_EQ(d[5], 0x02);  // medium present
     }},
    {"EventsAsynchronously", {0x4A, 0, 0, 0, 0x10, 0, 0, 0, 8}, {0x05, 0x24, 0x00}, nullptr},
    {"SetCdSpeed", {0xBB, 0, 0x05, 0x84, 0xFF, 0xFF}, {}, nullptr},
    {"UnknownOperation", {0xD8}, {0x05, 0x20, 0x00}, nullptr},
    {"ReadCdPastTheLeadOut", readCdCdb(kLeadOut - 1, 2), {0x05, 0x21, 0x00}, nullptr},
    {"ReadCdAudioOfTheDataTrack", readCdCdb(250, 1), {0x05, 0x64, 0x00}, nullptr},
    {"ReadCdMode1OfAnAudioTrack", readCdCdb(40, 1, 0x10, 0, 2), {0x05, 0x64, 0x00}, nullptr},
    {"ReadCdUserDataOfTheDataTrack",
     readCdCdb(251, 1, 0x10, 0, 2),
     {},
     [](const std::vector<uint8_t>& d) {
       EXPECT_EQ(d, discSlice(251 * int64_t{kSectorBytes} + 16, 2048));
     }},
    {"ReadCdRawDataSector",
     readCdCdb(252, 1, 0xF8, 0, 0),
     {},
     [](const std::vector<uint8_t>& d) {
       EXPECT_EQ(d, discSlice(252 * int64_t{kSectorBytes}, kSectorBytes));
     }},
    {"Read10OfTheDataTrack",
     {0x28, 0, 0, 0, 0, 253, 0, 0, 2},
     {},
     [](const std::vector<uint8_t>& d) {
       ASSERT_EQ(d.size(), 4096u);
       EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + 2048),
                 discSlice(253 * int64_t{kSectorBytes} + 16, 2048));
     }},
    {"Read10OfAudioInCookedBlocks", {0x28, 0, 0, 0, 0, 40, 0, 0, 1}, {0x05, 0x64, 0x00}, nullptr},
};

INSTANTIATE_TEST_SUITE_P(VirtualDrive, Commands, testing::ValuesIn(kCommands),
                         [](const testing::TestParamInfo<CommandCase>& info) {
                           return std::string(info.param.name);
                         });

struct StateCase {
  const char* name;
  const char* options;
  std::vector<std::vector<uint8_t>> cdbs;  // sent in order; the last one is checked
  Sense expected;                          // key 0: it succeeds
};

class States : public testing::TestWithParam<StateCase> {};

TEST_P(States, DecideTheAnswer) {
  const StateCase& c = GetParam();
  std::unique_ptr<VirtualDrive> drive = makeDrive(c.options);
  Reply reply;
  for (const std::vector<uint8_t>& cdb : c.cdbs) reply = run(*drive, cdb);
  EXPECT_EQ(reply.outcome.good, c.expected.key == 0);
  EXPECT_EQ(reply.outcome.sense.key, c.expected.key);
  EXPECT_EQ(reply.outcome.sense.asc, c.expected.asc);
  EXPECT_EQ(reply.outcome.sense.ascq, c.expected.ascq);
}

const std::vector<uint8_t> kReady = {0x00};
const std::vector<uint8_t> kInquiry = {0x12, 0, 0, 0, 36};
const std::vector<uint8_t> kToc = {0x43, 0, 0, 0, 0, 0, 0, 0, 12};

const StateCase kStates[] = {
    {"NoDisc", ",nodisc=1", {kReady}, sense::kNoDisc},
    {"NoDiscToc", ",nodisc=1", {kToc}, sense::kNoDisc},
    {"NoDiscInquiry", ",nodisc=1", {kInquiry}, {}},
    {"TrayOpen", ",tray=open", {kReady}, sense::kTrayOpen},
    {"MediumChanged", ",changed=1", {kReady}, sense::kMediumChanged},
    {"MediumChangedOnce", ",changed=1", {kReady, kReady}, {}},
    {"MediumChangedTwice", ",changed=2", {kReady, kToc}, sense::kMediumChanged},
    {"InquiryLetsTheChangeWait", ",changed=1", {kInquiry, kReady}, sense::kMediumChanged},
    {"Ejected", "", {{0x1B, 0, 0, 0, 0x02}, kReady}, sense::kTrayOpen},
    {"LoadedAgain",
     "",
     {{0x1B, 0, 0, 0, 0x02}, {0x1B, 0, 0, 0, 0x03}, kReady},
     sense::kMediumChanged},
    {"PauseWithoutPlay", "", {{0x4B, 0, 0, 0, 0, 0, 0, 0, 0}}, {0x05, 0x2C, 0x00}},
};

INSTANTIATE_TEST_SUITE_P(VirtualDrive, States, testing::ValuesIn(kStates),
                         [](const testing::TestParamInfo<StateCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(VirtualDriveStates, RequestSenseTellsWhyTheDriveIsNotReady) {
  std::unique_ptr<VirtualDrive> drive = makeDrive(",tray=open");
  const Reply reply = run(*drive, {0x03, 0, 0, 0, 18});
  ASSERT_TRUE(reply.outcome.good);
  ASSERT_EQ(reply.data.size(), 18u);
  EXPECT_EQ(reply.data[2], 0x02);
  EXPECT_EQ(reply.data[12], 0x3A);
  EXPECT_EQ(reply.data[13], 0x02);
}

TEST(VirtualDriveStates, TheNewMediumIsOneEvent) {
  std::unique_ptr<VirtualDrive> drive = makeDrive(",changed=1");
  const std::vector<uint8_t> events = {0x4A, 1, 0, 0, 0x10, 0, 0, 0, 8};
  EXPECT_EQ(run(*drive, events).data[4], 0x02);
  EXPECT_EQ(run(*drive, events).data[4], 0x00);
}

// The audio path.

TEST(VirtualDriveAudio, AnExactDriveDeliversTheDisc) {
  std::unique_ptr<VirtualDrive> drive = makeDrive();
  const Reply reply = readCd(*drive, 30, 27);
  ASSERT_TRUE(reply.outcome.good);
  EXPECT_EQ(reply.data, discSlice(30 * int64_t{kSectorBytes}, 27 * kSectorBytes));
}

TEST(VirtualDriveAudio, TheReadOffsetMovesEveryRead) {
  for (int32_t offset : {30, -30, 600, -5000}) {
    std::unique_ptr<VirtualDrive> drive = makeDrive(",offset=" + std::to_string(offset));
    for (int32_t lba : {0, 100, 160}) {
      const Reply reply = readCd(*drive, lba, 10);
      ASSERT_TRUE(reply.outcome.good);
      EXPECT_EQ(reply.data, discSlice(lba * int64_t{kSectorBytes} - offset * int64_t{kFrameBytes},
                                      10 * kSectorBytes))
          << "offset " << offset << " at " << lba;
    }
  }
}

// Where a read's bytes start on the disc, in samples from its LBA; nullopt
// when they are nowhere within `range`.
std::optional<int32_t> landing(const std::vector<uint8_t>& bytes, int32_t lba, int32_t range) {
  for (int32_t d = -range; d <= range; ++d) {
    if (bytes == discSlice(lba * int64_t{kSectorBytes} + d * int64_t{kFrameBytes}, bytes.size()))
      return d;
  }
  return std::nullopt;
}

TEST(VirtualDriveAudio, JitterLandsEverySeekWithinItsRangeAndSequentialReadsRunOn) {
  std::unique_ptr<VirtualDrive> drive = makeDrive(",jitter=40,seed=9");
  std::vector<int32_t> landings;
  for (int32_t lba : {100, 40, 120, 60, 90}) {
    const Reply first = readCd(*drive, lba, 5);
    const Reply next = readCd(*drive, lba + 5, 5);
    std::vector<uint8_t> both = first.data;
    both.insert(both.end(), next.data.begin(), next.data.end());
    const std::optional<int32_t> d = landing(both, lba, 40);
    ASSERT_TRUE(d.has_value()) << "at " << lba;
    landings.push_back(*d);
  }
  EXPECT_GT(
      std::count_if(landings.begin(), landings.end(), [&](int32_t d) { return d != landings[0]; }),
      0)
      << "every seek landed alike";
  EXPECT_EQ(drive->counters().seeks, 5u);
}

TEST(VirtualDriveAudio, TheSameSeedGivesTheSameRun) {
  auto runOf = [](const std::string& options) {
    std::unique_ptr<VirtualDrive> drive = makeDrive(options);
    std::vector<uint8_t> all;
    for (int32_t lba : {100, 40, 120, 60}) {
      const Reply r = readCd(*drive, lba, 3, 0x12);
      all.insert(all.end(), r.data.begin(), r.data.end());
    }
    return all;
  };
  const std::string faults = ",jitter=40,flaky=41-45+101+121,flakyrate=50";
  EXPECT_EQ(runOf(faults + ",seed=3"), runOf(faults + ",seed=3"));
  EXPECT_NE(runOf(faults + ",seed=3"), runOf(faults + ",seed=4"));
}

TEST(VirtualDriveAudio, TheCacheServesAReReadAsFirstDelivered) {
  std::unique_ptr<VirtualDrive> drive = makeDrive(",jitter=40,cache=30,prefetch=0,seed=2");
  const Reply first = readCd(*drive, 100, 10);
  readCd(*drive, 40, 5);  // the head goes elsewhere
  const Reply again = readCd(*drive, 100, 10);
  EXPECT_EQ(again.data, first.data);
  EXPECT_EQ(drive->counters().sectorsFromCache, 10u);
  // READ(10) with FUA, in raw blocks, goes to the disc and lands anew.
  std::vector<uint8_t> select(12, 0);
  select[3] = 8;
  select[10] = static_cast<uint8_t>(kSectorBytes >> 8);
  select[11] = static_cast<uint8_t>(kSectorBytes);
  const uint8_t modeSelect[6] = {0x15, 0x10, 0, 0, 12, 0};
  ASSERT_TRUE(drive->execute(modeSelect, 6, select.data(), select.size()).good);
  ASSERT_EQ(drive->blockSize(), kSectorBytes);
  const uint64_t fromDisc = drive->counters().sectorsFromDisc;
  const Reply forced = run(*drive, {0x28, 0x08, 0, 0, 0, 100, 0, 0, 10}, 10 * kSectorBytes);
  ASSERT_TRUE(forced.outcome.good);
  EXPECT_EQ(drive->counters().sectorsFromDisc, fromDisc + 10);
  EXPECT_TRUE(landing(forced.data, 100, 40).has_value());
}

TEST(VirtualDriveAudio, ReadAheadFillsTheCacheWithTheStreamThatFollows) {
  std::unique_ptr<VirtualDrive> drive = makeDrive(",jitter=40,cache=40,seed=5");
  const Reply first = readCd(*drive, 100, 10);
  const Reply next = readCd(*drive, 110, 10);
  EXPECT_EQ(drive->counters().sectorsReadAhead, 20u);
  EXPECT_EQ(drive->counters().sectorsFromReadAhead, 10u);
  std::vector<uint8_t> both = first.data;
  both.insert(both.end(), next.data.begin(), next.data.end());
  EXPECT_TRUE(landing(both, 100, 40).has_value());
}

TEST(VirtualDriveAudio, AnUnreadableSectorEndsTheReadWithAMediumError) {
  std::unique_ptr<VirtualDrive> drive = makeDrive(",bad=105");
  const Reply reply = readCd(*drive, 100, 10);
  ASSERT_FALSE(reply.outcome.good);
  EXPECT_EQ(reply.outcome.sense.key, 0x03);
  EXPECT_EQ(reply.outcome.sense.asc, 0x11);
  EXPECT_EQ(reply.outcome.sense.ascq, 0x05);
  EXPECT_EQ(reply.outcome.sense.information, 105u);
  // The sectors before it are delivered.
  EXPECT_EQ(reply.data, discSlice(100 * int64_t{kSectorBytes}, 5 * kSectorBytes));
  EXPECT_EQ(drive->counters().mediumErrors, 1u);
}

// The C2 pointers of sector `k` of a READ CD reply with user data and 294 C2 bytes.
std::vector<uint8_t> c2Of(const std::vector<uint8_t>& reply, std::size_t k) {
  const std::size_t at = k * (kSectorBytes + 294) + kSectorBytes;
  return std::vector<uint8_t>(reply.begin() + static_cast<std::ptrdiff_t>(at),
                              reply.begin() + static_cast<std::ptrdiff_t>(at + 294));
}

TEST(VirtualDriveAudio, WithC2PointersAnUnreadableSectorComesCorruptedAndFlagged) {
  struct Case {
    int32_t offset;
    std::vector<std::pair<std::size_t, std::vector<uint8_t>>> flagged;  // sector, its C2 bytes
  };
  std::vector<uint8_t> all(294, 0xFF), firstHalf(294, 0), secondHalf(294, 0);
  std::fill(firstHalf.begin(), firstHalf.begin() + 147, 0xFF);
  std::fill(secondHalf.begin() + 147, secondHalf.end(), 0xFF);
  // Half a sector of read offset (294 samples) spreads the bad sector over two.
  const Case cases[] = {{0, {{5, all}}}, {294, {{5, secondHalf}, {6, firstHalf}}}};
  for (const Case& c : cases) {
    std::unique_ptr<VirtualDrive> drive = makeDrive(",bad=105,offset=" + std::to_string(c.offset));
    const Reply reply = readCd(*drive, 100, 10, 0x12);
    ASSERT_TRUE(reply.outcome.good);
    ASSERT_EQ(reply.data.size(), 10 * (kSectorBytes + 294));
    for (std::size_t k = 0; k < 10; ++k) {
      std::vector<uint8_t> expected(294, 0);
      for (const auto& [sector, flags] : c.flagged)
        if (sector == k) expected = flags;
      EXPECT_EQ(c2Of(reply.data, k), expected) << "offset " << c.offset << ", sector " << k;
    }
    EXPECT_EQ(drive->counters().sectorsWithC2, c.flagged.size());
  }
}

TEST(VirtualDriveAudio, TheBlockErrorByteFollowsThePointers) {
  std::unique_ptr<VirtualDrive> drive = makeDrive(",bad=101");
  const Reply reply = readCd(*drive, 100, 2, 0x14);
  ASSERT_TRUE(reply.outcome.good);
  ASSERT_EQ(reply.data.size(), 2 * (kSectorBytes + 296));
  EXPECT_EQ(reply.data[kSectorBytes + 294], 0x00);
  EXPECT_EQ(reply.data[2 * kSectorBytes + 296 + 294], 0xFF);
}

TEST(VirtualDriveAudio, AFlakySectorFailsSomeReadsAndNotOthers) {
  std::unique_ptr<VirtualDrive> drive = makeDrive(",flaky=105,flakyrate=50,seed=11");
  int failures = 0;
  for (int i = 0; i < 40; ++i) {
    const Reply reply = readCd(*drive, 104, 2);
    if (!reply.outcome.good) {
      ++failures;
    } else {
      EXPECT_EQ(reply.data, discSlice(104 * int64_t{kSectorBytes}, 2 * kSectorBytes));
    }
  }
  EXPECT_GT(failures, 5);
  EXPECT_LT(failures, 35);
}

// The sub-channels.

struct QCase {
  int32_t lba;
  uint8_t adr;
  uint8_t track;  // BCD
  uint8_t index;
  int32_t relative;
};

TEST(VirtualDriveSubchannel, TheQChannelOfEverySectorTellsItsPlace) {
  const QCase cases[] = {
      {0, 1, 0x01, 0, 30},    // the hidden track is track 1's INDEX 00
      {29, 1, 0x01, 0, 1},    // counting down to INDEX 01
      {30, 1, 0x01, 1, 0},    // track 1
      {155, 1, 0x02, 0, 15},  // track 2's pregap
      {170, 1, 0x02, 1, 0},   // track 2
      {265, 1, 0x03, 1, 15},  // the data track
      {100, 3, 0, 0, 0},      // 250 % 100 = 50: track 1's ISRC
      {60, 2, 0, 0, 0},       // 210 % 100 = 10: the catalogue number
  };
  std::unique_ptr<VirtualDrive> drive = makeDrive();
  for (const QCase& c : cases) {
    const bool data = c.lba >= 250;
    const Reply reply = run(*drive, readCdCdb(c.lba, 1, data ? 0 : 0x10, 2, 0), 4096);
    ASSERT_TRUE(reply.outcome.good) << c.lba;
    const std::size_t at = data ? 0 : kSectorBytes;
    ASSERT_EQ(reply.data.size(), at + 16) << c.lba;
    const uint8_t* q = reply.data.data() + at;
    EXPECT_EQ(q[0] & 0x0F, c.adr) << c.lba;
    EXPECT_EQ(q[0] >> 4, data ? 0x4 : 0x0) << c.lba;
    const uint16_t crc = subchannelCrc(q, 10);
    EXPECT_EQ(q[10], crc >> 8) << c.lba;
    EXPECT_EQ(q[11], crc & 0xFF) << c.lba;
    if (c.adr != 1) continue;
    EXPECT_EQ(q[1], c.track) << c.lba;
    EXPECT_EQ(q[2], c.index) << c.lba;
    const RedBookAddress rel = redBookOfCount(c.relative);
    const RedBookAddress abs = redBookOfLba(c.lba);
    EXPECT_EQ(std::vector<uint8_t>(q + 3, q + 6),
              (std::vector<uint8_t>{toBcd(rel.minute), toBcd(rel.second), toBcd(rel.frame)}));
    EXPECT_EQ(std::vector<uint8_t>(q + 7, q + 10),
              (std::vector<uint8_t>{toBcd(abs.minute), toBcd(abs.second), toBcd(abs.frame)}));
  }
}

TEST(VirtualDriveSubchannel, TheCatalogueNumberAndTheIsrcAreCodedAsOnTheDisc) {
  const DiscLayout disc = testLayout();
  const QFrame mcn = catalogQ(disc, 60);
  EXPECT_EQ(std::vector<uint8_t>(mcn.begin() + 1, mcn.begin() + 8),
            (std::vector<uint8_t>{0x00, 0x12, 0x34, 0x56, 0x78, 0x90, 0x50}));
  const QFrame isrc = isrcQ(disc, 100);
  // U S P K R: 0x25 0x23 0x20 0x1B 0x22 in six bits each, then 2600001 in BCD.
  EXPECT_EQ(std::vector<uint8_t>(isrc.begin() + 1, isrc.begin() + 9),
            (std::vector<uint8_t>{0x96, 0x38, 0x1B, 0x88, 0x26, 0x00, 0x00, 0x10}));
}

TEST(VirtualDriveSubchannel, RawSubchannelCarriesTheQBitsAndThePauseFlag) {
  const DiscLayout disc = testLayout();
  for (int32_t lba : {10, 40, 160}) {
    const std::array<uint8_t, 96> raw = rawSubchannel(disc, lba);
    QFrame q{};
    for (std::size_t i = 0; i < 96; ++i)
      if (raw[i] & 0x40) q[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    EXPECT_EQ(q, qAt(disc, lba)) << lba;
    EXPECT_EQ((raw[0] & 0x80) != 0, positionOf(disc, lba).index == 0) << lba;
  }
}

TEST(VirtualDriveSubchannel, CdTextPacksCarryTheTextsWithTheirCrc) {
  std::unique_ptr<VirtualDrive> drive = makeDrive();
  const Reply reply = run(*drive, {0x43, 0x02, 5, 0, 0, 0, 0, 0x10, 0});
  ASSERT_TRUE(reply.outcome.good);
  const std::vector<uint8_t>& d = reply.data;
  ASSERT_EQ((d.size() - 4) % 18, 0u);
  EXPECT_EQ((d[0] << 8 | d[1]) + 2, static_cast<int>(d.size()));
  std::map<uint8_t, std::string> texts;
  int sizePacks = 0;
  for (std::size_t at = 4; at < d.size(); at += 18) {
    const uint16_t crc = subchannelCrc(&d[at], 16);
    EXPECT_EQ(d[at + 16] << 8 | d[at + 17], crc) << "pack " << (at - 4) / 18;
    EXPECT_EQ(d[at + 2], (at - 4) / 18) << "sequence";
    if (d[at] == 0x8F) {
      ++sizePacks;
    } else {
      texts[d[at]] += text(d, at + 4, 12);
    }
  }
  EXPECT_EQ(sizePacks, 3);
  EXPECT_EQ(texts[0x80].substr(0, 18), std::string("Album\0One\0Two\0\0\0", 17) + '\0');
  EXPECT_EQ(texts[0x81].substr(0, 14), std::string("Band\0Alice\0\0\0\0", 14));
}

// The clock.

TEST(VirtualClock, TheSpeedGrowsWithTheRadius) {
  const VirtualClock clock(48);
  EXPECT_NEAR(clock.radiusMm(-150), 25.0, 1e-9);
  EXPECT_NEAR(clock.radiusMm(333000 - 150), 58.0, 1e-9);
  EXPECT_NEAR(clock.speedAt(333000 - 150), 48.0, 1e-9);
  EXPECT_NEAR(clock.speedAt(-150), 48.0 * 25 / 58, 1e-9);
  EXPECT_NEAR(clock.transferSeconds(333000 - 150 - 75 * 48, 75 * 48), 1.0, 0.01);
  VirtualClock capped(48);
  capped.capSpeed(8);
  EXPECT_NEAR(capped.transferSeconds(200000, 75 * 8), 1.0, 1e-9);
}

TEST(VirtualClock, ASeekCostsItsDistanceAndHalfARevolution) {
  const VirtualClock clock(48);
  EXPECT_NEAR(clock.seekSeconds(0, 10000), 0.010 + 0.0002 * 100, 1e-12);
  // At the edge the disc turns 48 · 1.3 m/s / (2π · 58 mm) times a second.
  EXPECT_NEAR(clock.latencySeconds(333000 - 150), 0.5 * 2 * 3.141592653589793 * 0.058 / (48 * 1.3),
              1e-9);
}

TEST(VirtualClock, ASequentialJobTakesItsLimitAndSeeksAddToIt) {
  std::unique_ptr<VirtualDrive> drive = makeDrive();
  for (int32_t lba = 0; lba < 150; lba += 25) ASSERT_TRUE(readCd(*drive, lba, 25).outcome.good);
  const ClockParts& t = drive->clock().parts();
  EXPECT_EQ(drive->counters().seeks, 0u);
  EXPECT_DOUBLE_EQ(t.seek, 0.0);
  EXPECT_NEAR(t.transfer, drive->sequentialSeconds(), 1e-12);
  EXPECT_NEAR(t.command, 6 * VirtualClock::kCommandSeconds, 1e-12);

  std::unique_ptr<VirtualDrive> backwards = makeDrive();
  for (int32_t lba = 125; lba >= 0; lba -= 25)
    ASSERT_TRUE(readCd(*backwards, lba, 25).outcome.good);
  EXPECT_EQ(backwards->counters().seeks, 6u);
  EXPECT_EQ(backwards->counters().backwardSeeks, 5u);
  EXPECT_NEAR(backwards->sequentialSeconds(), drive->sequentialSeconds(), 1e-12);
  EXPECT_GT(backwards->clock().parts().total(), backwards->sequentialSeconds() + 6 * 0.010);
}

TEST(VirtualClock, IdentifiersAreSearchedForOnTheDisc) {
  std::unique_ptr<VirtualDrive> drive = makeDrive();
  run(*drive, {0x42, 0, 0x40, 3, 0, 0, 1, 0, 24});
  run(*drive, {0x42, 0, 0x40, 2, 0, 0, 0, 0, 24});
  EXPECT_EQ(drive->counters().isrcSearches, 1u);
  EXPECT_EQ(drive->counters().catalogSearches, 1u);
  const VirtualClock& clock = drive->clock();
  const double isrc = clock.seekSeconds(0, 30) + clock.latencySeconds(30) +
                      clock.transferSeconds(30, VirtualClock::kSearchSectors);
  const double catalog =
      clock.latencySeconds(130) + clock.transferSeconds(130, VirtualClock::kSearchSectors);
  EXPECT_NEAR(clock.parts().search, isrc + catalog, 1e-12);
}

// The options.

TEST(VdriveOptions, ParseEveryFault) {
  VdriveOptions o;
  std::string reason;
  ASSERT_TRUE(parseVdriveDisc(
      "a.cue,offset=-48,jitter=12,cache=64,prefetch=8,seed=7,bad=5-9+20,flaky=30,flakyrate=20,"
      "nodisc=1,tray=open,changed=2,speed=24,vendor=ACME,model=CD 1,revision=2.0",
      o, reason))
      << reason;
  EXPECT_EQ(o.discPath, "a.cue");
  EXPECT_EQ(o.offsetSamples, -48);
  EXPECT_EQ(o.jitterSamples, 12);
  EXPECT_EQ(o.cacheSectors, 64u);
  EXPECT_EQ(o.prefetchSectors, 8);
  EXPECT_EQ(o.seed, 7u);
  EXPECT_EQ(o.bad, (SectorRanges{{5, 9}, {20, 20}}));
  EXPECT_EQ(o.flaky, (SectorRanges{{30, 30}}));
  EXPECT_EQ(o.flakyPercent, 20u);
  EXPECT_TRUE(o.noDisc);
  EXPECT_TRUE(o.trayOpen);
  EXPECT_EQ(o.mediaChanges, 2u);
  EXPECT_EQ(o.maxSpeed, 24u);
  EXPECT_EQ(o.vendor + "|" + o.model + "|" + o.revision, "ACME|CD 1|2.0");
}

TEST(VdriveOptions, RefuseWhatNoDriveDoes) {
  for (const char* bad :
       {"a.cue,offset=5001", "a.cue,jitter=-1", "a.cue,bad=9-5", "a.cue,bad=", "a.cue,tray=half",
        "a.cue,nodisc=2", "a.cue,vendor=MUCHTOOLONG", "a.cue,colour=red", "a.cue,cache",
        "a.cue,flakyrate=101", "a.cue,speed=0"}) {
    VdriveOptions o;
    std::string reason;
    EXPECT_FALSE(parseVdriveDisc(bad, o, reason)) << bad;
    EXPECT_FALSE(reason.empty()) << bad;
  }
}

}  // namespace
}  // namespace pelkor::vdrive
