// The progress a person reads: a line a second on its own sink, what it says.

#include "recorder/progress_meter.h"

#include <gtest/gtest.h>

#include "support/fake_host.h"

namespace pelkor {
namespace {

using namespace std::chrono;

TEST(ProgressMeter, ALineASecondWithTrackShareSpeedAndTimeLeft) {
  RipPlan plan;
  plan.tracks.resize(2);
  plan.tracks[0].startByte = 0;
  plan.tracks[1].startByte = 176400 * 30;  // track 2 after 30 s of audio
  const uint64_t planned = 176400 * 60;
  ProgressMeter::Clock::time_point now{};
  StringSink sink;
  ProgressMeter meter(sink, plan, planned, [&] { return now; });

  now += milliseconds(500);
  meter.update(176400 * 5);
  EXPECT_EQ(sink.text, "");  // not a second yet
  now += milliseconds(500);
  meter.update(176400 * 10);  // 10 s of audio in 1 s
  now += milliseconds(400);
  meter.update(176400 * 14);
  now += milliseconds(1600);
  meter.update(176400 * 36);
  meter.finish(planned);
  EXPECT_EQ(sink.text,
            "track 1/2  16.7%  speed 10.0x  ETA 0:05\n"
            "track 2/2  60.0%  speed 12.0x  ETA 0:02\n"
            "track 2/2  100.0%  speed 20.0x  ETA 0:00\n");
}

TEST(ProgressMeter, NothingPlannedIsDoneAtOnce) {
  RipPlan plan;
  StringSink sink;
  EXPECT_EQ(ProgressMeter(sink, plan, 0).lineFor(0, seconds(0)),
            "track 1/0  100.0%  speed 0.0x  ETA 0:00");
}

}  // namespace
}  // namespace pelkor
