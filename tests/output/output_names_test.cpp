#include "output/output_names.h"

#include <gtest/gtest.h>

namespace pelkor {
namespace {

TEST(OutputNames, TheSheetAndTheLogAreNamedAfterTheFirstFile) {
  const struct {
    OutputNaming naming;
    const char* first;
    const char* cue;
    const char* log;
  } cases[] = {
      {{.firstTrack = 1}, "track01.wav", "track01.cue", "track01.log"},
      {{.firstTrack = 3, .extension = "flac"}, "track03.flac", "track03.cue", "track03.log"},
      {{.firstTrack = 12, .split = true}, "track12.wav", "track12.cue", "track12.log"},
      // A split rip that begins with the audio hidden before track 1.
      {{.firstTrack = 1, .split = true, .hiddenTrack = true, .extension = "flac"},
       "track00.flac",
       "track00.cue",
       "track00.log"},
      // Only split rips give the hidden audio a file of its own.
      {{.firstTrack = 1, .hiddenTrack = true}, "track01.wav", "track01.cue", "track01.log"},
      {{.firstTrack = 255}, "track255.wav", "track255.cue", "track255.log"},
  };
  for (const auto& c : cases) {
    const OutputNames names(c.naming);
    EXPECT_EQ(names.firstFile(), c.first);
    EXPECT_EQ(names.cueSheet(), c.cue) << c.first;
    EXPECT_EQ(names.log(), c.log) << c.first;
    EXPECT_EQ(names.extension(), c.naming.extension) << c.first;
  }
}

TEST(OutputNames, TrackFilesHaveAtLeastTwoDigits) {
  const OutputNames wav({.firstTrack = 1, .split = true});
  const OutputNames flac({.firstTrack = 1, .split = true, .extension = "flac"});
  EXPECT_EQ(wav.trackFile(0), "track00.wav");
  EXPECT_EQ(flac.trackFile(7), "track07.flac");
  EXPECT_EQ(wav.trackFile(9), "track09.wav");
  EXPECT_EQ(wav.trackFile(10), "track10.wav");
  EXPECT_EQ(wav.trackFile(99), "track99.wav");
  EXPECT_EQ(wav.trackFile(100), "track100.wav");
}

}  // namespace
}  // namespace pelkor
