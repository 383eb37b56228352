// Starting the run's stream: the disc checks and the range over the run of
// audio tracks, the plan made of the settings, and the setup's messages.

#include "recorder/stream_start.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "discs/drive_model.h"
#include "dos/device_request.h"
#include "support/test_platform.h"
#include "synthetic/in_memory_disc.h"

namespace pelkor {
namespace {

const std::vector<SyntheticTrack> kFourTracks = {
    {100, TrackKind::music},
    {200, TrackKind::music},
    {300, TrackKind::music},
    {400, TrackKind::data}};  // LBAs 0, 100, 300, 600; lead-out 1000

// The emulated driver over a synthetic disc, optionally behind a drive model.
struct StartRig {
  explicit StartRig(std::vector<SyntheticTrack> tracks,
                    std::size_t heapBytes = DosHeap::kDefaultCapacityBytes,
                    const DriveModelOptions* model = nullptr)
      : tp(drives(std::move(tracks), model), heapBytes) {
    device.initCdDevice();
    tp.requests.clearLog();
  }
  std::vector<std::unique_ptr<DiscSource>> drives(std::vector<SyntheticTrack> tracks,
                                                  const DriveModelOptions* model) {
    std::unique_ptr<InMemoryDisc> made = makeSyntheticDisc(std::move(tracks), 11);
    disc = made.get();
    std::vector<std::unique_ptr<DiscSource>> list;
    if (model != nullptr) {
      list.push_back(std::make_unique<DriveModel>(std::move(made), *model));
    } else {
      list.push_back(std::move(made));
    }
    return list;
  }

  std::unique_ptr<RunStream> start(uint8_t from, uint8_t to) {
    if (!readDisc(device, tp.host.console)) return nullptr;
    return startStream(host, dos, settings, device, StreamRequest{from, to, 0, 0, 0});
  }
  std::vector<std::pair<int32_t, uint16_t>> reads() const {
    std::vector<std::pair<int32_t, uint16_t>> out;
    for (const RequestLogEntry& e : tp.requests.log()) {
      if (e.command == request::kReadLong) out.emplace_back(e.startSector, e.sectorCount);
    }
    return out;
  }
  std::size_t requests(uint8_t command) const {
    std::size_t n = 0;
    for (const RequestLogEntry& e : tp.requests.log()) n += e.command == command;
    return n;
  }
  const std::string& console() const { return tp.host.console.text; }
  const std::string& teletype() const { return tp.host.teletype.text; }

