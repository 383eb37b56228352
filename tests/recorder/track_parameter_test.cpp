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

TEST(OutputNameOf, PadsToTwoDigits) {
  EXPECT_EQ(outputNameOf(1), "track01.wav");
  EXPECT_EQ(outputNameOf(0), "track00.wav");
  EXPECT_EQ(outputNameOf(9), "track09.wav");
  EXPECT_EQ(outputNameOf(10), "track10.wav");
  EXPECT_EQ(outputNameOf(99), "track99.wav");
  EXPECT_EQ(outputNameOf(255), "track255.wav");
}

}  // namespace
}  // namespace pelkor
