// Rips on drives that miss their target, as a user checks them: the file
// holds exactly the planned samples, one run of the image's bytes, and a
// rip that is not exact never ends quietly.

#include "e2e_fixture.h"

namespace pelkor_e2e {
namespace {

// The recording `audio` as one run of `image` from near `trackByte`: where
// that run starts, in samples from it, or nothing.
std::optional<long> runStart(const Image& image, const std::string& audio, std::size_t trackByte,
                             int withinSamples) {
  for (long d = -withinSamples; d <= withinSamples; ++d) {
    // Before the disc's first byte a drive reads silence.
    const long from = static_cast<long>(trackByte) + 4 * d;
    const std::size_t lead = from < 0 ? static_cast<std::size_t>(-from) : 0;
    if (lead > audio.size() || from + static_cast<long>(audio.size()) > long(image.bin.size())) {
      continue;
    }
    if (audio.compare(0, lead, std::string(lead, '\0')) == 0 &&
        image.bin.compare(from < 0 ? 0 : static_cast<std::size_t>(from), audio.size() - lead, audio,
                          lead) == 0) {
      return d;
    }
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
    EXPECT_EQ(o.exitCode, 0) << o.out;
    const std::string wav = readFile(dir_ / c.file);
    ASSERT_GT(wav.size(), kHeaderBytes);
    expectTrueHeader(wav);
    const std::string audio = wav.substr(kHeaderBytes);
    EXPECT_EQ(audio.size(), audio_->tracks(c.fromTrack, c.toTrack).size());
    EXPECT_TRUE(runStart(*audio_, audio, audio_->trackStart[c.fromTrack - 1], 8).has_value())
        << "not one run of the image's bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Drives, ExactLength,
    testing::Values(LengthCase{"OneTrack", {"2"}, "track02.wav", 2, 2, ",jitter=8,cache=27"},
                    LengthCase{
                        "FromTheDiscsStart", {"1-4"}, "track01.wav", 1, 4, ",jitter=8,cache=27"},
                    LengthCase{"WithoutCcm", {"2-4", "/CCM=0"}, "track02.wav", 2, 4, ",jitter=8"},
                    LengthCase{"LargeCache", {"3"}, "track03.wav", 3, 3, ",jitter=8,cache=100"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelkor_e2e
