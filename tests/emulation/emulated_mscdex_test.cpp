#include "emulation/emulated_mscdex.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "driver_requests.h"

namespace pelkor {
namespace {

using testing::DriverTest;
using testing::failed;
using testing::FarBlock;

TEST_F(DriverTest, DriveLettersFollowTheUnitsFromD) {
  Mscdex& mscdex = test->mscdex;
  EXPECT_EQ(mscdex.driveLetters().count, 2);
  EXPECT_EQ(mscdex.driveLetters().firstDrive, 3);
  std::array<uint8_t, 256> list{};
  mscdex.driveList(list);
  EXPECT_EQ(list[0], 3);
  EXPECT_EQ(list[1], 4);
  EXPECT_EQ(list[2], 0);
}

TEST_F(DriverTest, VersionIsTwoPointTwentyThreeUnlessSet) {
  EXPECT_EQ(test->mscdex.version().major, 2);
  EXPECT_EQ(test->mscdex.version().minor, 23);
  test->mscdex.setVersion(2, 10);
  EXPECT_EQ(test->mscdex.version().major, 2);
  EXPECT_EQ(test->mscdex.version().minor, 10);
}

TEST_F(DriverTest, SendRequestSetsTheDrivesSubunitAndLogsTheRoute) {
  FarBlock control = block(control::kAudioDiskInfoBytes, 0);
  control.bytes[0] = control::kAudioDiskInfo;
  FarBlock r = ioctlRequest(control, control::kAudioDiskInfoBytes, /*subunit=*/0);
  EXPECT_EQ(viaMscdex(r, 4), request::kStatusDone);
  EXPECT_EQ(r.bytes[request::kSubunit], 1);
  EXPECT_EQ(control.bytes[control::kDiskHighestTrack], 1) << "the second disc answered";
  const RequestLogEntry& e = test->requests.log().back();
  EXPECT_EQ(e.route, RequestRoute::mscdex);
  EXPECT_EQ(e.driveNumber, 4);
  EXPECT_EQ(e.subunit, 1);

  // A wrong subunit byte is put right on this route.
  r.bytes[request::kSubunit] = 9;
  EXPECT_EQ(viaMscdex(r, 3), request::kStatusDone);
  EXPECT_EQ(r.bytes[request::kSubunit], 0);
  EXPECT_EQ(control.bytes[control::kDiskHighestTrack], 3);
}

TEST_F(DriverTest, SendRequestToADriveThatIsNoCdRomAnswersUnknownUnit) {
  for (uint16_t drive : {0, 2, 5, 0x0103}) {
    SCOPED_TRACE(drive);
    FarBlock r = stopRequest();
    disc0->setAudioPlay(AudioPlay::playing);
    EXPECT_EQ(viaMscdex(r, drive), failed(request::kErrorUnknownUnit));
    EXPECT_EQ(r.bytes[request::kSubunit], 0);
    EXPECT_EQ(disc0->audioPlay(), AudioPlay::playing) << "nothing was carried out";
  }
  EXPECT_TRUE(test->requests.log().empty());
}

TEST(MscdexAbsent, WithoutUnitsNothingAnswers) {
  TestPlatform test;
  EXPECT_EQ(test.mscdex.driveLetters().count, 0);
  EXPECT_EQ(test.mscdex.version().major, 0);
  EXPECT_EQ(test.mscdex.version().minor, 0);
  std::array<uint8_t, 256> list{};
  test.mscdex.driveList(list);
  EXPECT_EQ(list[0], 0);
  FarAddress r = *test.heap.allocate(request::kStopAudioBytes);
  uint8_t* bytes = test.memory.resolve(r, request::kStopAudioBytes);
  bytes[request::kLength] = request::kStopAudioBytes;
  bytes[request::kCommand] = request::kStopAudio;
  test.mscdex.sendDeviceRequest(3, r);
  EXPECT_EQ(getLe16(bytes + request::kStatus), 0) << "the status word stays as it was";
}

TEST(MscdexFirstDrive, LettersStartWhereConfigured) {
  std::vector<std::unique_ptr<DiscSource>> drives;
  drives.push_back(makeSyntheticDisc({{10}}));
  FarMemory memory;
  FarCallTable farCalls;
  EmulatedCdDriver driver(memory, farCalls, std::move(drives));
  EmulatedMscdex mscdex(driver, 6);
  EXPECT_EQ(mscdex.driveLetters().firstDrive, 6);
  std::array<uint8_t, 256> list{};
  mscdex.driveList(list);
  EXPECT_EQ(list[0], 6);
  EXPECT_EQ(list[1], 0);
}

}  // namespace
}  // namespace pelkor