  InMemoryDisc* disc = nullptr;
  TestPlatform tp;
  HostServices host = tp.hostServices();
  DosServices dos = tp.dosServices();
  Settings settings;
  CdDevice device{tp.host.console, dos, settings};
};

struct RangeRow {
  uint8_t from, to;
  uint8_t firstRecorded;
  int32_t firstSector, sectors;
};

void expectRanges(const std::vector<SyntheticTrack>& tracks, const std::vector<RangeRow>& rows) {
  for (const RangeRow& r : rows) {
    SCOPED_TRACE(::testing::Message() << "tracks " << int{r.from} << "-" << int{r.to});
    StartRig rig(tracks);
    const std::unique_ptr<RunStream> run = rig.start(r.from, r.to);
    ASSERT_NE(run, nullptr) << rig.console();
    EXPECT_EQ(run->firstTrack, r.firstRecorded);
    EXPECT_EQ(run->plan.firstSector, r.firstSector);
    EXPECT_EQ(run->plan.sectors, r.sectors);
    EXPECT_EQ(run->stream.totalBytes(), r.sectors * 2352);
    EXPECT_EQ(run->stream.position().nextSector, r.firstSector);
    EXPECT_EQ(run->stream.queue().count(), 0u);
    EXPECT_EQ(rig.console(), "");
  }
}

// A data track is never recorded as audio: the range stays inside the run of
// audio tracks, and a backwards range runs to the end of that run.
TEST(StreamStart, TheRangeStaysInsideTheAudioTracks) {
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

// Lead sectors start the range early, never before the disc's start; an end
// (an Enhanced CD's audio end) cuts it, never below nothing.
TEST(StreamStart, LeadSectorsAndTheRangeEndMoveTheRangesEnds) {
  struct Row {
    uint8_t from, to;
    int32_t lead, end;
    int32_t firstSector, sectors;
  };
  const std::vector<Row> rows = {
      {2, 2, 30, 0, 70, 230},   {1, 1, 30, 0, 0, 100},  {2, 2, -5, 0, 100, 200},
      {2, 3, 0, 400, 100, 300}, {2, 3, 0, 50, 100, 0},  {2, 3, 10, 450, 90, 360},
      {2, 3, 0, 900, 100, 500}, {1, 3, 0, -20, 0, 600},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "tracks " << int{r.from} << "-" << int{r.to} << " lead "
                                      << r.lead << " end " << r.end);
    StartRig rig(kFourTracks);
    ASSERT_TRUE(readDisc(rig.device, rig.tp.host.console));
    const std::optional<RangeSectors> range =
        checkRange(rig.device, rig.tp.host.console, StreamRequest{r.from, r.to, 0, r.lead, r.end});
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(range->firstSector, r.firstSector);
    EXPECT_EQ(range->sectors, r.sectors);
    EXPECT_EQ(range->firstTrackSectors, r.from == 1 ? 100 : 200);
    EXPECT_EQ(range->leadOutSector, 1000);
    EXPECT_EQ(range->audioStart, 0);
    EXPECT_EQ(range->audioEnd, 600);
  }
}

TEST(StreamStart, FailuresSayWhyAndReleaseWhatTheyAllocated) {
  struct Row {
    const char* what;
    std::vector<SyntheticTrack> tracks;
    void (*bend)(InMemoryDisc&);
    const char* message;
    bool readsRaw;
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
    StartRig rig(r.tracks);
    r.bend(*rig.disc);
    EXPECT_EQ(rig.start(1, 2), nullptr);
    EXPECT_EQ(rig.console(), r.message);
    EXPECT_EQ(rig.tp.heap.liveBlocks(), 0u);
    EXPECT_EQ(rig.reads().empty(), !r.readsRaw);
  }
}

TEST(StreamStart, AudioPlayingIsStoppedUnlessPaused) {
  struct Row {
    AudioPlay play;
    std::size_t stops;
  };
  for (const Row& r :
       {Row{AudioPlay::playing, 1}, Row{AudioPlay::paused, 0}, Row{AudioPlay::stopped, 0}}) {
    StartRig rig(kFourTracks);
    rig.disc->setAudioPlay(r.play);
    EXPECT_NE(rig.start(1, 1), nullptr);
    EXPECT_EQ(rig.requests(request::kStopAudio), r.stops);
  }
}

struct PoolRow {
  int32_t recordBuffer;
  std::size_t buffers;
  bool opens;
  bool ccmOff;
};

// RECORDBUFFER bounds the pool; the setup's lines tell what it got. CCM is
// off for a stream of 3 buffers, and the setting stays as it was.
TEST(StreamStart, RecordBufferSetsThePoolSize) {
  const std::vector<PoolRow> rows = {
      {186, 3, true, true},        {187, 4, true, false},
      {124, 2, false, false},      {125, 3, true, true},
      {0, 1, false, false},        {-40, 1, false, false},
      {2048, 34, true, false},     {8000, 128, true, false},
      {3000000, 128, true, false},  // the limit in bytes does not wrap
  };
  for (const PoolRow& r : rows) {
    SCOPED_TRACE(::testing::Message() << "RECORDBUFFER " << r.recordBuffer);
    StartRig rig(kFourTracks, 16 * 1024 * 1024);
    rig.settings.RECORDBUFFER = r.recordBuffer;
    const std::unique_ptr<RunStream> run = rig.start(1, 1);
    EXPECT_EQ(run != nullptr, r.opens);
    EXPECT_EQ(rig.settings.CCM, 1);
    std::string teletype =
        "\r\nAllocated cache buffers - " + std::to_string(r.buffers) + " x 63504 bytes\r\n";
    if (r.ccmOff) teletype += "Warning: Low buffers. Cache Counter Measures (CCM) disabled.\r\n";
    EXPECT_EQ(rig.teletype(), teletype);
    EXPECT_EQ(
        rig.console(),
        r.opens ? "" : "\r\nMemory Error: Not enough memory to allocate at least 3 buffers.\r\n");
    if (run) {
      EXPECT_EQ(run->pool.size(), r.buffers);
      EXPECT_EQ(run->setup.ccmOffForLowBuffers, r.ccmOff);
      EXPECT_EQ(rig.tp.heap.liveBlocks(), r.buffers + 1);  // and the request block
    }
  }
}

TEST(StreamStart, MemoryBoundsThePoolWhateverRecordBufferSays) {
  {
    StartRig rig(kFourTracks, 60000);
    EXPECT_EQ(rig.start(1, 1), nullptr);
    EXPECT_EQ(rig.teletype(), "\r\nAllocated cache buffers - 0 x 63504 bytes\r\n");
    EXPECT_EQ(rig.console(),
              "\r\nMemory Error: Not enough memory to allocate at least 3 buffers.\r\n");
  }
  {
    StartRig rig(kFourTracks, 3 * 63504 + 32);  // the request block takes 32
    const std::unique_ptr<RunStream> run = rig.start(1, 1);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->pool.size(), 3u);
    EXPECT_TRUE(run->setup.ccmOffForLowBuffers);
  }
  {
    StartRig rig(kFourTracks, 3 * 63504 + 32);
    rig.settings.CCM = 0;  // nothing to disable, nothing to say
    EXPECT_NE(rig.start(1, 1), nullptr);
    EXPECT_EQ(rig.teletype(), "\r\nAllocated cache buffers - 3 x 63504 bytes\r\n");
  }
}

// Larger overlaps would search past the end of a block buffer: the plan
// holds 13, the setting stays, and the teletype says so.
TEST(StreamStart, TheOverlapIsLimitedTo13) {
  StartRig rig(kFourTracks);
  rig.settings.POSERRORPROTECTION = 20;
  rig.settings.CCM = 0;
  const std::unique_ptr<RunStream> run = rig.start(2, 3);
  ASSERT_NE(run, nullptr);
  EXPECT_NE(rig.teletype().find("\r\nWarning: POSERRORPROTECTION limited to 13.\r\n"),
            std::string::npos);
  EXPECT_EQ(rig.settings.POSERRORPROTECTION, 20);
  EXPECT_EQ(run->plan.overlapSectors, 13);
  EXPECT_TRUE(run->plan.overlapLimited);
  rig.tp.requests.clearLog();
  run->stream.readAhead();
  run->stream.readAhead();
  EXPECT_EQ(rig.reads(), (std::vector<std::pair<int32_t, uint16_t>>{{100, 27}, {114, 27}}));
}

// The settings become the plan's fields one for one.
TEST(StreamStart, ThePlanTakesTheSettings) {
  RangeSectors range{2, 70, 230, 200, 1000, 0, 600};
  Settings settings;
  settings.POSERRORPROTECTION = 5;
  settings.POSERRORTESTDEPTH = 7;
  settings.CCM = 0;
  settings.ACTONCDREADERROR = 3;
  settings.RECORDBUFFER = 300;
  const StreamPlan plan = streamPlanOf(range, settings, -48);
  EXPECT_EQ(plan.firstSector, 70);
  EXPECT_EQ(plan.sectors, 230);
  EXPECT_EQ(plan.leadOutSector, 1000);
  EXPECT_EQ(plan.sampleOffset, -48);
  EXPECT_EQ(plan.overlapSectors, 5);
  EXPECT_FALSE(plan.overlapLimited);
  EXPECT_EQ(plan.mismatchLimit, 7);
  EXPECT_FALSE(plan.ccm);
  EXPECT_TRUE(plan.actOnReadErrors);
  EXPECT_EQ(plan.poolLimitBytes, 300 * 1024);
  EXPECT_EQ(plan.firstTrackSectors, 200);
  EXPECT_EQ(plan.audioStart, 0);
  EXPECT_EQ(plan.audioEnd, 600);
}

// Each finding's line, in the order the setup finds them: the buffers and
// warnings on the teletype, the errors that end it on the console.
TEST(StreamStart, TheSetupReportIsPrintedInOrder) {
  const std::string allocated3 = "\r\nAllocated cache buffers - 3 x 63504 bytes\r\n";
  const std::string lowBuffers = "Warning: Low buffers. Cache Counter Measures (CCM) disabled.\r\n";
  const std::string limited = "Warning: POSERRORPROTECTION limited to 13.\r\n";
  const std::string noRaw =
      "\r\nError - CD does not support Read Long in Raw Data Mode command.\r\n";
  struct Row {
    const char* what;
    StreamSetup setup;
    std::string teletype, console;
  };
  const std::vector<Row> rows = {
      {"plain", {3, false, false, false, false, 0, false}, allocated3, ""},
      {"memory error",
       {2, true, false, true, false, 0, false},
       "\r\nAllocated cache buffers - 2 x 63504 bytes\r\n",
       "\r\nMemory Error: Not enough memory to allocate at least 3 buffers.\r\n"},
      {"low buffers, limited, no raw reads",
       {3, false, true, true, true, 0, false},
       allocated3 + lowBuffers + limited,
       noRaw},
      {"an uncovered cache",
       {6, false, false, true, false, 254, true},
       "\r\nAllocated cache buffers - 6 x 63504 bytes\r\n" + limited +
           "Warning: The drive's cache holds 254 sectors or more, more than the buffers can "
           "outrun: position errors may go unseen.\r\n",
       ""},
      {"a cache that is outrun",
       {6, false, false, false, false, 254, false},
       "\r\nAllocated cache buffers - 6 x 63504 bytes\r\n",
       ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    TestHost host;
    printSetupReport(host.services(), r.setup);
    EXPECT_EQ(host.teletype.text, r.teletype);
    EXPECT_EQ(host.console.text, r.console);
  }
}

// No request reaches past the audio's end, whatever the drive's landings
// and cache: into a data track a drive fails the whole request, and the good
// audio in it with it. What the alignment needs beyond is silence, as past
// the lead-out of an all-audio disc. The request's end stands for a data
// track's pregap or an Enhanced CD's session gap the table does not show.
TEST(StreamStart, NoReadReachesPastTheAudiosEnd) {
  struct Row {
    const char* what;
    std::vector<SyntheticTrack> tracks;
    int32_t jitter;
    uint32_t cache;
    uint64_t seed;
    int32_t rangeEnd;
    int32_t audioEnd;
    uint8_t fromTrack = 1;
  };
  const std::vector<SyntheticTrack> allAudio = {{100}, {200}, {700}};
  const std::vector<Row> rows = {
      {"data track, exact drive", kFourTracks, 0, 0, 1, 0, 600},
      {"data track, jitter 40", kFourTracks, 40, 0, 1, 0, 600},
      {"data track, jitter 40, other seed", kFourTracks, 40, 0, 2, 0, 600},
      {"data track, jitter 8, cache 1000", kFourTracks, 8, 1000, 1, 0, 600},
      {"data track, jitter 8, cache 27", kFourTracks, 8, 27, 3, 0, 600},
      {"data track's pregap", kFourTracks, 40, 0, 1, 590, 590},
      {"pregap, jitter 8, cache 1000", kFourTracks, 8, 1000, 2, 590, 590},
      // The raw-read test starts at the first track's end.
      {"pregap, the last audio track", kFourTracks, 40, 0, 1, 590, 590, 3},
      {"all audio, jitter 40", allAudio, 40, 0, 1, 0, 1000},
      {"all audio, jitter 8, cache 1000", allAudio, 8, 1000, 1, 0, 1000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    DriveModelOptions model;
    model.jitterFrames = r.jitter;
    model.cacheSectors = r.cache;
    model.seed = r.seed;
    StartRig rig(r.tracks, DosHeap::kDefaultCapacityBytes, &model);
    ASSERT_TRUE(readDisc(rig.device, rig.tp.host.console));
    const std::unique_ptr<RunStream> run =
        startStream(rig.host, rig.dos, rig.settings, rig.device,
                    StreamRequest{r.fromTrack, 99, 0, 0, r.rangeEnd});
    ASSERT_NE(run, nullptr) << rig.console();
    EXPECT_EQ(run->plan.leadOutSector, r.audioEnd);
    std::vector<uint8_t> into(kBlockBytes);
    int64_t taken = 0;
    for (int step = 0; step < 100000 && !run->stream.exhausted(); ++step) {
      run->stream.readAhead();
      taken += run->stream.take(into.data(), static_cast<int32_t>(into.size()));
    }
    EXPECT_TRUE(run->stream.exhausted());
    EXPECT_EQ(taken, int64_t{r.audioEnd - run->plan.firstSector} * kSectorBytes);
    const auto reads = rig.reads();
    ASSERT_FALSE(reads.empty());
    int32_t lastRead = 0;
    for (const auto& [first, count] : reads) {
      EXPECT_LE(first + count, r.audioEnd) << "a read of " << count << " sectors from " << first;
      lastRead = std::max(lastRead, first + count);
    }
    // The audio's last sector itself is asked for.
    EXPECT_EQ(lastRead, r.audioEnd);
    EXPECT_TRUE(run->stream.damage().silencedSectors.empty());
  }
}

// A drive whose cache the pool cannot outrun: the stream starts, and says so.
TEST(StreamStart, ACacheBeyondThePoolIsReported) {
  DriveModelOptions model;
  model.jitterFrames = 8;
  model.cacheSectors = 1000;
  StartRig rig({{300}, {3000}, {3000}}, DosHeap::kDefaultCapacityBytes, &model);
  rig.settings.RECORDBUFFER = 372;  // six buffers
  const std::unique_ptr<RunStream> run = rig.start(2, 2);
  ASSERT_NE(run, nullptr);
  EXPECT_TRUE(run->setup.cacheUncovered);
  EXPECT_NE(rig.teletype().find("position errors may go unseen"), std::string::npos)
      << rig.teletype();
}

}  // namespace
}  // namespace pelkor
