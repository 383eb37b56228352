// Rips on drives that miss their target, as a user checks them: the file
// holds exactly the planned samples, one run of the image's bytes, and a
// rip that is not exact never ends quietly.

#include "e2e_fixture.h"

namespace pelkor_e2e {
namespace {

// The recording `audio` as one run of `image` from near `trackByte`: where
// that run starts, in samples from it, or nothing. Off the disc, before its
// first byte and past its lead-out, a drive reads silence.
std::optional<long> runStart(const Image& image, const std::string& audio, std::size_t trackByte,
                             int withinSamples) {
  const long size = static_cast<long>(image.bin.size());
  for (long d = -withinSamples; d <= withinSamples; ++d) {
    const long from = static_cast<long>(trackByte) + 4 * d;
    const long to = from + static_cast<long>(audio.size());
    std::string expected(static_cast<std::size_t>(std::max(0L, -from)), '\0');
    if (from < size && to > 0) {
      expected +=
          image.bin.substr(static_cast<std::size_t>(std::max(0L, from)),
                           static_cast<std::size_t>(std::min(to, size) - std::max(0L, from)));
    }
    expected.resize(audio.size(), '\0');
    if (expected == audio) return d;
  }
  return std::nullopt;
}

struct LengthCase {
  const char* name;
  std::vector<std::string> args;
  const char* file;
  int fromTrack, toTrack;
  const char* drive;
};

class ExactLength : public EndToEnd, public testing::WithParamInterface<LengthCase> {};

// Over several seeds: the shifts the alignment absorbs are read on for, so
// the file holds the range's length exactly, one run of the image's bytes.
TEST_P(ExactLength, TheFileHoldsThePlannedSamples) {
  const LengthCase& c = GetParam();
  for (int seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Outcome o =
        run(c.args, {{"PELKOR_DRIVES",
                      drive(*audio_, std::string(c.drive) + ",seed=" + std::to_string(seed))}});
    // Read in order, nothing anchors the start: where the first read landed
    // proves nothing, and the run says so.
    const bool anchored = std::find(c.args.begin(), c.args.end(), "/CCM=0") == c.args.end();
    EXPECT_EQ(o.exitCode, anchored ? 0 : 5) << o.out;
    const std::string wav = readFile(dir_ / c.file);
    ASSERT_GT(wav.size(), kHeaderBytes);
    expectTrueHeader(wav);
    const std::string audio = wav.substr(kHeaderBytes);
    EXPECT_EQ(audio.size(), audio_->tracks(c.fromTrack, c.toTrack).size());
    EXPECT_TRUE(runStart(*audio_, audio, audio_->trackStart[c.fromTrack - 1], 8).has_value())
        << "not one run of the image's bytes";
  }
}

// On a drive that misses its target (the cache probe finds it), the start
// is anchored by copies of the first block: it is the track's first sample,
// where the first read alone lands up to 8 off. (A cache
// of 1000 sectors needs a disc it cannot hold whole.)
class AnchoredStart : public EndToEnd {};

TEST_F(AnchoredStart, IsTheTracksFirstSample) {
  const Image large =
      makeImage(dir_ / "large.cue", {{"music", 1200}, {"music", 1200}, {"music", 1200}}, 5);
  for (const auto& [image, cache] : {std::pair<const Image*, const char*>{audio_, ",cache=27"},
                                     std::pair<const Image*, const char*>{&large, ",cache=1000"}}) {
    for (int seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE(testing::Message() << cache << " seed " << seed);
      const std::string options =
          std::string(",jitter=8") + cache + ",seed=" + std::to_string(seed);
      Outcome o = run({"2"}, {{"PELKOR_DRIVES", drive(*image, options)}});
      EXPECT_EQ(o.exitCode, 0) << o.out;
      const std::string audio = readFile(dir_ / "track02.wav").substr(kHeaderBytes);
      EXPECT_EQ(audio.size(), image->tracks(2, 2).size());
      ASSERT_GE(audio.size(), kSectorBytes);
      const std::optional<long> start =
          runStart(*image, audio.substr(0, kSectorBytes), image->trackStart[1], 8);
      ASSERT_TRUE(start.has_value()) << "the first sector is not the track's";
      EXPECT_EQ(*start, 0);
    }
  }
}

// On a drive that misses its target, a rip a file a track holds the very
// bytes of the rip into one file, and both are the image's from the first
// sample to the last: each track's file starts where the disc's track does.
TEST_F(AnchoredStart, ASplitRipHoldsTheOneFileRipsBytes) {
  for (const char* options : {",jitter=8,cache=27,seed=2", ",jitter=40,seed=5"}) {
    SCOPED_TRACE(options);
    const std::map<std::string, std::string> env = {{"PELKOR_DRIVES", drive(*audio_, options)}};
    Outcome whole = run({"1-3"}, env);
    ASSERT_EQ(whole.exitCode, 0) << whole.out;
    const std::string one = readFile(dir_ / "track01.wav").substr(kHeaderBytes);
    EXPECT_TRUE(one == audio_->tracks(1, 3)) << "the one-file rip is not the image's bytes";
    Outcome split = run({"1-3", "--split"}, env);
    ASSERT_EQ(split.exitCode, 0) << split.out;
    std::string joined;
    for (int track = 1; track <= 3; ++track) {
      const std::string file = readFile(dir_ / ("track0" + std::to_string(track) + ".wav"));
      ASSERT_GT(file.size(), kHeaderBytes);
      EXPECT_TRUE(file.substr(kHeaderBytes) == audio_->tracks(track, track)) << "track " << track;
      joined += file.substr(kHeaderBytes);
    }
    EXPECT_TRUE(joined == one);
  }
}

// A disc too short for the reads that turn a cache of 1000 sectors over away
// from the range: the rip does not end quietly.
TEST_F(AnchoredStart, ADiscTooShortToTurnTheCacheOverIsReported) {
  const Image image = makeImage(dir_ / "two.cue", {{"music", 1000}, {"music", 1000}}, 5);
  Outcome o = run({"2"}, {{"PELKOR_DRIVES", drive(image, ",jitter=8,cache=1000,seed=1")}});
  EXPECT_EQ(o.exitCode, 5) << o.out;
  EXPECT_NE(o.out.find(" done\r\nWarning - the drive's cache could not be turned over 1 times: "
                       "the disc is too short for reads away from the range, and position "
                       "errors may have gone unseen.\r\n"),
            std::string::npos)
      << o.out;
}

INSTANTIATE_TEST_SUITE_P(
    Drives, ExactLength,
    testing::Values(LengthCase{"OneTrack", {"2"}, "track02.wav", 2, 2, ",jitter=8,cache=27"},
                    // The tone track's overlaps match at many shifts.
                    LengthCase{"WholeDisc", {"0"}, "track01.wav", 1, 5, ",jitter=8,cache=27"},
                    LengthCase{
                        "FromTheDiscsStart", {"1-4"}, "track01.wav", 1, 4, ",jitter=8,cache=27"},
                    LengthCase{"WithoutCcm", {"2-4", "/CCM=0"}, "track02.wav", 2, 4, ",jitter=8"},
                    LengthCase{"LargeCache", {"3"}, "track03.wav", 3, 3, ",jitter=8,cache=100"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelkor_e2e

namespace pelkor_e2e {
namespace {

// A disc with silent and periodic stretches between music.
// A tone repeats further apart than the drive's errors spread, so its
// ambiguous overlaps keep the one shift that fits: exact, with CCM or
// without. Silence matches everywhere: on an exact drive the position the
// drive was sent to is right; on one that misses its target the block
// where the music comes back is read again and again until its copies'
// landings fill the window the drive's landings were seen to spread over,
// which places it exactly.
class Alignment : public EndToEnd {};

TEST_F(Alignment, StretchesThatRepeatAreAlignedOrReported) {
  const Image tone = makeImage(dir_ / "tone.cue",
                               {{"music", 100}, {"tone", 150}, {"music", 100}, {"music", 30}}, 4);
  const Image silent = makeImage(
      dir_ / "silent.cue", {{"music", 100}, {"silence", 150}, {"music", 100}, {"music", 30}}, 4);
  struct Row {
    const Image* image;
    const char* drive;
    const char* ccm;
    int exitCode;
    const char* warning;  // none: the rip is one run of the image
  };
  const char* kUnaligned =
      "Warning - 1 silent or repeating stretches could not be aligned: the audio after them may "
      "be shifted.";
  // Landings spread over 400 positions: the copies cannot show the window's
  // edges in the rounds they are given, and the block counts as unmatched.
  const char* kUnmatched = "blocks had no exact match: the recording may repeat or drop audio";
  // Read in order, nothing anchors the start.
  const char* kUnanchored = "Warning - the recording starts where the drive's first read landed";
  for (const Row& r : {Row{&tone, ",jitter=8,seed=1", "/CCM=1", 0, nullptr},
                       Row{&tone, ",jitter=8,seed=3", "/CCM=0", 5, kUnanchored},
                       Row{&tone, ",jitter=8,cache=27,seed=3", "/CCM=1", 0, nullptr},
                       Row{&silent, "", "/CCM=1", 0, nullptr},
                       Row{&silent, ",jitter=8,seed=1", "/CCM=1", 0, nullptr},
                       Row{&silent, ",jitter=8,seed=3", "/CCM=0", 5, kUnanchored},
                       Row{&silent, ",jitter=8,cache=27,seed=3", "/CCM=1", 0, nullptr},
                       Row{&silent, ",jitter=200,seed=1", "/CCM=1", 5, kUnmatched}}) {
    SCOPED_TRACE(testing::Message() << r.image->cue.filename() << r.drive << " " << r.ccm);
    Outcome o = run({"1-3", r.ccm}, {{"PELKOR_DRIVES", drive(*r.image, r.drive)}});
    EXPECT_EQ(o.exitCode, r.exitCode) << o.out;
    EXPECT_EQ(o.out.find(kUnaligned), std::string::npos) << o.out;
    const std::string audio = readFile(dir_ / "track01.wav").substr(kHeaderBytes);
    EXPECT_EQ(audio.size(), r.image->tracks(1, 3).size());
    if (r.warning != nullptr) {
      EXPECT_NE(o.out.find(r.warning), std::string::npos) << o.out;
    } else {
      EXPECT_TRUE(runStart(*r.image, audio, 0, 8).has_value()) << "not one run of the image";
    }
  }
}

}  // namespace
}  // namespace pelkor_e2e
