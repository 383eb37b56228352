#include "recorder/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recorder/usage.h"
#include "support/fake_host.h"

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
      {{"--retries=0", "2"}, {"2"}, with([](RunOptions& o) { o.retries = 0; })},
      {{"--retries=+99"}, {}, with([](RunOptions& o) { o.retries = 99; })},
      {{"--speed=8", "--eject", "1"}, {"1"}, with([](RunOptions& o) {
         o.speed = 8;
         o.eject = true;
       })},
      {{"--offset=auto"}, {}, with([](RunOptions& o) { o.offsetAuto = true; })},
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
    EXPECT_EQ(got.retries, c.want.retries);
    EXPECT_EQ(got.offsetAuto, c.want.offsetAuto);
    EXPECT_EQ(got.speed, c.want.speed);
    EXPECT_EQ(got.eject, c.want.eject);
  }
}

TEST(LongOptions, UnknownOrMalformedOnesAreRefusedWithOneLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--xyz", "Error - unknown option --xyz."},
      {"--verify-all", "Error - unknown option --verify-all."},
      {"--verify=1", "Error - --verify takes no value."},
      {"--flac=9", "Error - --flac takes a level from 0 to 8."},
      {"--check=", "Error - --check needs the name of a CUE sheet."},
      {"--flac=", "Error - --flac takes a level from 0 to 8."},
      {"--flac=high", "Error - --flac takes a level from 0 to 8."},
      {"--offset", "Error - --offset needs a number of samples from -5000 to 5000."},
      {"--offset=5001", "Error - --offset needs a number of samples from -5000 to 5000."},
      {"--offset=12x", "Error - --offset needs a number of samples from -5000 to 5000."},
      {"--retries", "Error - --retries needs a number from 0 to 99."},
      {"--retries=100", "Error - --retries needs a number from 0 to 99."},
      {"--retries=-1", "Error - --retries needs a number from 0 to 99."},
      {"--speed", "Error - --speed needs a speed from 1 to 99."},
      {"--speed=0", "Error - --speed needs a speed from 1 to 99."},
      {"--speed=100", "Error - --speed needs a speed from 1 to 99."},
      {"--eject=1", "Error - --eject takes no value."},
  };
  for (const auto& [parameter, line] : cases) {
    std::vector<std::string> parameters = {"2", parameter};
    RunOptions options;
    std::string error;
    EXPECT_FALSE(takeLongOptions(parameters, options, error)) << parameter;
    EXPECT_EQ(error, line);
  }
}

// Each option takes a value exactly as its row says: a flag refuses one, an
// option whose value is optional goes without, a required one does not.
TEST(LongOptions, EveryOptionTakesAValueAsItsRowSays) {
  for (const LongOption& option : longOptions()) {
    SCOPED_TRACE(option.name);
    const std::string bare = "--" + std::string(option.name);
    std::vector<std::string> parameters = {bare};
    RunOptions got;
    std::string error;
    EXPECT_EQ(takeLongOptions(parameters, got, error), option.value != OptionValue::required)
        << error;
    if (option.value == OptionValue::none) {
      parameters = {bare + "=1"};
      EXPECT_FALSE(takeLongOptions(parameters, got, error));
      EXPECT_EQ(error, "Error - " + bare + " takes no value.");
    }
  }
}

std::string usageText() {
  StringSink console;
  writeUsage(console);
  return console.text;
}

// The options' block of the usage text comes from the table, byte for byte.
TEST(Usage, ListsTheOptionsInAColumnBesideTheirHelp) {
  const std::string text = usageText();
  const std::string block =
      "         parameters that are no switch (-5 and -1 are numbers, not switches).\r\n"
      "OPTIONS  --info        list the disc and its AccurateRip, FreeDB and MusicBrainz\r\n"
      "                       IDs; record nothing\r\n"
      "         --verify      CRC32 and AccurateRip checksums per track, checked against\r\n"
      "                       the AccurateRip database and the CTDB; the drive's read\r\n"
      "                       offset when a track matches only shifted\r\n"
      "         --offset=N    correct a read offset of N samples (-5000 to 5000); auto:\r\n"
      "                       the drive's, from AccurateRip's list of drives\r\n"
      "         --retries=N   read a failed request, or a block without an exact match,\r\n"
      "                       again up to N times (0 to 99, default 5)\r\n"
      "         --split       one file per track (track00 for audio before track 1)\r\n"
      "         --flac[=L]    FLAC files with tags, level 0 to 8 (default 5)\r\n"
      "         --cue         a CUE sheet of what was recorded\r\n"
      "         --log         trackNN.log: the run in YAML\r\n"
      "         --speed=N     read a real drive at N times the audio speed (default: its\r\n"
      "                       maximum)\r\n"
      "         --eject       open a real drive's tray at the end\r\n"
      "         --test        test and copy: each track read before the copy too, their\r\n"
      "                       CRC32s compared; read again until a read meets the copy\r\n"
      "         --check-log=FILE check a log's seal: exit 0 when it holds, 1 when not;\r\n"
      "                          record nothing\r\n"
      "         --check[=SHEET] check the rip a CUE sheet names (WAV or FLAC files) as\r\n"
      "                         --verify does, without a drive; record nothing\r\n"
      "\r\n"
      "Any key on the terminal,";
  EXPECT_NE(text.find(block), std::string::npos) << text;
}

// The help lines are kept apart by "\n" in the table; none may leak through.
TEST(Usage, EveryLineEndsWithCrLf) {
  const std::string text = usageText();
  ASSERT_TRUE(text.ends_with("\r\n"));
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "a bare line feed at " << i;
    }
  }
}

}  // namespace
}  // namespace pelkor
