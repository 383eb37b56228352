// Opening the stream: the range over the run of audio tracks, the disc checks
// with their messages, the buffer pool and its report, the raw-read test.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream/stream_rig.h"

namespace pelkor::testing {
namespace {

const std::vector<SyntheticTrack> kFourTracks = {
    {100, TrackKind::music},
    {200, TrackKind::music},
    {300, TrackKind::music},
    {400, TrackKind::data}};  // LBAs 0, 100, 300, 600; lead-out 1000

struct RangeRow {
  uint8_t from, to;
  uint8_t firstRecorded;
  int32_t nextSector, sectorsLeft;
};

void expectRanges(const std::vector<SyntheticTrack>& tracks, const std::vector<RangeRow>& rows) {
  for (const RangeRow& r : rows) {
    SCOPED_TRACE(::testing::Message() << "tracks " << int{r.from} << "-" << int{r.to});
    StreamRig rig(tracks);
    ASSERT_TRUE(rig.stream.init(r.from, r.to)) << rig.tp.host.console.text;
    EXPECT_EQ(rig.stream.firstRecordedTrack(), r.firstRecorded);
    EXPECT_EQ(rig.stream.nextSector(), r.nextSector);
    EXPECT_EQ(rig.stream.sectorsLeft(), r.sectorsLeft);
    EXPECT_EQ(rig.stream.totalBytes(), r.sectorsLeft * 2352);
    EXPECT_TRUE(rig.stream.firstRead());
    EXPECT_EQ(rig.stream.queue().queueCount, 0);
    EXPECT_EQ(rig.tp.host.console.text, "");
    rig.stream.done();
  }
}

// A data track is never recorded as audio: the range stays inside the run of
// audio tracks, and a backwards range runs to the end of that run.
TEST(StreamInit, TheRangeStaysInsideTheAudioTracks) {
  expectRanges(kFourTracks, {
                                {2, 2, 2, 100, 200},
                                {2, 3, 2, 100, 500},
                                {1, 3, 1, 0, 600},
                                {3, 4, 3, 300, 300},   // not the data track's 400
                                {3, 99, 3, 300, 300},  // above the disc
                                {3, 1, 3, 300, 300},   // backwards: to the end of track 3
                                {1, 0, 1, 0, 600},
                                {0, 2, 1, 0, 300},  // below the first track
                                {4, 4, 3, 300, 300},
                                {9, 9, 3, 300, 300},
                            });
  expectRanges({{100, TrackKind::data}, {200, TrackKind::music}, {300, TrackKind::music}},
               {
                   {1, 1, 2, 100, 500},  // backwards after clamping: the whole audio run
                   {1, 2, 2, 100, 200},
                   {0, 3, 2, 100, 500},
               });
}

TEST(StreamInit, TheRawReadTestReadsTheLastSectorOfTheFirstTrack) {
  StreamRig rig(kFourTracks);
  rig.settings.CCM = 0;  // with CCM the drive is probed after the test
  ASSERT_TRUE(rig.stream.init(2, 3));
  EXPECT_EQ(rig.reads(), (std::vector<Read>{{299, 1}}));
  EXPECT_EQ(std::memcmp(rig.stream.referenceSector().data(), rig.disc->sector(299), 2352), 0);
}

// A bad sector where the test reads is not a drive without raw reads.
TEST(StreamInit, ABadTestSectorIsFollowedByOthersBeforeGivingUp) {
  struct Row {
    std::vector<std::pair<int32_t, int32_t>> bad;
    bool opens;
  };
  for (const Row& r : {Row{{{299, 299}}, true}, Row{{{299, 299}, {100, 100}}, true},
                       Row{{{100, 299}}, false}}) {
    DriveModelOptions model;
    model.badSectors = r.bad;
    StreamRig rig(kFourTracks, &model);
    rig.settings.CCM = 0;
    EXPECT_EQ(rig.stream.init(2, 3), r.opens) << rig.tp.host.console.text;
    EXPECT_EQ(rig.reads().front(), (Read{299, 1}));
    EXPECT_LE(rig.reads().size(), 5u);
    EXPECT_EQ(rig.tp.host.console.text.find("does not support Read Long") == std::string::npos, r.opens);
  }
}

struct PoolRow {
  int32_t recordBuffer;
  std::size_t buffers;
  bool opens;
  uint16_t ccmAfter;
};

TEST(StreamInit, RecordBufferSetsThePoolSize) {
  const std::vector<PoolRow> rows = {
      {186, 3, true, 0},       {187, 4, true, 1},  {124, 2, false, 1},  {125, 3, true, 0},
      {0, 1, false, 1},        {-40, 1, false, 1}, {2048, 34, true, 1}, {8000, 128, true, 1},
      {3000000, 128, true, 1},  // the limit in bytes does not wrap
  };
  for (const PoolRow& r : rows) {
    SCOPED_TRACE(::testing::Message() << "RECORDBUFFER " << r.recordBuffer);
    StreamRig rig(kFourTracks, nullptr, 16 * 1024 * 1024);
    rig.settings.RECORDBUFFER = r.recordBuffer;
    EXPECT_EQ(rig.stream.init(1, 1), r.opens);
    EXPECT_EQ(rig.bufferCount(), r.buffers);
    EXPECT_EQ(rig.settings.CCM, r.ccmAfter);
    std::string teletype =
        "\r\nAllocated cache buffers - " + std::to_string(r.buffers) + " x 63504 bytes\r\n";
    if (r.opens && r.buffers == 3) {
      teletype += "Warning: Low buffers. Cache Counter Measures (CCM) disabled.\r\n";
    }
    EXPECT_EQ(rig.tp.host.teletype.text, teletype);
    EXPECT_EQ(
        rig.tp.host.console.text,
        r.opens ? "" : "\r\nMemory Error: Not enough memory to allocate at least 3 buffers.\r\n");
    // The request block and every buffer stay allocated when setup fails.
    EXPECT_EQ(rig.tp.heap.liveBlocks(), r.buffers + 1);
    if (r.opens) {
      rig.stream.done();
      EXPECT_EQ(rig.tp.heap.liveBlocks(), 0u);
    }
  }
}

TEST(StreamInit, MemoryBoundsThePoolWhateverRecordBufferSays) {
  {
    StreamRig rig(kFourTracks, nullptr, 60000);
    EXPECT_FALSE(rig.stream.init(1, 1));
    EXPECT_EQ(rig.tp.host.teletype.text, "\r\nAllocated cache buffers - 0 x 63504 bytes\r\n");
    EXPECT_EQ(rig.tp.host.console.text,
              "\r\nMemory Error: Not enough memory to allocate at least 3 buffers.\r\n");
  }
  {
    StreamRig rig(kFourTracks, nullptr, 3 * 63504 + 32);  // the request block takes 32
    EXPECT_TRUE(rig.stream.init(1, 1));
    EXPECT_EQ(rig.bufferCount(), 3u);
    EXPECT_EQ(rig.settings.CCM, 0);
  }
  {
    StreamRig rig(kFourTracks, nullptr, 3 * 63504 + 32);
    rig.settings.CCM = 0;  // nothing to disable, nothing to say
    EXPECT_TRUE(rig.stream.init(1, 1));
    EXPECT_EQ(rig.tp.host.teletype.text, "\r\nAllocated cache buffers - 3 x 63504 bytes\r\n");
  }
}

TEST(StreamInit, FailuresSayWhyAndLeaveWhatTheyAllocated) {
  struct Row {
    const char* what;
    std::vector<SyntheticTrack> tracks;
    void (*bend)(InMemoryDisc&);
    const char* message;
    bool poolAllocated;
  };
  const std::vector<Row> rows = {
      {"no disc", kFourTracks, [](InMemoryDisc& d) { d.setDiscPresent(false); },
       "\r\nCD error - no disk in drive.\r\n", false},
      {"data only",
       {{300, TrackKind::data}},
       [](InMemoryDisc&) {},
       "\r\nError - CD is not detected as an audio CD.\r\n",
       false},
      // Settled for the table of contents, then "don't know" for the span:
      // no error bit, but nothing computed either.
      {"span not computed", kFourTracks,
       [](InMemoryDisc& d) {
         d.setMediaChangedAnswers({MediaChange::notChanged, MediaChange::unknown});
       },
       "\r\nError reading CD track info.\r\n", false},
      {"no raw reading", kFourTracks, [](InMemoryDisc& d) { d.setRawReadSupported(false); },
       "\r\nError - CD does not support Read Long in Raw Data Mode command.\r\n", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    StreamRig rig(r.tracks);
    r.bend(*rig.disc);
    EXPECT_FALSE(rig.stream.init(1, 2));
    EXPECT_EQ(rig.tp.host.console.text, r.message);
    EXPECT_EQ(rig.tp.heap.liveBlocks(), r.poolAllocated ? 35u : 0u);
    if (!r.poolAllocated) {
      EXPECT_EQ(rig.reads().size(), 0u);
    }
  }
}

TEST(StreamInit, AudioPlayingIsStoppedUnlessPaused) {
  struct Row {
    AudioPlay play;
    std::size_t stops;
  };
  for (const Row& r :
       {Row{AudioPlay::playing, 1}, Row{AudioPlay::paused, 0}, Row{AudioPlay::stopped, 0}}) {
    StreamRig rig(kFourTracks);
    rig.disc->setAudioPlay(r.play);
    EXPECT_TRUE(rig.stream.init(1, 1));
    EXPECT_EQ(rig.requests(request::kStopAudio), r.stops);
  }
}

// Larger overlaps would search past the end of a block buffer.
TEST(StreamInit, TheOverlapIsLimitedTo13) {
  StreamRig rig(kFourTracks);
  rig.settings.POSERRORPROTECTION = 20;
  rig.settings.CCM = 0;
  ASSERT_TRUE(rig.stream.init(2, 3));
  EXPECT_NE(rig.tp.host.teletype.text.find("\r\nWarning: POSERRORPROTECTION limited to 13.\r\n"),
            std::string::npos);
  EXPECT_EQ(rig.settings.POSERRORPROTECTION, 20);
  rig.tp.requests.clearLog();
  rig.stream.readAhead();
  rig.stream.readAhead();
  EXPECT_EQ(rig.reads(), (std::vector<Read>{{100, 27}, {114, 27}}));
  EXPECT_EQ(rig.stream.queue().slotStart[1], 13 * 2352);
  EXPECT_EQ(rig.stream.sectorsLeft(), 500 - 27 - 14);
}

}  // namespace
}  // namespace pelkor::testing
