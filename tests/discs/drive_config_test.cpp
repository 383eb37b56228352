#include "discs/drive_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discs/libcdio_source.h"
#include "support/fake_host.h"
#include "support/make_disc_fixture.h"

namespace pelkor {
namespace {

using Ranges = std::vector<std::pair<int32_t, int32_t>>;

struct GoodEntry {
  const char* entry;
  const char* path;
  DriveModelOptions options;
};

TEST(ParseDriveEntry, ValidEntriesGiveTheirOptions) {
  auto with = [](auto set) {
    DriveModelOptions o;
    set(o);
    return o;
  };
  const GoodEntry cases[] = {
      {"disc.cue", "disc.cue", {}},
      {"/dev/sr0", "/dev/sr0", {}},
      {"d.cue,jitter=3,cache=100,seed=42", "d.cue", with([](auto& o) {
         o.jitterFrames = 3;
         o.cacheSectors = 100;
         o.seed = 42;
       })},
      {"d.cue,bad=10-20+35+40-40+0", "d.cue", with([](auto& o) {
         o.badSectors = Ranges{{10, 20}, {35, 35}, {40, 40}, {0, 0}};
       })},
      {"d.cue,flaky=5-6+9,flakyrate=100", "d.cue", with([](auto& o) {
         o.flakySectors = Ranges{{5, 6}, {9, 9}};
         o.flakyPercent = 100;
       })},
      {"d.cue,playing=1,paused=1,nodisc=1,noraw=1,changed=2", "d.cue", with([](auto& o) {
         o.playing = o.paused = o.noDisc = o.noRaw = true;
         o.changedCount = 2;
       })},
      {"d.cue,playing=0,jitter=0", "d.cue", {}},
      // The later of two settings of one option holds.
      {"d.cue,jitter=2,jitter=5", "d.cue", with([](auto& o) { o.jitterFrames = 5; })},
      {"d.cue,seed=18446744073709551615,cache=4294967295,jitter=2147483647", "d.cue",
       with([](auto& o) {
         o.seed = 18446744073709551615ull;
         o.cacheSectors = 4294967295u;
         o.jitterFrames = 2147483647;
       })},
      {"dir with space/a b.cue,changed=0", "dir with space/a b.cue", {}},
  };
  for (const GoodEntry& c : cases) {
    SCOPED_TRACE(c.entry);
    Result<DriveEntry> parsed = parseDriveEntry(c.entry);
    ASSERT_TRUE(parsed.ok()) << parsed.reason();
    const DriveEntry& drive = *parsed;
    EXPECT_EQ(drive.path, c.path);
    EXPECT_EQ(drive.options.jitterFrames, c.options.jitterFrames);
    EXPECT_EQ(drive.options.cacheSectors, c.options.cacheSectors);
    EXPECT_EQ(drive.options.seed, c.options.seed);
    EXPECT_EQ(drive.options.badSectors, c.options.badSectors);
    EXPECT_EQ(drive.options.flakySectors, c.options.flakySectors);
    EXPECT_EQ(drive.options.flakyPercent, c.options.flakyPercent);
    EXPECT_EQ(drive.options.playing, c.options.playing);
    EXPECT_EQ(drive.options.paused, c.options.paused);
    EXPECT_EQ(drive.options.noDisc, c.options.noDisc);
    EXPECT_EQ(drive.options.changedCount, c.options.changedCount);
    EXPECT_EQ(drive.options.noRaw, c.options.noRaw);
  }
}

TEST(ParseDriveEntry, MalformedEntriesSayWhy) {
  const std::pair<const char*, const char*> cases[] = {
      {"x.cue,jitter=q", "jitter needs a number"},
      {"x.cue,jitter=", "jitter needs a number"},
      {"x.cue,jitter=-1", "jitter must not be negative"},
      {"x.cue,jitter=2147483648", "jitter is too large"},
      {"x.cue,cache=12x", "cache needs a number"},
      {"x.cue,cache= 12", "cache needs a number"},
      {"x.cue,cache=4294967296", "cache is too large"},
      {"x.cue,seed=18446744073709551616", "seed is too large"},
      {"x.cue,seed=0x10", "seed needs a number"},
      {"x.cue,changed=+1", "changed needs a number"},
      {"x.cue,changed=-2", "changed must not be negative"},
      {"x.cue,bad=20-10", "bad range 20-10 runs backwards"},
      {"x.cue,bad=1-", "bad needs a number"},
      {"x.cue,bad=1-2-3", "bad needs a number"},
      {"x.cue,bad=a", "bad needs a number"},
      {"x.cue,bad=-3", "bad must not be negative"},
      {"x.cue,bad=", "bad needs sectors such as 100-200+350"},
      {"x.cue,bad=1++2", "bad needs sectors such as 100-200+350"},
      {"x.cue,flaky=9-5", "flaky range 9-5 runs backwards"},
      {"x.cue,flakyrate=101", "flakyrate is too large"},
      {"x.cue,bad=5+", "bad needs sectors such as 100-200+350"},
      {"x.cue,playing=2", "playing needs 0 or 1"},
      {"x.cue,paused=", "paused needs 0 or 1"},
      {"x.cue,nodisc=true", "nodisc needs 0 or 1"},
      {"x.cue,noraw=01", "noraw needs 0 or 1"},
      {"x.cue,speed=4", "unknown option 'speed'"},
      {"x.cue,Jitter=1", "unknown option 'Jitter'"},
      {"x.cue,nodisc", "option 'nodisc' has no value"},
      {"x.cue,", "empty option"},
      {"x.cue,,jitter=1", "empty option"},
      {"", "empty path"},
      {",jitter=1", "empty path"},
  };
  for (const auto& [entry, want] : cases) {
    Result<DriveEntry> parsed = parseDriveEntry(entry);
    EXPECT_FALSE(parsed.ok()) << entry;
    EXPECT_EQ(parsed.reason(), want) << entry;
  }
}

// An in-memory source that only has a name.
class NamedSource : public DiscSource {
 public:
  explicit NamedSource(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  bool discPresent() override { return true; }
  std::optional<DiscLayout> layout() override { return std::nullopt; }
  Result<void> readAudio(int32_t, uint32_t, uint8_t*) override { return Failure{"no audio"}; }

 private:
  std::string name_;
};

class OpenConfiguredDrives : public ::testing::Test {
 protected:
  // Opens every path except those beginning with "gone"; remembers the calls.
  SourceOpener opener() {
    return [this](const std::string& path) -> Result<std::unique_ptr<DiscSource>> {
      opened.push_back(path);
      if (path == "gone-silently") return Failure{};
      if (path.rfind("gone", 0) == 0) return Failure{path + ": No such file or directory"};
      return std::make_unique<NamedSource>(path);
    };
  }

