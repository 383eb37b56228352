#include "recorder/track_parameter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pelkor {
namespace {

struct ConversionCase {
  std::string text;
  bool ok;
  int32_t value;
};

class ConvertNumberTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(ConvertNumberTest, FollowsTheOneRule) {
  const ConversionCase& c = GetParam();
  int32_t value = 12345;  // must be overwritten, with 0 on failure
  EXPECT_EQ(convertNumber(c.text, value), c.ok) << "text '" << c.text << "'";
  EXPECT_EQ(value, c.value) << "text '" << c.text << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ConvertNumberTest,
    testing::Values(
        // Decimal, signs, leading blanks.
        ConversionCase{"5", true, 5}, ConversionCase{"+5", true, 5}, ConversionCase{"-5", true, -5},
        ConversionCase{"   12", true, 12}, ConversionCase{"007", true, 7},
        ConversionCase{"2147483647", true, 2147483647},
        ConversionCase{"-2147483648", true, INT32_MIN},
        // Hexadecimal after "$", either case, two's complement.
        ConversionCase{"$ff", true, 255}, ConversionCase{"$Ff", true, 255},
        ConversionCase{"  -$10", true, -16}, ConversionCase{"$FFFFFFFF", true, -1},
        ConversionCase{"$80000000", true, INT32_MIN}, ConversionCase{"$00000000001", true, 1},
        // Failures: all give 0.
        ConversionCase{"", false, 0}, ConversionCase{"   ", false, 0},
        ConversionCase{"-", false, 0}, ConversionCase{"+", false, 0}, ConversionCase{"$", false, 0},
        ConversionCase{"-$", false, 0}, ConversionCase{"12 ", false, 0},
        ConversionCase{"1a", false, 0}, ConversionCase{"$fg", false, 0},
        ConversionCase{"--5", false, 0}, ConversionCase{"2147483648", false, 0},
        ConversionCase{"-2147483649", false, 0}, ConversionCase{"99999999999999999999", false, 0},
        ConversionCase{"$100000000", false, 0}, ConversionCase{"5-", false, 0},
        ConversionCase{"\t5", false, 0}, ConversionCase{"/CCM=0", false, 0}));

struct TrackCase {
  std::string parameter;
  int32_t fromTrack;
  int32_t toTrack;
};

class TrackParameterTest : public testing::TestWithParam<TrackCase> {};

TEST_P(TrackParameterTest, GivesBothEnds) {
  const TrackCase& c = GetParam();
  TrackRange range = parseTrackParameter(c.parameter);
  EXPECT_EQ(range.fromTrack, c.fromTrack) << "parameter '" << c.parameter << "'";
  EXPECT_EQ(range.toTrack, c.toTrack) << "parameter '" << c.parameter << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Forms, TrackParameterTest,
    testing::Values(TrackCase{"5", 5, 5}, TrackCase{"3-5", 3, 5}, TrackCase{"3-", 3, 0},
                    TrackCase{"-5", 0, 5}, TrackCase{"0", 0, 0}, TrackCase{"5-3", 5, 3},
                    TrackCase{"3-5-7", 3, 0}, TrackCase{"abc", 0, 0}, TrackCase{"-", 0, 0},
                    TrackCase{"12", 12, 12}, TrackCase{"257", 257, 257}, TrackCase{"$a-$C", 10, 12},
                    TrackCase{"x-4", 0, 4},
                    // A negative number is split at its first "-" like a range.
                    TrackCase{"-$5", 0, 5}, TrackCase{" -5", 0, 5},
                    // The first "-" decides, even when the text after it is a number.
                    TrackCase{"--5", 0, -5}, TrackCase{"--help", 0, 0}, TrackCase{"/CCM=0", 0, 0}));

TEST(PositiveNumberBeyondRange, OnlyNumbersTooLargeToHold) {
  for (const char* text : {"2147483648", " +99999999999", "$100000000", "$123456789"}) {
    EXPECT_TRUE(isPositiveNumberBeyondRange(text)) << text;
  }
  for (const char* text : {"2147483647", "$FFFFFFFF", "-99999999999", "abc", "", "$", "12x"}) {
    EXPECT_FALSE(isPositiveNumberBeyondRange(text)) << text;
  }
}

TEST(TrackRangeOf, NoParameterIsTrackOne) {
  TrackRange range = trackRangeOf({});
  EXPECT_EQ(range.fromTrack, 1);
  EXPECT_EQ(range.toTrack, 1);
}

TEST(TrackRangeOf, OnlyTheFirstParameterCounts) {
  TrackRange range = trackRangeOf({"4-6", "1001", "/CDSUBUNIT=1"});
  EXPECT_EQ(range.fromTrack, 4);
  EXPECT_EQ(range.toTrack, 6);
}

// Which parameters are TRACKS and BYTES: a switch never takes their place,
// whichever position it stands in.
struct PositionalCase {
  std::vector<std::string> parameters;
  std::vector<std::string> positional;
};

class PositionalParametersTest : public testing::TestWithParam<PositionalCase> {};

TEST_P(PositionalParametersTest, SwitchesNeverCount) {
  const PositionalCase& c = GetParam();
  EXPECT_EQ(positionalParameters(c.parameters), c.positional)
      << "parameters '" << testing::PrintToString(c.parameters) << "'";
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, PositionalParametersTest,
    testing::Values(PositionalCase{{}, {}}, PositionalCase{{"3-5", "1001"}, {"3-5", "1001"}},
                    // A switch in position 2 is no byte count.
                    PositionalCase{{"2", "/CCM=1"}, {"2"}}, PositionalCase{{"2", "-CCM1"}, {"2"}},
                    PositionalCase{{"2", "\\CCM:1"}, {"2"}},
                    // ...nor is one in position 1 a track parameter.
                    PositionalCase{{"/CDSUBUNIT=1", "3", "1001"}, {"3", "1001"}},
                    PositionalCase{{"-CCM0", "-5"}, {"-5"}},
                    // "-" followed by a number is a number: a range up to a track, or a
                    // negative count.
                    PositionalCase{{"-5"}, {"-5"}}, PositionalCase{{"-$5", "/CCM=0"}, {"-$5"}},
                    PositionalCase{{"2", "-1"}, {"2", "-1"}},
                    PositionalCase{{"3-", "/CCM=0", "-0"}, {"3-", "-0"}},
                    // Blanks before the switch character, as the settings parser skips them.
                    PositionalCase{{" /CCM=0", "4"}, {"4"}},
                    // Anything else stays by position, number or not.
                    PositionalCase{{"abc", "x"}, {"abc", "x"}},
                    PositionalCase{{"", "7"}, {"", "7"}},
                    // A "-" that is no number is a switch (that sets nothing).
                    PositionalCase{{"-", "5"}, {"5"}}, PositionalCase{{"--5", "5"}, {"5"}},
                    PositionalCase{{"-5-7", "5"}, {"5"}}));

TEST(TrackRangeOf, SwitchesBeforeTheTrackParameterAreSkipped) {
  struct Case {
    std::vector<std::string> parameters;
    int32_t fromTrack;
    int32_t toTrack;
  };
  const std::vector<Case> cases = {{{"/CCM=0", "3-5"}, 3, 5},
                                   {{"-CCM0", "-5"}, 0, 5},
                                   {{"-5", "/CCM=0"}, 0, 5},
                                   {{"\\CDSUBUNIT=1"}, 1, 1},
                                   {{"-DISABLESMARTDRV0", "0"}, 0, 0}};
  for (const Case& c : cases) {
    TrackRange range = trackRangeOf(c.parameters);
    EXPECT_EQ(range.fromTrack, c.fromTrack) << testing::PrintToString(c.parameters);
    EXPECT_EQ(range.toTrack, c.toTrack) << testing::PrintToString(c.parameters);
  }
}

}  // namespace
}  // namespace pelkor
