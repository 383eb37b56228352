#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "settings/settings_parser.h"
#include "settings_values.h"

namespace pelkor {
namespace {

using testing::allValues;
using testing::fieldValue;

// What one text leaves in a fresh store: the listed fields change, nothing else.
struct ApplyCase {
  std::string text;
  bool switchRequired;
  std::vector<std::pair<Keyword, int64_t>> changes;
};

std::ostream& operator<<(std::ostream& os, const ApplyCase& c) {
  return os << '"' << c.text << "\" switchRequired=" << c.switchRequired;
}

class ApplySettingText : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ApplySettingText, StoresExactlyTheExpectedValues) {
  const ApplyCase& c = GetParam();
  Settings expected;
  std::vector<int64_t> want = allValues(expected);
  for (auto [keyword, value] : c.changes) want[static_cast<std::size_t>(keyword)] = value;

  Settings s;
  const std::optional<Keyword> stored = applySettingText(s, c.text, c.switchRequired);
  // The keyword that took a number is reported, even when its value stays.
  if (c.changes.empty()) {
    EXPECT_EQ(stored, std::nullopt);
  } else {
    EXPECT_EQ(stored, c.changes.front().first);
  }
  std::vector<int64_t> got = allValues(s);
  for (std::size_t i = 0; i < kKeywordCount; ++i) {
    EXPECT_EQ(got[i], want[i]) << keywordName(static_cast<Keyword>(i));
  }
  EXPECT_EQ(got, want);
}

constexpr bool kLine = false;
constexpr bool kSwitch = true;

INSTANTIATE_TEST_SUITE_P(
    Lines, ApplySettingText,
    ::testing::Values(
        // letter case and blanks
        ApplyCase{"CCM 0", kLine, {{Keyword::CCM, 0}}},
        ApplyCase{"ccm 0", kLine, {{Keyword::CCM, 0}}},
        ApplyCase{" \t CCM\t3", kLine, {{Keyword::CCM, 3}}},
        ApplyCase{"-CCM 0", kLine, {{Keyword::CCM, 0}}}, ApplyCase{"- CCM 0", kLine, {}},
        // comments
        ApplyCase{": CCM 0", kLine, {}}, ApplyCase{"; CCM 0", kLine, {}},
        ApplyCase{"REM CCM 0", kLine, {}}, ApplyCase{"REMARK CCM 0", kLine, {}},
        ApplyCase{"rem ccm 0", kLine, {}}, ApplyCase{"-:CCM 0", kLine, {}},
        ApplyCase{"/;CCM 0", kLine, {}},
        // texts that hold no setting
        ApplyCase{"", kLine, {}}, ApplyCase{" \t ", kLine, {}}, ApplyCase{"-", kLine, {}},
        ApplyCase{"UNKNOWN 5", kLine, {}}, ApplyCase{"XCCM 5", kLine, {}},
        // the keyword is a prefix, the number the end of the text
        ApplyCase{"CCMODE 0", kLine, {{Keyword::CCM, 0}}},
        ApplyCase{"CCM 1 0", kLine, {{Keyword::CCM, 0}}},
        ApplyCase{"CCM 0 ; OFF FOR THE 2ND DRIVE", kLine, {{Keyword::CCM, 2}}},
        ApplyCase{"CCM 1A", kLine, {{Keyword::CCM, 1}}},
        ApplyCase{"CCM -5", kLine, {{Keyword::CCM, 5}}},
        ApplyCase{"CCM H", kLine, {{Keyword::CCM, 0}}}, ApplyCase{"PHASE3", kLine, {}},
        ApplyCase{"PHASE 3", kLine, {{Keyword::PHASE, 3}}},
        // decimal and hexadecimal
        ApplyCase{"CCM 10", kLine, {{Keyword::CCM, 10}}},
        ApplyCase{"CCM 10H", kLine, {{Keyword::CCM, 16}}},
        ApplyCase{"ccm 10h", kLine, {{Keyword::CCM, 16}}},
        ApplyCase{"CCM 0AH", kLine, {{Keyword::CCM, 10}}},
        ApplyCase{"CCM 007", kLine, {{Keyword::CCM, 7}}},
        ApplyCase{"CCM 100000000H", kLine, {{Keyword::CCM, 0}}},
        ApplyCase{"RECORDBUFFER 2147483647", kLine, {{Keyword::RECORDBUFFER, INT32_MAX}}},
        ApplyCase{"RECORDBUFFER 0002147483647", kLine, {{Keyword::RECORDBUFFER, INT32_MAX}}},
        ApplyCase{"RECORDBUFFER 2147483648", kLine, {}},
        ApplyCase{"RECORDBUFFER 99999999999999999999", kLine, {}},
        ApplyCase{"RECORDBUFFER FFFFFFFFH", kLine, {{Keyword::RECORDBUFFER, -1}}},
        // the store's limits behind the parser
        ApplyCase{"MASTERVOLUME 20", kLine, {{Keyword::MASTERVOLUME, 15}}},
        ApplyCase{"CDSUBUNIT 300", kLine, {{Keyword::CDSUBUNIT, 255}}},
        ApplyCase{"CDSUBUNIT FFFFFFFFH", kLine, {{Keyword::CDSUBUNIT, 0}}},
        ApplyCase{"POSERRORPROTECTION 70000", kLine, {{Keyword::POSERRORPROTECTION, 65535}}},
        ApplyCase{"DIRECTDRIVERCALL 40000", kLine, {{Keyword::DIRECTDRIVERCALL, 32767}}},
        ApplyCase{"DIRECTDRIVERCALL 80000000H", kLine, {{Keyword::DIRECTDRIVERCALL, -32768}}},
        ApplyCase{"DIRECTDRIVERCALL FFFFFFFFH", kLine, {{Keyword::DIRECTDRIVERCALL, -1}}}));

INSTANTIATE_TEST_SUITE_P(
    Switches, ApplySettingText,
    ::testing::Values(ApplyCase{"-CCM0", kSwitch, {{Keyword::CCM, 0}}},
                      ApplyCase{"/CCM=0", kSwitch, {{Keyword::CCM, 0}}},
                      ApplyCase{"\\CCM:0", kSwitch, {{Keyword::CCM, 0}}},
                      ApplyCase{"/ccm=0", kSwitch, {{Keyword::CCM, 0}}},
                      ApplyCase{"  -CCM0", kSwitch, {{Keyword::CCM, 0}}},
                      ApplyCase{"--CCM0", kSwitch, {}}, ApplyCase{"-CCM", kSwitch, {}},
                      ApplyCase{"0", kSwitch, {}}, ApplyCase{"CCM0", kSwitch, {}},
                      ApplyCase{"3-5", kSwitch, {}}, ApplyCase{"-:CCM0", kSwitch, {}},
                      ApplyCase{"-REMCCM0", kSwitch, {}},
                      // a parameter arrives whole: no cut at 255 characters
                      ApplyCase{
                          "-CCM" + std::string(300, ' ') + "4", kSwitch, {{Keyword::CCM, 4}}}));

// A keyword alone changes nothing unless its own letters end in an H that
// reads as a hexadecimal number.
TEST(ApplySettingTextAlone, OnlyKeywordsHoldingHTakeAValue) {
  const std::vector<std::pair<Keyword, int64_t>> fromOwnLetters = {
      {Keyword::PHASE, 0},
      {Keyword::TIMEDIFFERENCECHECK, 3308},
      {Keyword::DATALOOPCHECK, 12},
      {Keyword::POSERRORTESTDEPTH, 0},
      {Keyword::USEPOSTPENDINGTECH, 236},
      {Keyword::HOOKSOUNDIRQ, 0}};
  for (std::size_t i = 0; i < kKeywordCount; ++i) {
    Keyword k = static_cast<Keyword>(i);
    std::vector<int64_t> want = allValues(Settings{});
    for (auto [keyword, value] : fromOwnLetters) {
      if (keyword == k) want[i] = value;
    }
    Settings s;
    applySettingText(s, keywordName(k), false);
    EXPECT_EQ(allValues(s), want) << keywordName(k);
  }
}

// The parser takes the first name a text begins with: a name that began with
// an earlier one could never be reached.
TEST(ApplySettingTextAlone, EveryNameReachesItsOwnField) {
  for (std::size_t i = 0; i < kKeywordCount; ++i) {
    Keyword k = static_cast<Keyword>(i);
    Settings s;
    std::vector<int64_t> want = allValues(s);
    want[i] = 7;
    applySettingText(s, std::string(keywordName(k)) + " 7", false);
    std::vector<int64_t> got = allValues(s);
    // Only the keywords' own fields: a push moves the alternatives too.
    got.resize(kKeywordCount);
    want.resize(kKeywordCount);
    EXPECT_EQ(got, want) << keywordName(k);
  }
}

struct ListCase {
  std::string text;
  int64_t current;
  std::vector<int64_t> firstAlternatives;
};

class ApplyListSettingText : public ::testing::TestWithParam<ListCase> {};

TEST_P(ApplyListSettingText, StoresNumbersFromLastToFirst) {
  const ListCase& c = GetParam();
  Settings s;
  applySettingText(s, c.text, false);
  bool port = c.text.starts_with("PORT");
  EXPECT_EQ(port ? s.PORT : s.IRQ, c.current) << c.text;
  for (std::size_t i = 0; i < c.firstAlternatives.size(); ++i) {
    int64_t got = port ? s.portAlternatives[i] : s.irqAlternatives[i];
    EXPECT_EQ(got, c.firstAlternatives[i]) << c.text << " alternative " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Lists, ApplyListSettingText,
                         ::testing::Values(ListCase{"PORT 220H 240H", 0x220, {0x240, 0x350, 0x250}},
                                           ListCase{"PORT 300H", 0x300, {0x350, 0x250}},
                                           ListCase{"PORT 12345H", 0x2345, {0x350}},
                                           ListCase{"PORT", 0x350, {0x250, 0x210}},
                                           ListCase{"IRQ 5 7 10", 5, {7, 10, 11}},
                                           ListCase{"IRQ=5,7", 5, {7, 11, 12}},
                                           // an unreadable number ends the list
                                           ListCase{"IRQ 5 E3 7", 7, {11, 12, 10}},
                                           ListCase{"irq 300", 44, {11, 12, 10}}));

TEST(ApplySettingTextReport, NamesTheKeywordOfEveryTextThatStored) {
  const std::vector<std::pair<std::string, std::optional<Keyword>>> cases = {
      {"CDSUBUNIT 1", Keyword::CDSUBUNIT},
      {"CDSUBUNIT 0", Keyword::CDSUBUNIT},  // the value it held: a store all the same
      {"CDSUBUNIT", std::nullopt},          // no number, no store
      {"PORT 220H 240H", Keyword::PORT},
      {"PORT", std::nullopt},
      {"IRQ 5 E3 7", Keyword::IRQ},
  };
  for (const auto& [text, keyword] : cases) {
    Settings s;
    EXPECT_EQ(applySettingText(s, text, false), keyword) << text;
  }
  Settings s;
  EXPECT_EQ(applySettingText(s, "-CDSUBUNIT1", true), Keyword::CDSUBUNIT);
  EXPECT_EQ(applySettingText(s, "CDSUBUNIT1", true), std::nullopt);  // no switch character
  EXPECT_EQ(s.CDSUBUNIT, 1);
}

struct NumberCase {
  std::string text;
  bool taken;
  int32_t value;
  std::string rest;
};

class TakeTrailingNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(TakeTrailingNumber, ReadsTheLastNumberAndCutsBeforeIt) {
  const NumberCase& c = GetParam();
  std::string text = c.text;
  int32_t value = 12345;
  EXPECT_EQ(takeTrailingNumber(text, value), c.taken) << c.text;
  if (c.taken) {
    EXPECT_EQ(value, c.value) << c.text;
  }
  EXPECT_EQ(text, c.rest) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, TakeTrailingNumber,
    ::testing::Values(NumberCase{"CCM 12", true, 12, "CCM "}, NumberCase{"CCM 1A", true, 1, "CCM "},
                      NumberCase{"PORT 220H 240H", true, 0x240, "PORT 220H "},
                      NumberCase{"PORT 220H ", true, 0x220, "PORT "},
                      NumberCase{"CCM", false, 0, "CCM"}, NumberCase{"", false, 0, ""},
                      NumberCase{"H", true, 0, ""}, NumberCase{"PHASE3", false, 0, "PHAS"},
                      NumberCase{"X2147483648", false, 0, "X"},
                      NumberCase{"FFFFFFFFH", true, -1, ""},
                      NumberCase{"123456789H", true, 0x23456789, ""},
                      NumberCase{"1H2", true, 2, "1H"}));

struct PrepareCase {
  std::string text;
  bool switchRequired;
  bool ok;
  std::string prepared;  // checked when ok
};

class PrepareSettingText : public ::testing::TestWithParam<PrepareCase> {};

TEST_P(PrepareSettingText, StripsOneSwitchAndUpperCases) {
  const PrepareCase& c = GetParam();
  std::string text = c.text;
  EXPECT_EQ(prepareSettingText(text, c.switchRequired), c.ok) << c.text;
  if (c.ok) {
    EXPECT_EQ(text, c.prepared) << c.text;
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, PrepareSettingText,
                         ::testing::Values(PrepareCase{"  -ccm 0", kLine, true, "CCM 0"},
                                           PrepareCase{"\t/a-z", kSwitch, true, "A-Z"},
                                           PrepareCase{"--x", kSwitch, true, "-X"},
                                           PrepareCase{"-", kSwitch, true, ""},
                                           PrepareCase{"ccm 0", kSwitch, false, ""},
                                           PrepareCase{"", kLine, false, ""},
                                           PrepareCase{" \t ", kLine, false, ""},
                                           PrepareCase{"Remark", kLine, false, ""},
                                           PrepareCase{"\\;x", kSwitch, false, ""},
                                           PrepareCase{"x ; y", kLine, true, "X ; Y"}));

}  // namespace
}  // namespace pelkor