  std::vector<std::unique_ptr<DiscSource>> openWith(std::optional<std::string> value) {
    if (value) env.values[kDrivesVariable] = *value;
    return openConfiguredDrives(env, errors, opener(), [this] { return detected; });
  }

  static std::vector<std::string> names(const std::vector<std::unique_ptr<DiscSource>>& drives) {
    std::vector<std::string> result;
    for (const auto& d : drives) result.push_back(d->name());
    return result;
  }

  FakeEnvironment env;
  StringSink errors;
  std::vector<std::string> opened;
  std::vector<std::string> detected = {"/dev/sr0", "gone-drive", "/dev/sr1"};
};

TEST_F(OpenConfiguredDrives, DrivesComeInListOrderEachWithItsOptions) {
  auto drives = openWith("a.cue,jitter=2:/dev/sr1:c.toc,seed=7,bad=5-6");
  EXPECT_EQ(names(drives), (std::vector<std::string>{"a.cue", "/dev/sr1", "c.toc"}));
  EXPECT_EQ(opened, (std::vector<std::string>{"a.cue", "/dev/sr1", "c.toc"}));
  EXPECT_EQ(errors.text, "");
  ASSERT_EQ(drives.size(), 3u);
  auto* first = dynamic_cast<DriveModel*>(drives[0].get());
  auto* last = dynamic_cast<DriveModel*>(drives[2].get());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(first->options().jitterFrames, 2);
  EXPECT_EQ(last->options().seed, 7u);
  EXPECT_EQ(last->options().badSectors, (Ranges{{5, 6}}));
}

TEST_F(OpenConfiguredDrives, LeftOutEntriesGetOneLineAndTheOthersKeepTheirOrder) {
  auto drives = openWith("a.cue:x.cue,jitter=q:gone.cue:::gone-silently:c.cue,noraw=1");
  EXPECT_EQ(names(drives), (std::vector<std::string>{"a.cue", "c.cue"}));
  // The malformed entries are never opened.
  EXPECT_EQ(opened, (std::vector<std::string>{"a.cue", "gone.cue", "gone-silently", "c.cue"}));
  EXPECT_EQ(errors.text,
            "pelkor: PELKOR_DRIVES entry 'x.cue,jitter=q': jitter needs a number\n"
            "pelkor: PELKOR_DRIVES entry 'gone.cue': gone.cue: No such file or directory\n"
            "pelkor: PELKOR_DRIVES entry '': empty path\n"
            "pelkor: PELKOR_DRIVES entry '': empty path\n"
            "pelkor: PELKOR_DRIVES entry 'gone-silently': cannot open it\n");
}

TEST_F(OpenConfiguredDrives, SetButEmptyMeansNoDrives) {
  EXPECT_TRUE(openWith("").empty());
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(errors.text, "");
}

TEST_F(OpenConfiguredDrives, UnsetMeansTheDetectedRealDrives) {
  auto drives = openWith(std::nullopt);
  EXPECT_EQ(opened, detected);
  EXPECT_EQ(names(drives), (std::vector<std::string>{"/dev/sr0", "/dev/sr1"}));
  EXPECT_EQ(errors.text, "pelkor: drive 'gone-drive': gone-drive: No such file or directory\n");
}

// Letters run out at Z:: the 24th drive and every one after it is refused
// with its own line and never opened; entries that fail do not use a letter.
TEST_F(OpenConfiguredDrives, EntriesBeyondZAreRefusedOneLineEach) {
  std::string value = "gone.cue";
  for (int i = 0; i < 300; ++i) value += ":d" + std::to_string(i) + ".cue";
  auto drives = openWith(value);
  ASSERT_EQ(drives.size(), kMaxDrives);
  EXPECT_EQ(drives.front()->name(), "d0.cue");
  EXPECT_EQ(drives.back()->name(), "d22.cue");
  EXPECT_EQ(opened.size(), kMaxDrives + 1) << "an entry past Z: is not even opened";
  std::string expected =
      "pelkor: PELKOR_DRIVES entry 'gone.cue': gone.cue: No such file or "
      "directory\n";
  for (int i = 23; i < 300; ++i) {
    expected += "pelkor: PELKOR_DRIVES entry 'd" + std::to_string(i) +
                ".cue': no drive letter left (D: to Z: are taken)\n";
  }
  EXPECT_EQ(errors.text, expected);
}

TEST_F(OpenConfiguredDrives, DetectedDrivesBeyondZAreRefusedToo) {
  detected.clear();
  for (int i = 0; i < 25; ++i) detected.push_back("/dev/sr" + std::to_string(i));
  auto drives = openWith(std::nullopt);
  EXPECT_EQ(drives.size(), kMaxDrives);
  EXPECT_EQ(errors.text,
            "pelkor: drive '/dev/sr23': no drive letter left (D: to Z: are taken)\n"
            "pelkor: drive '/dev/sr24': no drive letter left (D: to Z: are taken)\n");
}

using DriveListOnImages = testing::MakeDiscTest;

TEST_F(DriveListOnImages, TheDefaultOpenerOpensGeneratedImages) {
  std::string first = make("first", {"music:30"});
  std::string second = make("second", {"data:10", "tone:20"});
  std::string missing = (dir_ / "missing.cue").string();
  FakeEnvironment env;
  env.values[kDrivesVariable] = first + ",cache=8:" + missing + ":" + second;
  StringSink errors;
  auto drives = openConfiguredDrives(env, errors, openLibcdioSource,
                                     [] { return std::vector<std::string>{}; });
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0]->name(), first);
  EXPECT_EQ(drives[1]->name(), second);
  std::optional<DiscLayout> layout = drives[1]->layout();
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->leadOutLba, 30);
  EXPECT_EQ(errors.text, "pelkor: PELKOR_DRIVES entry '" + missing + "': " + missing +
                             ": No such file or directory\n");
}

}  // namespace
}  // namespace pelkor

namespace pelkor {
namespace {

TEST(DriveEntryOffset, SignedSamplesWithinFiveThousand) {
  struct Row {
    const char* entry;
    bool ok;
    int32_t samples;
  };
  for (const Row& r : {Row{"d.cue,offset=48", true, 48}, Row{"d.cue,offset=-30", true, -30},
                       Row{"d.cue,offset=+667", true, 667}, Row{"d.cue,offset=5000", true, 5000},
                       Row{"d.cue,offset=-5000", true, -5000}, Row{"d.cue,offset=5001", false, 0},
                       Row{"d.cue,offset=", false, 0}, Row{"d.cue,offset=4x", false, 0}}) {
    SCOPED_TRACE(r.entry);
    Result<DriveEntry> drive = parseDriveEntry(r.entry);
    EXPECT_EQ(drive.ok(), r.ok) << drive.reason();
    if (r.ok) {
      EXPECT_EQ(drive->options.offsetSamples, r.samples);
    }
  }
}

}  // namespace
}  // namespace pelkor
