#include "diskcache/disk_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulation/emulated_smartdrv.h"
#include "support/fake_host.h"

namespace pelkor {
namespace {

// The emulated SmartDrv from a PELKOR_SMARTDRV value, behind the control.
struct CacheFixture {
  explicit CacheFixture(const std::string& setting) {
    auto parsed = EmulatedSmartDrv::fromSetting(setting);
    EXPECT_TRUE(parsed) << parsed.reason();
    if (parsed) cache = *parsed;
  }

  StringSink console;
  EmulatedSmartDrv cache;
  DiskCacheControl control{console, cache};

  // Suspends, then restores; returns the two lines.
  std::pair<std::string, std::string> run() {
    control.suspendDiskCache();
    std::string first = console.text;
    console.text.clear();
    control.restoreDiskCache();
    return {first, console.text};
  }
};

struct LinesCase {
  const char* setting;
  const char* suspended;
  const char* restored;
};

class SmartDrvLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(SmartDrvLines, ReportAndStatesRoundTrip) {
  const LinesCase& c = GetParam();
  CacheFixture f(c.setting);
  const auto before = f.cache.state;
  f.control.suspendDiskCache();
  EXPECT_EQ(f.console.text, c.suspended);
  // Whatever a working drive had is off now.
  for (std::size_t d = 0; d < 26; ++d) {
    if (before[d] != 0xFF && !f.cache.stuck[d]) {
      EXPECT_EQ(f.cache.state[d] & 0xC0, 0xC0) << "drive " << d;
    }
    EXPECT_EQ(f.control.savedCacheState[d], before[d]) << "drive " << d;
  }
  f.console.text.clear();
  f.control.restoreDiskCache();
  EXPECT_EQ(f.console.text, c.restored);
  for (std::size_t d = 0; d < 26; ++d) {
    if (!f.cache.stuck[d]) {
      EXPECT_EQ(f.cache.state[d], before[d]) << "drive " << d;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Drives, SmartDrvLines,
    ::testing::Values(
        LinesCase{"a:rw,c:rw,d:r", "Disabling SmartDrv: a(wr) c(wr) d(r) done\r\n",
                  "Enabling SmartDrv: a(rw) c(rw) d(r) done\r\n"},
        LinesCase{"", "Disabling SmartDrv: done\r\n", "Enabling SmartDrv: done\r\n"},
        LinesCase{"b:none", "Disabling SmartDrv: b() done\r\n", "Enabling SmartDrv: b() done\r\n"},
        LinesCase{"e:w", "Disabling SmartDrv: e(w) done\r\n", "Enabling SmartDrv: e(w) done\r\n"},
        // Listed out of order: reported from a to z.
        LinesCase{"z:rw,a:r", "Disabling SmartDrv: a(r) z(wr) done\r\n",
                  "Enabling SmartDrv: a(r) z(rw) done\r\n"},
        LinesCase{"c:rw!",
                  "Disabling SmartDrv: c(error disabling write cacheerror disabling read cache) "
                  "done\r\n",
                  "Enabling SmartDrv: c(rw) done\r\n"}));

TEST(SmartDrv, CallOrderCommitResetThenDriveByDrive) {
  CacheFixture f("c:r,d:none");
  f.control.suspendDiskCache();
  std::vector<std::string> want = {"present", "commit", "reset"};
  for (int d = 0; d < 26; ++d) {
    want.push_back("control " + std::to_string(d) + " 0");
    if (d == 2) {  // read caching only: no write switch
      want.push_back("control 2 2");
      want.push_back("control 2 0");
    }
  }
  EXPECT_EQ(f.cache.calls, want);

  // Restoration asks no drive first; it works from the saved states alone.
  f.cache.calls.clear();
  f.control.restoreDiskCache();
  EXPECT_EQ(f.cache.calls, (std::vector<std::string>{"present", "control 2 1", "control 2 0"}));
}

TEST(SmartDrv, ReportGrowsPieceByPiece) {
  CacheFixture f("a:rw");
  f.control.suspendDiskCache();
  EXPECT_EQ(f.console.pieces, (std::vector<std::string>{"Disabling SmartDrv: ", "a(", "w", "r",
                                                        ") ", "done", "\r\n"}));
}

// Switches that do not take effect show each error text in place of its letter,
// and restoration still switches on what was on.
TEST(SmartDrv, SwitchesThatDoNotTakeEffect) {
  CacheFixture f("a:rw");
  f.control.suspendDiskCache();
  f.console.text.clear();
  f.cache.stuck[0] = true;  // caching stays off
  f.control.restoreDiskCache();
  EXPECT_EQ(f.console.text,
            "Enabling SmartDrv: a(error enabling read cacheerror enabling write cache) done\r\n");

  CacheFixture g("d:w!");
  auto [suspended, restored] = g.run();
  EXPECT_EQ(suspended, "Disabling SmartDrv: d(error disabling write cache) done\r\n");
  EXPECT_EQ(restored, "Enabling SmartDrv: d(w) done\r\n");
}

TEST(SmartDrv, GoneBeforeRestoreWritesNothingAndLeavesDrivesOff) {
  CacheFixture f("a:rw,c:r");
  f.control.suspendDiskCache();
  const auto suspendedStates = f.cache.state;
  f.console.text.clear();
  f.cache.calls.clear();
  f.cache.present = false;
  f.control.restoreDiskCache();
  EXPECT_EQ(f.console.text, "");
  EXPECT_EQ(f.cache.calls, (std::vector<std::string>{"present"}));
  EXPECT_EQ(f.cache.state, suspendedStates);
}

TEST(SmartDrv, AppearingOnlyAtTheEndRestoresNothing) {
  CacheFixture f("a:rw");
  f.cache.present = false;
  f.control.suspendDiskCache();
  EXPECT_EQ(f.console.text, "");
  f.cache.present = true;
  f.control.restoreDiskCache();
  EXPECT_EQ(f.console.text, "Enabling SmartDrv: done\r\n");
  EXPECT_EQ(f.cache.state[0], 0x00);
}

TEST(SmartDrv, NoneOnAPlainHostIsSilent) {
  CacheFixture f("");
  NoDiskCache none;
  DiskCacheControl control(f.console, none);
  control.suspendDiskCache();
  control.restoreDiskCache();
  EXPECT_EQ(f.console.text, "");
  for (uint8_t s : control.savedCacheState) EXPECT_EQ(s, 0xFF);
}

}  // namespace
}  // namespace pelkor
