#include "recorder/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelkor {
namespace {

struct OptionsCase {
  std::vector<std::string> parameters;
  std::vector<std::string> left;  // what parameters 1 and 2 are read from
  RunOptions want;
};

RunOptions with(void (*set)(RunOptions&)) {
  RunOptions o;
  set(o);
  return o;
}

TEST(LongOptions, AreTakenOutAndTheRestKeepsItsOrder) {
  const std::vector<OptionsCase> cases = {
      {{"3-5", "--verify", "1000"}, {"3-5", "1000"}, with([](RunOptions& o) { o.verify = true; })},
      {{"--split", "--cue", "--flac", "0"}, {"0"}, with([](RunOptions& o) {
         o.split = o.cue = true;
         o.flacLevel = 5;
       })},
      {{"--flac=0"}, {}, with([](RunOptions& o) { o.flacLevel = 0; })},
      {{"--flac=8", "--log"}, {}, with([](RunOptions& o) {
         o.flacLevel = 8;
         o.log = true;
       })},
      {{"--offset=+48"}, {}, with([](RunOptions& o) { o.offsetSamples = 48; })},
      {{"--offset=-5000"}, {}, with([](RunOptions& o) { o.offsetSamples = -5000; })},
      {{"--info", "2"}, {"2"}, with([](RunOptions& o) { o.info = true; })},
      // Upper case after "--" is a switch for the settings parser, and "--"
      // alone or with a digit is no option either.
      {{"--CCM0", "2", "--", "--1"}, {"--CCM0", "2", "--", "--1"}, RunOptions{}},
  };
  for (const OptionsCase& c : cases) {
    std::vector<std::string> parameters = c.parameters;
    RunOptions got;
    std::string error;
    ASSERT_TRUE(takeLongOptions(parameters, got, error)) << error;
    EXPECT_EQ(parameters, c.left);
    EXPECT_EQ(got.verify, c.want.verify);
    EXPECT_EQ(got.split, c.want.split);
    EXPECT_EQ(got.cue, c.want.cue);
    EXPECT_EQ(got.log, c.want.log);
    EXPECT_EQ(got.info, c.want.info);
    EXPECT_EQ(got.flacLevel, c.want.flacLevel);
    EXPECT_EQ(got.offsetSamples, c.want.offsetSamples);
  }
}

TEST(LongOptions, UnknownOrMalformedOnesAreRefusedWithOneLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--xyz", "Error - unknown option --xyz."},
      {"--verify-all", "Error - unknown option --verify-all."},
      {"--verify=1", "Error - --verify takes no value."},
      {"--flac=9", "Error - --flac takes a level from 0 to 8."},
      {"--flac=", "Error - --flac takes a level from 0 to 8."},
      {"--flac=high", "Error - --flac takes a level from 0 to 8."},
      {"--offset", "Error - --offset needs a number of samples from -5000 to 5000."},
      {"--offset=5001", "Error - --offset needs a number of samples from -5000 to 5000."},
      {"--offset=12x", "Error - --offset needs a number of samples from -5000 to 5000."},
  };
  for (const auto& [parameter, line] : cases) {
    std::vector<std::string> parameters = {"2", parameter};
    RunOptions options;
    std::string error;
    EXPECT_FALSE(takeLongOptions(parameters, options, error)) << parameter;
    EXPECT_EQ(error, line);
  }
}

}  // namespace
}  // namespace pelkor
