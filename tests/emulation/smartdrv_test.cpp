#include <gtest/gtest.h>

#include <string>

#include "emulation/emulated_smartdrv.h"
#include "support/fake_host.h"

namespace pelkor {
namespace {

struct ParseCase {
  const char* value;
  // State bytes of drives a to e, hex, or nullptr when the value is refused.
  const char* states;
  const char* reasonPart;
};

std::string statesOf(const EmulatedSmartDrv& cache) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (int d = 0; d < 5; ++d) {
    if (d > 0) s += ' ';
    s += kDigits[cache.state[d] >> 4];
    s += kDigits[cache.state[d] & 0xF];
    if (cache.stuck[d]) s += '!';
  }
  return s;
}

class SmartDrvSetting : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SmartDrvSetting, Parses) {
  const ParseCase& c = GetParam();
  Result<EmulatedSmartDrv> cache = EmulatedSmartDrv::fromSetting(c.value);
  if (c.states == nullptr) {
    EXPECT_FALSE(cache) << c.value;
    EXPECT_NE(cache.reason().find(c.reasonPart), std::string::npos) << cache.reason();
    return;
  }
  ASSERT_TRUE(cache) << cache.reason();
  EXPECT_EQ(statesOf(*cache), c.states);
}

INSTANTIATE_TEST_SUITE_P(
    Values, SmartDrvSetting,
    ::testing::Values(
        ParseCase{"a:rw,c:rw,d:r", "00 FF 00 40 FF", ""}, ParseCase{"", "FF FF FF FF FF", ""},
        ParseCase{"b:none,e:w", "FF C0 FF FF 80", ""},
        ParseCase{"a:rw!,b:none!", "00! C0! FF FF FF", ""},
        ParseCase{"C:rw", "FF FF 00 FF FF", ""},  // upper case letters too
        ParseCase{"a", nullptr, "DRIVE:MODE"}, ParseCase{"a:rw,", nullptr, "DRIVE:MODE"},
        ParseCase{"a:rw,,b:r", nullptr, "DRIVE:MODE"}, ParseCase{"1:rw", nullptr, "letter"},
        ParseCase{"a:x", nullptr, "mode"}, ParseCase{"a:!", nullptr, "mode"},
        ParseCase{"a:rw !", nullptr, "mode"}, ParseCase{"a:r,a:w", nullptr, "twice"}));

TEST(EmulatedSmartDrv, SwitchesAndAnswers) {
  EmulatedSmartDrv cache;
  cache.cacheDrive(2, true, true);
  EXPECT_EQ(cache.driveCacheControl(2, CacheAction::writeOff), 0x40);  // write off
  EXPECT_EQ(cache.driveCacheControl(2, CacheAction::readOff), 0xC0);   // read off
  EXPECT_EQ(cache.driveCacheControl(2, CacheAction::readOn), 0x40);    // read on
  EXPECT_EQ(cache.driveCacheControl(2, CacheAction::writeOn), 0x00);   // write on
  EXPECT_EQ(cache.driveCacheControl(2, CacheAction::getState), 0x00);
  EXPECT_EQ(cache.driveCacheControl(3, CacheAction::readOff), 0xFF);  // not cached: untouched
  EXPECT_EQ(cache.state[3], 0xFF);
  EXPECT_EQ(cache.driveCacheControl(30, CacheAction::getState), 0xFF);

  cache.present = false;  // no answer at all
  EXPECT_FALSE(cache.diskCachePresent());
  EXPECT_EQ(cache.driveCacheControl(2, CacheAction::getState), 0xFF);
}

TEST(MakeDiskCacheService, UnsetMeansNoSmartDrvAndSilence) {
  FakeEnvironment env;
  StringSink errors;
  auto cache = makeDiskCacheService(env, errors);
  EXPECT_FALSE(cache->diskCachePresent());
  EXPECT_EQ(errors.text, "");
}

TEST(MakeDiskCacheService, WellFormedValueGivesTheEmulatedCache) {
  FakeEnvironment env;
  env.values["PELKOR_SMARTDRV"] = "d:r";
  StringSink errors;
  auto cache = makeDiskCacheService(env, errors);
  EXPECT_TRUE(cache->diskCachePresent());
  EXPECT_EQ(cache->driveCacheControl(3, CacheAction::getState), 0x40);
  EXPECT_EQ(errors.text, "");
}

TEST(MakeDiskCacheService, MalformedValueIsOneLineAndNoSmartDrv) {
  FakeEnvironment env;
  env.values["PELKOR_SMARTDRV"] = "d:q";
  StringSink errors;
  auto cache = makeDiskCacheService(env, errors);
  EXPECT_FALSE(cache->diskCachePresent());
  EXPECT_EQ(errors.text.rfind("pelkor: PELKOR_SMARTDRV: ", 0), 0u) << errors.text;
  EXPECT_EQ(errors.text.find('\n'), errors.text.size() - 1) << errors.text;
}

}  // namespace
}  // namespace pelkor
