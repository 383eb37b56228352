// The device against the emulated MSCDEX and driver over synthetic discs: the
// same request records a real driver would decode, seen through its log.

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "cdrom/cd_device.h"
#include "support/test_platform.h"
#include "synthetic/in_memory_disc.h"

namespace pelkor {
namespace {

std::vector<std::unique_ptr<DiscSource>> discs(std::unique_ptr<InMemoryDisc> a,
                                               std::unique_ptr<InMemoryDisc> b = nullptr) {
  std::vector<std::unique_ptr<DiscSource>> v;
  v.push_back(std::move(a));
  if (b) v.push_back(std::move(b));
  return v;
}

std::unique_ptr<InMemoryDisc> audioDisc() { return makeSyntheticDisc({{300}, {200}, {100}}); }

// Owns the platform and a started device; `disc` is the first drive's disc.
struct Rig {
  explicit Rig(std::vector<std::unique_ptr<DiscSource>> drives) : tp(std::move(drives)) {
    device.initCdDevice();
  }
  InMemoryDisc& disc(std::size_t unit = 0) {
    return static_cast<InMemoryDisc&>(tp.driver.unit(unit));
  }
  const RequestLogEntry& last() const { return tp.requests.log().back(); }
  std::size_t count(uint8_t command, int controlCode = -1) const {
    std::size_t n = 0;
    for (const auto& e : tp.requests.log()) {
      n += e.command == command && (controlCode < 0 || e.controlCode == controlCode);
    }
    return n;
  }

