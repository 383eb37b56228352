#include <gtest/gtest.h>

#include <functional>

#include "cd/red_book.h"
#include "scripted_drive.h"

namespace pelkor {
namespace {

using testing::Route;
using testing::ScriptedPlatform;

class DeviceRequestTest : public ::testing::Test {
 protected:
  DeviceRequestTest() { sp.drive.tracks = testing::evenTracks(3); }

  ScriptedPlatform sp;
  Settings settings;
  CdDevice device{sp.console, sp.dos, settings};
};

TEST_F(DeviceRequestTest, RouteFollowsEntryPointsAndDirectDriverCall) {
  // Before any selection there is no entry point and no drive: MSCDEX
  // carries the request for drive number 0.
  sp.drive.drives = {3};
  device.mediaChanged();
  ASSERT_EQ(sp.drive.log.size(), 1u);
  EXPECT_EQ(sp.drive.log.back().route, Route::mscdex);
  EXPECT_EQ(sp.drive.log.back().driveNumber, 0);

  // The start-up's own header query still goes through MSCDEX; later ones go direct.
  device.initCdDevice();
  EXPECT_EQ(sp.drive.log.back().route, Route::mscdex);
  EXPECT_EQ(sp.drive.log.back().controlCode, control::kDeviceHeaderAddress);
  EXPECT_EQ(device.strategyEntry(), sp.drive.strategy());
  EXPECT_EQ(device.interruptEntry(), sp.drive.interrupt());
  device.mediaChanged();
  EXPECT_EQ(sp.drive.log.back().route, Route::direct);
  EXPECT_EQ(device.lastStatus(), request::kStatusDone);

  // DIRECTDRIVERCALL 0 sends through MSCDEX again; the entry points stay known.
  settings.DIRECTDRIVERCALL = 0;
  device.mediaChanged();
  EXPECT_EQ(sp.drive.log.back().route, Route::mscdex);
  EXPECT_EQ(sp.drive.log.back().driveNumber, 3) << "the selected drive, D:";
  EXPECT_EQ(device.strategyEntry(), sp.drive.strategy());

  // Any non-zero value means direct, negative ones included.
  settings.DIRECTDRIVERCALL = -1;
  device.stopAudio();
  EXPECT_EQ(sp.drive.log.back().route, Route::direct);
  EXPECT_EQ(sp.drive.log.back().command, request::kStopAudio);
}

TEST_F(DeviceRequestTest, SubunitByteIsTheSelectedSubunitOnBothRoutesAfterARefusal) {
  sp.drive.drives = {3, 4};
  sp.drive.driveCount = 2;
  sp.drive.validSubunits = 2;
  device.initCdDevice();
  storeSetting(settings, Keyword::CDSUBUNIT, 1);
  device.selectDrive();
  for (int16_t direct : {1, 0}) {
    settings.DIRECTDRIVERCALL = direct;
    device.deviceStatus();
    EXPECT_EQ(sp.drive.log.back().route, direct ? Route::direct : Route::mscdex);
    EXPECT_EQ(sp.drive.log.back().subunit, 1);
  }
  settings.DIRECTDRIVERCALL = 1;
  storeSetting(settings, Keyword::CDSUBUNIT, 7);  // refused: drive 1 stays selected
  device.selectDrive();
  EXPECT_EQ(settings.CDSUBUNIT, 1);
  device.stopAudio();
  EXPECT_EQ(sp.drive.log.back().subunit, 1);
  EXPECT_EQ(sp.drive.log.back().command, request::kStopAudio);
  EXPECT_EQ(device.lastStatus() & request::kStatusError, 0);
}

TEST_F(DeviceRequestTest, RequestHeadersCarryLengthCommandAndAClearStatus) {
  device.mediaChanged();
  device.mediaChanged();  // the reused request must not carry the last status back in
  device.stopAudio();
  device.stopAudio();
  ASSERT_EQ(sp.drive.log.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const bool ioctl = i < 2;
    EXPECT_EQ(sp.drive.log[i].command, ioctl ? request::kIoctlInput : request::kStopAudio);
    EXPECT_EQ(sp.drive.log[i].length, ioctl ? request::kIoctlInputBytes : request::kStopAudioBytes);
    EXPECT_TRUE(sp.drive.log[i].statusWasZero);
  }
}

TEST_F(DeviceRequestTest, OnlyTheLastRequestCountsInLastStatus) {
  sp.drive.failingCodes = {control::kAudioDiskInfo};
  device.audioDiskInfo();
  EXPECT_NE(device.lastStatus() & request::kStatusError, 0);
  device.mediaChanged();
  EXPECT_EQ(device.lastStatus(), request::kStatusDone);
}

TEST_F(DeviceRequestTest, BusyBitComesBackInLastStatus) {
  sp.drive.playing = true;
  device.deviceStatus();
  EXPECT_EQ(device.lastStatus(), request::kStatusDone | request::kStatusBusy);
}

TEST_F(DeviceRequestTest, EachQueryPassesItsOwnCodeAndBlockLength) {
  struct Case {
    const char* name;
    std::function<void(CdDevice&)> query;
    uint8_t code;
    std::size_t transferCount;
  };
  const Case cases[] = {
      {"device status", [](CdDevice& d) { d.deviceStatus(); }, control::kDeviceStatus,
       control::kDeviceStatusBytes},
      {"media changed", [](CdDevice& d) { d.mediaChanged(); }, control::kMediaChanged,
       control::kMediaChangedBytes},
      {"audio disk info", [](CdDevice& d) { d.audioDiskInfo(); }, control::kAudioDiskInfo,
       control::kAudioDiskInfoBytes},
      {"audio track info", [](CdDevice& d) { d.audioTrackInfo(2); }, control::kAudioTrackInfo,
       control::kAudioTrackInfoBytes},
      {"audio status info",
       [](CdDevice& d) {
         d.readToc();  // an audio disc: the query is sent
         AudioStatusInfo info;
         d.audioStatusInfo(info);
       },
       control::kAudioStatusInfo, control::kAudioStatusInfoBytes},
      {"device header", [](CdDevice& d) { d.selectDrive(); }, control::kDeviceHeaderAddress,
       control::kDeviceHeaderAddressBytes},
  };
  device.initCdDevice();  // one drive, so that selecting it asks for its header
  sp.drive.log.clear();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.query(device);
    ASSERT_FALSE(sp.drive.log.empty());
    EXPECT_EQ(sp.drive.log.back().command, request::kIoctlInput);
    EXPECT_EQ(sp.drive.log.back().controlCode, c.code);
    EXPECT_EQ(sp.drive.log.back().transferCount, c.transferCount);
  }
  EXPECT_EQ(sp.drive.log[3].trackNumber, 2);
}

TEST_F(DeviceRequestTest, QueriesReadTheirAnswerFields) {
  sp.drive.deviceParameters = control::kDeviceStatusNoDisc | 0x10;
  EXPECT_EQ(device.deviceStatus(), control::kDeviceStatusNoDisc | 0x10);
  sp.drive.mediaChangedAnswers = {control::kMediaChangedYes};
  EXPECT_EQ(device.mediaChanged(), control::kMediaChangedYes);
  sp.drive.leadOut = redBookToFrames(74, 0, 0);
  const AudioDiskInfo disk = device.audioDiskInfo();
  EXPECT_EQ(disk.lowestTrack, 1);
  EXPECT_EQ(disk.highestTrack, 3);
  EXPECT_EQ(disk.leadOut.minute, 74);
  sp.drive.tracks[1].data = true;
  const AudioTrackInfo track = device.audioTrackInfo(2);
  EXPECT_EQ(track.control, control::kTrackControlData);
  EXPECT_EQ(redBookToFrames(track.start.minute, track.start.second, track.start.frame), 9150);
}

TEST_F(DeviceRequestTest, AFailedQueryLeavesNoStaleAnswerInItsBlock) {
  sp.drive.deviceParameters = 0x12345678;
  EXPECT_EQ(device.deviceStatus(), 0x12345678u);
  sp.drive.failingCodes = {control::kDeviceStatus};
  EXPECT_EQ(device.deviceStatus(), 0u);
}

TEST_F(DeviceRequestTest, RequestOutsideMappedMemoryFails) {
  device.mediaChanged();
  ASSERT_EQ(device.lastStatus() & request::kStatusError, 0);
  device.sendDeviceRequest({0x10, 0xBEEF});
  EXPECT_NE(device.lastStatus() & request::kStatusError, 0);
}

TEST_F(DeviceRequestTest, AudioStatusInfoIsNotSentWithoutAudio) {
  AudioStatusInfo info{0xAAAA, 1, 2};
  device.audioStatusInfo(info);
  EXPECT_TRUE(sp.drive.log.empty());
  EXPECT_EQ(info.status, 0xAAAA);
  EXPECT_EQ(info.playEnd, 2u);
}

}  // namespace
}  // namespace pelkor
