#include "output/companion_files.h"

#include <span>
#include <string>
#include <vector>

#include "host/posix_file_system.h"
#include "output_fixture.h"

namespace pelkor::testing {
namespace {

std::span<const uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

class CompanionFilesTest : public TempDir {
 protected:
  // A sheet, and a log with a name aside, written and placed.
  std::vector<CompanionFiles::Placed> writeAndPlace(bool runCompleted) {
    CompanionFiles companions(files_);
    std::string reason;
    EXPECT_TRUE(companions.write(at("track01.cue"), bytesOf("new sheet"), reason)) << reason;
    EXPECT_TRUE(
        companions.write(at("track01.log"), bytesOf("new log"), reason, at("track01.log.failed")))
        << reason;
    // Nothing takes a name before the run's outcome is known.
    EXPECT_EQ(readFile(dir_ / "track01.cue"), earlier_ ? "old sheet" : "");
    return companions.place(runCompleted);
  }

  PosixFileSystem files_;
  bool earlier_ = false;
};

// A completed run replaces an earlier rip's files; a failed one leaves them
// and puts its log aside; where nothing stood, a failed run's files take the
// names, as its partial audio does.
TEST_F(CompanionFilesTest, AFailedRunLeavesAnEarlierRipsFilesAndPutsItsLogAside) {
  struct Case {
    const char* label;
    bool earlier;
    bool completed;
    const char* sheet;
    const char* log;
    const char* aside;  // nullptr: none there
  };
  const Case cases[] = {
      {"completed over a rip", true, true, "new sheet", "new log", nullptr},
      {"failed over a rip", true, false, "old sheet", "old log", "new log"},
      {"failed, nothing there", false, false, "new sheet", "new log", nullptr},
      {"completed, nothing there", false, true, "new sheet", "new log", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    earlier_ = c.earlier;
    if (c.earlier) {
      writeFile(dir_ / "track01.cue", "old sheet");
      writeFile(dir_ / "track01.log", "old log");
    }
    const std::vector<CompanionFiles::Placed> placed = writeAndPlace(c.completed);
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(readFile(dir_ / "track01.cue"), c.sheet);
    EXPECT_EQ(readFile(dir_ / "track01.log"), c.log);
    EXPECT_EQ(placed[0].reason, "");
    EXPECT_EQ(placed[1].reason, "");
    const bool aside = c.aside != nullptr;
    EXPECT_EQ(fs::exists(dir_ / "track01.log.failed"), aside);
    if (aside) {
      EXPECT_EQ(readFile(dir_ / "track01.log.failed"), c.aside);
    }
    EXPECT_EQ(placed[1].placedAs, at(aside ? "track01.log.failed" : "track01.log"));
    EXPECT_EQ(placed[0].placedAs, c.earlier && !c.completed ? "" : at("track01.cue"));
    // No temporary stays behind.
    for (const std::string& name : names()) EXPECT_FALSE(name.starts_with(".")) << name;
  }
}

// A text that cannot be written whole never takes a name, and leaves no
// temporary.
TEST_F(CompanionFilesTest, AFileThatCannotBeWrittenWholeStaysNowhere) {
  fs::create_directory(dir_ / "track01.cue");  // no file can replace a folder
  CompanionFiles companions(files_);
  std::string reason;
  EXPECT_FALSE(companions.write(at("track01.cue"), bytesOf("sheet"), reason));
  EXPECT_EQ(reason, "Is a directory");
  EXPECT_TRUE(companions.place(true).empty());
  EXPECT_EQ(names(), std::vector<std::string>{"track01.cue"});
}

// Files never placed (a run that ended before its report) are removed.
TEST_F(CompanionFilesTest, FilesNeverPlacedAreRemoved) {
  {
    CompanionFiles companions(files_);
    std::string reason;
    ASSERT_TRUE(companions.write(at("track01.log"), bytesOf("log"), reason));
  }
  EXPECT_TRUE(names().empty());
}

}  // namespace
}  // namespace pelkor::testing
