#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "settings/settings.h"
#include "settings_values.h"

namespace pelkor {
namespace {

using testing::fieldValue;

struct StoreCase {
  Keyword keyword;
  int32_t value;
  int64_t expected;
};

class StoreLimits : public ::testing::TestWithParam<StoreCase> {};

TEST_P(StoreLimits, StoresValueInsideFieldRange) {
  const StoreCase& c = GetParam();
  Settings s;
  storeSetting(s, c.keyword, c.value);
  EXPECT_EQ(fieldValue(s, c.keyword), c.expected)
      << keywordName(c.keyword) << " stored " << c.value;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, StoreLimits,
    ::testing::Values(
        // limited to 0 ... 15
        StoreCase{Keyword::MASTERVOLUME, 20, 15}, StoreCase{Keyword::MASTERVOLUME, 7, 7},
        StoreCase{Keyword::MASTERVOLUME, -1, 0},
        // limited to 0 ... 255
        StoreCase{Keyword::CDSUBUNIT, 300, 255}, StoreCase{Keyword::CDSUBUNIT, -1, 0},
        StoreCase{Keyword::PHASE, 256, 255}, StoreCase{Keyword::HOOKSOUNDIRQ, INT32_MIN, 0},
        // limited to 0 ... 65535
        StoreCase{Keyword::POSERRORPROTECTION, 70000, 65535}, StoreCase{Keyword::CCM, -5, 0},
        StoreCase{Keyword::POSERRORTESTDEPTH, 65535, 65535},
        // signed 16-bit
        StoreCase{Keyword::DIRECTDRIVERCALL, 40000, 32767},
        StoreCase{Keyword::DIRECTDRIVERCALL, INT32_MIN, -32768},
        StoreCase{Keyword::DIRECTDRIVERCALL, -1, -1},
        StoreCase{Keyword::BEARABLEERRORLEVEL, -40000, -32768},
        // signed 32-bit, unchanged
        StoreCase{Keyword::RECORDBUFFER, INT32_MIN, INT32_MIN},
        StoreCase{Keyword::TIMEDIFFERENCECHECK, -1, -1},
        StoreCase{Keyword::PLAYBUFFER, INT32_MAX, INT32_MAX},
        // pushed lists keep only their low bits
        StoreCase{Keyword::PORT, 0x12345, 0x2345}, StoreCase{Keyword::IRQ, 300, 44},
        StoreCase{Keyword::IRQ, -1, 255}));

TEST(StorePush, PortCollectsValuesAndDropsTheOldest) {
  Settings s;
  storeSetting(s, Keyword::PORT, 0x240);
  storeSetting(s, Keyword::PORT, 0x220);
  EXPECT_EQ(s.PORT, 0x220);
  std::array<uint16_t, 15> expected = {0x240, 0x350, 0x250, 0x210, 0x230, 0x270, 0x290, 0x2B0,
                                       0x2D0, 0x2F0, 0x310, 0x330, 0x370, 0x390, 0x3B0};
  EXPECT_EQ(s.portAlternatives, expected);
}

TEST(StorePush, IrqCollectsValuesAndDropsTheOldest) {
  Settings s;
  for (int32_t irq : {10, 7, 5}) storeSetting(s, Keyword::IRQ, irq);
  EXPECT_EQ(s.IRQ, 5);
  EXPECT_EQ(s.irqAlternatives, (std::array<uint8_t, 3>{7, 10, 11}));
}

// Selecting the drive is the caller's business: the store only keeps the value.
TEST(StoreCdSubunit, IsAPlainStoreOfTheLimitedValue) {
  Settings s;
  for (int32_t value : {2, 2, 300}) storeSetting(s, Keyword::CDSUBUNIT, value);
  EXPECT_EQ(s.CDSUBUNIT, 255);
  storeSetting(s, Keyword::CDSUBUNIT, 4);
  EXPECT_EQ(s.CDSUBUNIT, 4);
}

TEST(StoreRules, StoringOneKeywordLeavesEveryOtherFieldAlone) {
  for (std::size_t i = 0; i < kKeywordCount; ++i) {
    Keyword k = static_cast<Keyword>(i);
    Settings s;
    std::vector<int64_t> before = testing::allValues(s);
    storeSetting(s, k, 9);
    std::vector<int64_t> after = testing::allValues(s);
    for (std::size_t j = 0; j < before.size(); ++j) {
      bool own = j == i || (isListKeyword(k) && j >= kKeywordCount);  // pushes move the lists
      if (!own) {
        EXPECT_EQ(after[j], before[j]) << "storing " << keywordName(k) << " changed value #" << j;
      }
    }
  }
}

}  // namespace
}  // namespace pelkor
