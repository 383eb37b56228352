#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "configured/install_dirs.h"
#include "host/posix_file_system.h"
#include "settings/settings_parser.h"
#include "support/fake_host.h"
#include "support/temp_tree.h"

namespace pelkor {
namespace {

using testing::TempTree;

class LoadSettingsTree : public ::testing::Test {
 protected:
  LoadSettingsTree() : fake(files) {
    tree.makeDirectory("cwd");
    tree.makeDirectory("home");
    tree.enter("cwd");
    fake.environment.values["HOME"] = tree.path("home");
    fake.host.programPath = tree.path("prog/pelkor");
  }

  TempTree tree;
  PosixFileSystem files;
  HostOver fake;
  Settings settings;
};

using Subunits = std::vector<uint8_t>;

TEST_F(LoadSettingsTree, FileFirstThenSwitchesFromLeftToRight) {
  tree.writeFile(
      "cwd/PELKOR.Cfg",
      "; drive and cache\r\nCDSUBUNIT 1\r\nCCM 0\r\nMASTERVOLUME 3\r\nRECORDBUFFER 512\r\n");
  fake.host.parameters = {"3-5", "-CCM5", "1000", "/CDSUBUNIT2", "\\ccm=7"};
  const SettingsLoad load = loadSettings(fake.host, settings, kSettingsFileName);
  EXPECT_TRUE(load.opened);
  EXPECT_EQ(settings.CCM, 7);
  EXPECT_EQ(settings.MASTERVOLUME, 3);
  EXPECT_EQ(settings.RECORDBUFFER, 512);
  EXPECT_EQ(settings.CDSUBUNIT, 2);
  EXPECT_EQ(load.cdSubunits, (Subunits{1, 2}));  // the drive is selected once per store
  EXPECT_EQ(fake.console.text, "");
}

TEST_F(LoadSettingsTree, FileFoundAlongPathAndInLowerCase) {
  tree.writeFile("bin/pelkor.cfg", "POSERRORPROTECTION 5\n");
  fake.environment.values["PATH"] = tree.path("bin");
  EXPECT_TRUE(loadSettings(fake.host, settings, kSettingsFileName).opened);
  EXPECT_EQ(settings.POSERRORPROTECTION, 5);
}

TEST_F(LoadSettingsTree, NoFileAnywhereStillAppliesTheSwitches) {
  const std::string system(configured::kSystemSettingsDirectory);
  if (std::filesystem::exists(system)) GTEST_SKIP() << system << " exists on this host";
  fake.host.parameters = {"-CCM0", "CCM 5"};
  EXPECT_TRUE(loadSettings(fake.host, settings, kSettingsFileName).opened);
  EXPECT_EQ(settings.CCM, 0);
  EXPECT_EQ(fake.console.text, "");
}

TEST_F(LoadSettingsTree, UnreadableFileWritesCantOpenAndTheSwitchesStillApply) {
  std::string path = tree.writeFile("cwd/PELKOR.Cfg", "CCM 0\r\n");
  ::chmod(path.c_str(), 0);
  if (std::ifstream(path).is_open()) GTEST_SKIP() << "permission bits do not stop this user";
  fake.host.parameters = {"-MASTERVOLUME3"};
  EXPECT_FALSE(loadSettings(fake.host, settings, kSettingsFileName).opened);
  EXPECT_EQ(fake.console.text, "Can't open \"PELKOR.Cfg\": Permission denied\r\n");
  EXPECT_EQ(settings.CCM, 1);
  EXPECT_EQ(settings.MASTERVOLUME, 3);
}

// A FIFO of the settings file's name is no settings file: it is passed over
// at once (no reader waits for a writer), and the switches apply.
TEST_F(LoadSettingsTree, FifoOfTheNameIsPassedOverWithoutWaiting) {
  ASSERT_EQ(::mkfifo((tree.path("cwd") + "/PELKOR.Cfg").c_str(), 0644), 0);
  tree.writeFile("bin/PELKOR.Cfg", "CCM 0\r\n");
  fake.environment.values["PATH"] = tree.path("bin");
  fake.host.parameters = {"/CDSUBUNIT=1"};
  const SettingsLoad load = loadSettings(fake.host, settings, kSettingsFileName);
  EXPECT_TRUE(load.opened);
  EXPECT_EQ(settings.CCM, 0) << "the regular file along PATH is the settings file";
  EXPECT_EQ(load.cdSubunits, (Subunits{1}));
}

TEST(LoadSettingsFake, CantOpenNamesThePathAndTheReasonAndTheSwitchesStillApply) {
  MemoryFileSystem files;
  HostOver fake(files);
  fake.environment.values["PATH"] = "/usr/local/bin";
  files.add("/usr/local/bin/PELKOR.Cfg", "CCM 0\r\nCDSUBUNIT 2\r\n");
  files.files["/usr/local/bin/PELKOR.Cfg"].readable = false;
  fake.host.parameters = {"3", "-CCM3", "/CDSUBUNIT=1"};
  Settings settings;
  const SettingsLoad load = loadSettings(fake.host, settings, kSettingsFileName);
  EXPECT_FALSE(load.opened);
  EXPECT_EQ(fake.console.text, "Can't open \"/usr/local/bin/PELKOR.Cfg\": Permission denied\r\n");
  EXPECT_EQ(settings.CCM, 3);
  EXPECT_EQ(settings.CDSUBUNIT, 1);
  EXPECT_EQ(load.cdSubunits, (Subunits{1})) << "the drive of the switch, and only it";
}

// Every store is reported with the value kept, a repeated or refused one
// too, so that the caller selects the drive once per store, in order.
TEST(LoadSettingsFake, ReportsEveryCdSubunitStoredInOrder) {
  MemoryFileSystem files;
  HostOver fake(files);
  files.add("PELKOR.Cfg", "CDSUBUNIT 2\r\nCDSUBUNIT 2\r\nCCM 0\r\nCDSUBUNIT 300\r\nCDSUBUNIT\r\n");
  fake.host.parameters = {"CDSUBUNIT 5", "/CDSUBUNIT=1", "-CCM1", "-cdsubunit0"};
  Settings settings;
  const SettingsLoad load = loadSettings(fake.host, settings, kSettingsFileName);
  EXPECT_TRUE(load.opened);
  EXPECT_EQ(load.cdSubunits, (Subunits{2, 2, 255, 1, 0}));
  EXPECT_EQ(fake.console.text, "");
}

TEST(LoadSettingsFake, ReadErrorEndsTheFileAndTheSwitchesStillRun) {
  MemoryFileSystem files;
  HostOver fake(files);
  files.add("PELKOR.Cfg", "CCM 4\r\nPHASE 9\r\nMASTERVOLUME 2\r\n");
  files.files["PELKOR.Cfg"].readErrorAfterBytes = 14;  // inside the PHASE line
  fake.host.parameters = {"-POSERRORPROTECTION7"};
  Settings settings;
  EXPECT_TRUE(loadSettings(fake.host, settings, kSettingsFileName).opened);
  EXPECT_EQ(settings.CCM, 4);
  EXPECT_EQ(settings.PHASE, 9);  // "PHASE 9" was read whole before the error
  EXPECT_EQ(settings.MASTERVOLUME, 15);
  EXPECT_EQ(settings.POSERRORPROTECTION, 7);
  EXPECT_EQ(fake.console.text, "");
}

struct FileCase {
  const char* what;
  std::string content;
  int expectedCcm;
};

TEST(LoadSettingsFake, ReadsLinesWithEveryLineEndAndTheTextRules) {
  const std::string longLine = "CCM 2" + std::string(300, ' ') + "9";
  const std::vector<FileCase> cases = {
      {"empty file", "", 1},
      {"CR LF", "CCM 5\r\nCCM 6\r\n", 6},
      {"LF alone", "CCM 5\nCCM 6\n", 6},
      {"CR alone", "CCM 5\rCCM 6\r", 6},
      {"no end on the last line", "CCM 5\r\nCCM 6", 6},
      {"Ctrl-Z inside a line",
       "CCM 5\r\nCCM 6\x1A"
       "CCM 7\r\nCCM 8\r\n",
       6},
      {"Ctrl-Z after a line end",
       "CCM 5\r\n\x1A"
       "CCM 7\r\n",
       5},
      {"number beyond the 255th character", longLine + "\r\n", 2},
      {"a line after an overlong one", longLine + "\r\nCCM 4\r\n", 4},
      {"overlong line without a number in reach", "CCM 5\r\nCCM" + std::string(300, ' ') + "9\r\n",
       5},
      {"comment lines", "CCM 5\r\n;CCM 6\r\n:CCM 6\r\nREM CCM 6\r\n", 5},
  };
  for (const FileCase& c : cases) {
    MemoryFileSystem files;
    HostOver fake(files);
    files.add("PELKOR.Cfg", c.content);
    Settings settings;
    EXPECT_TRUE(loadSettings(fake.host, settings, kSettingsFileName).opened) << c.what;
    EXPECT_EQ(settings.CCM, c.expectedCcm) << c.what;
  }
}

}  // namespace
}  // namespace pelkor