  TestPlatform tp;
  DosServices dos = tp.dosServices();
  Settings settings;
  CdDevice device{tp.host.console, dos, settings};
};

TEST(EmulatedDrive, StartUpLearnsTheDriverThenCallsItDirectly) {
  Rig rig(discs(audioDisc()));
  ASSERT_EQ(rig.tp.requests.log().size(), 1u);
  EXPECT_EQ(rig.last().route, RequestRoute::mscdex);
  EXPECT_EQ(rig.last().driveNumber, 3);
  EXPECT_EQ(rig.last().controlCode, control::kDeviceHeaderAddress);
  EXPECT_EQ(rig.device.strategyEntry(), rig.tp.driver.strategyEntry());
  EXPECT_EQ(rig.device.interruptEntry(), rig.tp.driver.interruptEntry());
  EXPECT_EQ(rig.tp.host.console.text, "");
  EXPECT_TRUE(rig.device.checkMscdex(true));

  rig.device.mediaChanged();
  EXPECT_EQ(rig.last().route, RequestRoute::direct);
  EXPECT_EQ(rig.last().transferCount, control::kMediaChangedBytes);
  EXPECT_EQ(rig.device.lastStatus() & request::kStatusError, 0);

  rig.settings.DIRECTDRIVERCALL = 0;
  rig.device.mediaChanged();
  EXPECT_EQ(rig.last().route, RequestRoute::mscdex);
}

TEST(EmulatedDrive, SecondDriveIsDriveEWithSubunitOne) {
  Rig rig(discs(audioDisc(), makeSyntheticDisc({{100}, {100}})));
  storeSetting(rig.settings, Keyword::CDSUBUNIT, 1);
  rig.device.selectDrive();
  EXPECT_EQ(rig.tp.host.console.text, "\r\nCD drive E: is selected.\r\n");
  EXPECT_EQ(rig.device.driveNumber(), 4);

  rig.device.readToc();
  EXPECT_EQ(rig.last().route, RequestRoute::direct);
  EXPECT_EQ(rig.last().subunit, 1);
  EXPECT_EQ(rig.device.disc().layout.lastTrack, 2);  // the second drive's disc, not the first

  rig.settings.DIRECTDRIVERCALL = 0;
  rig.device.deviceStatus();
  EXPECT_EQ(rig.last().route, RequestRoute::mscdex);
  EXPECT_EQ(rig.last().driveNumber, 4);
  EXPECT_EQ(rig.last().subunit, 1);
}

TEST(EmulatedDrive, RefusedSubunitNeverGoesOutAndTheSelectedDriveAnswers) {
  Rig rig(discs(audioDisc(), audioDisc()));
  storeSetting(rig.settings, Keyword::CDSUBUNIT, 2);
  rig.device.selectDrive();
  EXPECT_EQ(rig.tp.host.console.text,
            "\r\nError - invalid CD subunit number (2). Maximum value is 1\r\n");
  EXPECT_EQ(rig.device.driveNumber(), 3);
  EXPECT_EQ(rig.settings.CDSUBUNIT, 0);
  EXPECT_EQ(rig.last().subunit, 0);
  EXPECT_EQ(rig.device.lastStatus() & request::kStatusError, 0);
  EXPECT_EQ(rig.device.strategyEntry(), rig.tp.driver.strategyEntry());
}

TEST(EmulatedDrive, OldMscdexIsReportedAndTheRunGoesOn) {
  Rig rig(discs(audioDisc()));
  rig.tp.mscdex.setVersion(2, 0);
  EXPECT_TRUE(rig.device.checkMscdex(true));
  EXPECT_EQ(rig.tp.host.console.text,
            "\r\nError - MSCDEx version is 2.0. Version 2.10+ required.\r\n");
}

TEST(EmulatedDrive, NoDriveAnswers) {
  Rig rig({});
  storeSetting(rig.settings, Keyword::CDSUBUNIT, 1);
  EXPECT_FALSE(rig.device.checkMscdex(true));
  EXPECT_EQ(rig.tp.host.console.text, "");
  EXPECT_TRUE(rig.tp.requests.log().empty());
}

TEST(EmulatedDrive, LayoutsGiveAudioRunAndSpans) {
  struct Case {
    const char* name;
    std::vector<SyntheticTrack> tracks;
    int32_t pregapSectors;
    int16_t firstAudio, lastAudio;
    uint8_t lastTrack;
    uint8_t spanTrack;
    int32_t start, length;
  };
  const TrackKind data = TrackKind::data;
  const Case cases[] = {
      {"all audio", {{300}, {200}, {100}}, 0, 1, 3, 3, 1, 0, 300},
      {"data track first", {{400, data}, {200}, {100}}, 0, 2, 3, 3, 2, 400, 200},
      {"data track last", {{300}, {200}, {500, data}}, 0, 1, 2, 3, 2, 300, 200},
      {"last track to the lead-out", {{300}, {200}, {100}}, 0, 1, 3, 3, 3, 500, 100},
      {"hidden track before track 1", {{300}, {200}}, 150, 1, 2, 2, 1, 150, 300},
      {"after a hidden track", {{300}, {200}}, 150, 1, 2, 2, 2, 450, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(discs(makeSyntheticDisc(c.tracks, 1, c.pregapSectors)));
    rig.device.readToc();
    const Disc& disc = rig.device.disc();
    ASSERT_TRUE(disc.tocValid);
    EXPECT_TRUE(disc.hasAudio);
    EXPECT_EQ(disc.firstAudioTrack, c.firstAudio);
    EXPECT_EQ(disc.lastAudioTrack, c.lastAudio);
    EXPECT_EQ(disc.layout.lastTrack, c.lastTrack);
    EXPECT_EQ(disc.layout.leadOutLba, rig.disc().discLayout().leadOutLba);
    TrackSpan span;
    EXPECT_TRUE(rig.device.trackSpan(c.spanTrack, span));
    EXPECT_EQ(span.start, c.start);
    EXPECT_EQ(span.length, c.length);
    EXPECT_EQ(span.toLeadOut, rig.disc().discLayout().leadOutLba - c.start);
    EXPECT_EQ(rig.device.lastStatus() & request::kStatusError, 0);
  }
}

TEST(EmulatedDrive, DataOnlyDiscHasNoAudio) {
  Rig rig(discs(makeSyntheticDisc({{300, TrackKind::data}})));
  rig.device.readToc();
  EXPECT_FALSE(rig.device.disc().hasAudio);
  EXPECT_FALSE(rig.device.disc().tocValid);
}

TEST(EmulatedDrive, WaitsUntilTheDiscHasSettled) {
  Rig rig(discs(audioDisc()));
  rig.disc().setMediaChangedAnswers({MediaChange::changed});
  rig.device.readToc();
  EXPECT_EQ(rig.count(request::kIoctlInput, control::kMediaChanged), 2u);
  EXPECT_TRUE(rig.device.disc().tocValid);
}

TEST(EmulatedDrive, ChangedDiscGivesNoSpan) {
  Rig rig(discs(audioDisc()));
  rig.device.readToc();
  rig.disc().setMediaChangedAnswers({MediaChange::changed});
  TrackSpan span{7, 7, 7};
  EXPECT_FALSE(rig.device.trackSpan(2, span));
  EXPECT_EQ(span.start, 0);
  EXPECT_EQ(span.length, 0);
  EXPECT_EQ(span.toLeadOut, 7);
}

TEST(EmulatedDrive, PlayingAudioIsStoppedOncePausedIsLeftAlone) {
  struct Case {
    AudioPlay play;
    std::size_t stops;
    AudioPlay after;
  };
  const Case cases[] = {
      {AudioPlay::playing, 1, AudioPlay::stopped},
      {AudioPlay::paused, 0, AudioPlay::paused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.play));
    Rig rig(discs(audioDisc()));
    rig.device.readToc();
    rig.disc().setAudioPlay(c.play);
    rig.device.deviceStatus();
    // The stream's setup asks only while the drive reports busy.
    if (c.play == AudioPlay::playing) {
      EXPECT_NE(rig.device.lastStatus() & request::kStatusBusy, 0);
    }
    rig.device.stopAudioIfNotPaused();
    EXPECT_EQ(rig.count(request::kStopAudio), c.stops);
    EXPECT_EQ(rig.disc().audioPlay(), c.after);
  }
}

}  // namespace
}  // namespace pelkor
