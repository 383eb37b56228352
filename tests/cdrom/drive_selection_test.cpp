#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "scripted_drive.h"

namespace pelkor {
namespace {

using testing::Route;
using testing::ScriptedPlatform;

class DriveSelectionTest : public ::testing::Test {
 protected:
  // Two drives, D: and E:, each a subunit of one driver.
  DriveSelectionTest() {
    sp.drive.drives = {3, 4};
    sp.drive.driveCount = 2;
    sp.drive.validSubunits = 2;
    sp.drive.tracks = testing::evenTracks(2);
  }

  // What the program does for each CDSUBUNIT the settings loader reports.
  void storeAndSelect(int32_t value) {
    storeSetting(settings, Keyword::CDSUBUNIT, value);
    device->selectDrive();
  }

  ScriptedPlatform sp;
  Settings settings;
  std::optional<CdDevice> device{std::in_place, sp.console, sp.dos, settings};
};

TEST_F(DriveSelectionTest, StartUpSelectsTheFirstDriveSilently) {
  device->initCdDevice();
  EXPECT_EQ(device->driveCount(), 2);
  EXPECT_EQ(device->driveNumber(), 3);
  EXPECT_EQ(device->strategyEntry(), sp.drive.strategy());
  EXPECT_EQ(device->interruptEntry(), sp.drive.interrupt());
  EXPECT_EQ(sp.console.text, "");
  // A store alone selects nothing: the caller selects.
  const std::size_t requests = sp.drive.log.size();
  storeSetting(settings, Keyword::CDSUBUNIT, 1);
  EXPECT_EQ(device->driveNumber(), 3);
  EXPECT_EQ(sp.drive.log.size(), requests);
  EXPECT_EQ(sp.console.text, "");
}

TEST_F(DriveSelectionTest, EachCdSubunitStoreSelectsAgain) {
  struct Case {
    int32_t value;
    std::string message;
    uint8_t driveNumber;
  };
  const Case cases[] = {
      {1, "\r\nCD drive E: is selected.\r\n", 4},
      {0, "", 3},
      {2, "\r\nError - invalid CD subunit number (2). Maximum value is 1\r\n", 3},
      {300, "\r\nError - invalid CD subunit number (255). Maximum value is 1\r\n", 3},
  };
  device->initCdDevice();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    sp.console.text.clear();
    const std::size_t before = sp.drive.log.size();
    storeAndSelect(c.value);
    EXPECT_EQ(sp.console.text, c.message);
    EXPECT_EQ(device->driveNumber(), c.driveNumber);
    // Every selection asks again for the device header, a refused one included.
    ASSERT_EQ(sp.drive.log.size(), before + 1);
    EXPECT_EQ(sp.drive.log.back().controlCode, control::kDeviceHeaderAddress);
  }
}

// A refused number never reaches a request: the drive selected before stays
// in force, with its own subunit, for every request that follows.
TEST_F(DriveSelectionTest, RefusedSubunitLeavesTheSelectedDriveAndItsSubunit) {
  device->initCdDevice();
  struct Case {
    std::vector<int32_t> stores;
    uint8_t subunit;
    uint8_t driveNumber;
  };
  const Case cases[] = {
      {{1, 2}, 1, 4}, {{1, 50}, 1, 4}, {{1, 300}, 1, 4}, {{0, 2}, 0, 3}, {{1, 7, 0, 9}, 0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.stores));
    for (int32_t value : c.stores) storeAndSelect(value);
    EXPECT_EQ(settings.CDSUBUNIT, c.subunit);
    EXPECT_EQ(device->driveNumber(), c.driveNumber);
    // The header query after the refusal went to the selected unit too.
    EXPECT_EQ(sp.drive.log.back().subunit, c.subunit);
    for (int32_t direct : {0, 1}) {
      settings.DIRECTDRIVERCALL = static_cast<int16_t>(direct);
      device->deviceStatus();
      EXPECT_EQ(sp.drive.log.back().subunit, c.subunit) << "direct " << direct;
      if (direct == 0) {
        EXPECT_EQ(sp.drive.log.back().driveNumber, c.driveNumber);
      }
    }
  }
}

TEST_F(DriveSelectionTest, SecondDriveGetsDriveNumberAndSubunit) {
  device->initCdDevice();
  storeAndSelect(1);
  storeAndSelect(1);  // a repeated store writes its message again
  EXPECT_EQ(sp.console.text, "\r\nCD drive E: is selected.\r\n\r\nCD drive E: is selected.\r\n");
  settings.DIRECTDRIVERCALL = 0;
  device->deviceStatus();
  EXPECT_EQ(sp.drive.log.back().route, Route::mscdex);
  EXPECT_EQ(sp.drive.log.back().driveNumber, 4);
  EXPECT_EQ(sp.drive.log.back().subunit, 1);
}

TEST_F(DriveSelectionTest, NoDriveMeansNoMessageNoRequestAndNoMscdex) {
  sp.drive.driveCount = 0;
  sp.drive.drives.clear();
  device->initCdDevice();
  for (int32_t value : {0, 1, 5}) storeAndSelect(value);
  EXPECT_EQ(sp.console.text, "");
  EXPECT_TRUE(sp.drive.log.empty());
  EXPECT_TRUE(device->strategyEntry().isNull());
  EXPECT_FALSE(device->checkMscdex(true));
  EXPECT_EQ(sp.drive.versionQueries, 0);
}

TEST_F(DriveSelectionTest, FailedHeaderQueryKeepsTheEntryPoints) {
  device->initCdDevice();
  sp.drive.failingCodes = {control::kDeviceHeaderAddress};
  storeAndSelect(1);
  EXPECT_EQ(device->driveNumber(), 4);
  EXPECT_EQ(device->strategyEntry(), sp.drive.strategy());
  EXPECT_EQ(device->interruptEntry(), sp.drive.interrupt());
}

TEST_F(DriveSelectionTest, FailedFirstHeaderQueryLeavesRequestsOnMscdex) {
  sp.drive.failingCodes = {control::kDeviceHeaderAddress};
  device->initCdDevice();
  EXPECT_TRUE(device->strategyEntry().isNull());
  EXPECT_TRUE(device->interruptEntry().isNull());
  device->mediaChanged();
  EXPECT_EQ(sp.drive.log.back().route, Route::mscdex);
  EXPECT_EQ(sp.drive.log.back().driveNumber, 3);
}

TEST_F(DriveSelectionTest, MscdexVersionCheck) {
  struct Case {
    Mscdex::Version version;
    std::string message;
  };
  const Case cases[] = {
      {{2, 0}, "\r\nError - MSCDEx version is 2.0. Version 2.10+ required.\r\n"},
      {{2, 9}, "\r\nError - MSCDEx version is 2.9. Version 2.10+ required.\r\n"},
      {{1, 99}, "\r\nError - MSCDEx version is 1.99. Version 2.10+ required.\r\n"},
      {{0, 0}, "\r\nError - MSCDEx version is 0.0. Version 2.10+ required.\r\n"},
      {{2, 10}, ""},
      {{2, 21}, ""},
      {{3, 0}, ""},
  };
  device->initCdDevice();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version.major) + "." + std::to_string(c.version.minor));
    sp.console.text.clear();
    sp.drive.mscdexVersion = c.version;
    EXPECT_TRUE(device->checkMscdex(true));  // an old version is reported, never refused
    EXPECT_EQ(sp.console.text, c.message);
  }
}

TEST_F(DriveSelectionTest, PresenceCheckAloneAsksNoVersion) {
  sp.drive.mscdexVersion = {2, 0};
  device->initCdDevice();
  EXPECT_TRUE(device->checkMscdex(false));
  EXPECT_EQ(sp.drive.versionQueries, 0);
  EXPECT_EQ(sp.console.text, "");
}

TEST_F(DriveSelectionTest, DestroyedDeviceLeavesThePlainSettingsBehind) {
  device->initCdDevice();
  device.reset();
  storeSetting(settings, Keyword::CDSUBUNIT, 1);  // must not call into the destroyed device
  EXPECT_EQ(sp.console.text, "");
}

}  // namespace
}  // namespace pelkor
