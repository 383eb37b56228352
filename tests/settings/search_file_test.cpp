#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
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

const std::string kSystemDirectory(configured::kSystemSettingsDirectory);

bool systemDirectoryAbsent() { return !std::filesystem::exists(kSystemDirectory); }

struct SearchPathCase {
  std::optional<std::string> path;
  std::string programPath;
  std::string expected;
};

TEST(BuildSearchPath, CurrentDirectoryThenPathThenProgramDirectory) {
  const std::vector<SearchPathCase> cases = {
      {"/usr/bin:/bin", "/opt/pelkor/bin/pelkor", ".:/usr/bin:/bin:/opt/pelkor/bin/"},
      {std::nullopt, "/x/pelkor", ".::/x/"},
      {"", "pelkor", ".::"},
      {"/p", "./pelkor", ".:/p:./"},
      {"/p", "/pelkor", ".:/p:/"},
  };
  for (const SearchPathCase& c : cases) {
    MemoryFileSystem files;
    HostOver fake(files);
    if (c.path) fake.environment.values["PATH"] = *c.path;
    fake.host.programPath = c.programPath;
    EXPECT_EQ(buildSearchPath(fake.host), c.expected) << c.programPath;
  }
}

TEST(BuildSearchPath, KeepsAListLongerThanASettingsLineWhole) {
  MemoryFileSystem files;
  HostOver fake(files);
  std::string longPath = "/" + std::string(300, 'd') + ":/usr/local/bin";
  fake.environment.values["PATH"] = longPath;
  fake.host.programPath = "/opt/pelkor";
  std::string list = buildSearchPath(fake.host);
  EXPECT_EQ(list, ".:" + longPath + ":/opt/");
}

// A usual PATH runs past 255 characters: the directories at its end and the
// program's own directory are searched all the same.
TEST(BuildSearchPath, FileAtTheEndOfALongPathIsFound) {
  MemoryFileSystem files;
  HostOver fake(files);
  std::string longPath;
  for (int i = 0; i < 40; ++i) longPath += "/usr/lib/dir" + std::to_string(i) + ":";
  ASSERT_GT(longPath.size(), 400u);
  fake.environment.values["PATH"] = longPath + "/home/u/bin";
  fake.host.programPath = "/opt/pelkor/pelkor";
  files.add("/home/u/bin/PELKOR.Cfg", "CCM 0\r\n");
  EXPECT_EQ(searchFile(fake.host, kSettingsFileName, buildSearchPath(fake.host)),
            "/home/u/bin/PELKOR.Cfg");
  files.files.clear();
  files.add("/opt/pelkor/PELKOR.Cfg", "CCM 0\r\n");
  EXPECT_EQ(searchFile(fake.host, kSettingsFileName, buildSearchPath(fake.host)),
            "/opt/pelkor/PELKOR.Cfg");
}

// A tree with a current directory, two PATH directories and the program's
// directory; HOME points into the tree so the user's own files stay out.
class SearchFileTree : public ::testing::Test {
 protected:
  SearchFileTree() : fake(files) {
    for (const char* dir : {"cwd", "a", "b", "prog", "home"}) tree.makeDirectory(dir);
    tree.enter("cwd");
    fake.environment.values["HOME"] = tree.path("home");
    fake.environment.values["PATH"] = tree.path("a") + ":" + tree.path("b");
    fake.host.programPath = tree.path("prog/pelkor");
  }

  std::string search(std::string_view name = kSettingsFileName) {
    return searchFile(fake.host, name, buildSearchPath(fake.host));
  }

  TempTree tree;
  PosixFileSystem files;
  HostOver fake;
};

TEST_F(SearchFileTree, CurrentDirectoryWinsOverEveryOtherPlace) {
  for (const char* dir : {"cwd", "a", "b", "prog"}) {
    tree.writeFile(std::string(dir) + "/PELKOR.Cfg", "");
  }
  EXPECT_EQ(search(), "PELKOR.Cfg");
}

TEST_F(SearchFileTree, PathEntriesInOrderThenProgramDirectory) {
  tree.writeFile("b/PELKOR.Cfg", "");
  tree.writeFile("prog/PELKOR.Cfg", "");
  EXPECT_EQ(search(), tree.path("b") + "/PELKOR.Cfg");

  tree.writeFile("a/PELKOR.Cfg", "");
  EXPECT_EQ(search(), tree.path("a") + "/PELKOR.Cfg");

  std::filesystem::remove(tree.path("a/PELKOR.Cfg"));
  std::filesystem::remove(tree.path("b/PELKOR.Cfg"));
  EXPECT_EQ(search(), tree.path("prog") + "/PELKOR.Cfg");
}

TEST_F(SearchFileTree, PathEntryWithTrailingSlashGetsNoSecondOne) {
  fake.environment.values["PATH"] = tree.path("a") + "/";
  tree.writeFile("a/PELKOR.Cfg", "");
  EXPECT_EQ(search(), tree.path("a") + "/PELKOR.Cfg");
}

TEST_F(SearchFileTree, DirectoriesNamedLikeTheFileArePassedOver) {
  tree.makeDirectory("cwd/PELKOR.Cfg");
  tree.makeDirectory("a/pelkor.cfg");
  tree.writeFile("b/Pelkor.CFG", "");
  EXPECT_EQ(search(), tree.path("b") + "/Pelkor.CFG");
}

TEST_F(SearchFileTree, NothingFoundGivesEmpty) {
  if (!systemDirectoryAbsent()) GTEST_SKIP() << kSystemDirectory << " exists on this host";
  tree.writeFile("a/PELKOR.Cfg.bak", "");
  tree.writeFile("a/xPELKOR.Cfg", "");
  EXPECT_EQ(search(), "");
}

TEST_F(SearchFileTree, NameWithADirectoryIsTakenAsItStands) {
  tree.writeFile("cwd/sub/my.cfg", "");
  EXPECT_EQ(search("sub/my.cfg"), "sub/my.cfg");
  EXPECT_EQ(search("sub/MY.cfg"), "");
}

struct LetterCaseCase {
  std::vector<std::string> files;
  std::string expected;  // the spelling found, empty for none
};

TEST_F(SearchFileTree, MatchesAnyLetterCasePreferringTheExactSpelling) {
  const std::vector<LetterCaseCase> cases = {
      {{"pelkor.cfg"}, "pelkor.cfg"},
      {{"PELKOR.CFG", "pelkor.cfg", "PELKOR.Cfg"}, "PELKOR.Cfg"},
      {{"pelkor.cfg", "PELKOR.CFG"}, "PELKOR.CFG"},  // sorted: upper case first
      {{"pelkor.cfgx", "pelkorXcfg"}, ""},
  };
  int round = 0;
  for (const LetterCaseCase& c : cases) {
    std::string dir = "case" + std::to_string(round++);
    tree.makeDirectory(dir);
    for (const std::string& name : c.files) tree.writeFile(dir + "/" + name, "");
    fake.environment.values["PATH"] = tree.path(dir);
    std::string want = c.expected.empty() ? "" : tree.path(dir) + "/" + c.expected;
    if (want.empty() && !systemDirectoryAbsent()) continue;
    EXPECT_EQ(search(), want) << "in " << dir;
  }
}

TEST_F(SearchFileTree, CurrentDirectoryMatchIsReturnedInItsOwnSpelling) {
  tree.writeFile("cwd/pelkor.CFG", "");
  EXPECT_EQ(search(), "pelkor.CFG");
}

TEST_F(SearchFileTree, ConfigHomeAfterEveryListedDirectory) {
  tree.writeFile("xdg/pelkor/PELKOR.Cfg", "");
  tree.writeFile("home/.config/pelkor/PELKOR.Cfg", "");
  fake.environment.values["XDG_CONFIG_HOME"] = tree.path("xdg");
  EXPECT_EQ(search(), tree.path("xdg") + "/pelkor/PELKOR.Cfg");

  tree.writeFile("prog/pelkor.cfg", "");
  EXPECT_EQ(search(), tree.path("prog") + "/pelkor.cfg");
}

TEST_F(SearchFileTree, HomeConfigWhenConfigHomeIsUnsetEmptyOrRelative) {
  tree.writeFile("home/.config/pelkor/pelkor.cfg", "");
  tree.writeFile("cwd/xdg/pelkor/PELKOR.Cfg", "");
  std::string want = tree.path("home") + "/.config/pelkor/pelkor.cfg";
  EXPECT_EQ(search(), want);
  fake.environment.values["XDG_CONFIG_HOME"] = "";
  EXPECT_EQ(search(), want);
  fake.environment.values["XDG_CONFIG_HOME"] = "xdg";  // relative: not a valid base
  EXPECT_EQ(search(), want);
}

TEST(SearchFileSystemDirectory, SystemSettingsDirectoryComesLast) {
  MemoryFileSystem files;
  HostOver fake(files);
  fake.environment.values["HOME"] = "/home/u";
  files.add(kSystemDirectory + "/PELKOR.Cfg", "");
  EXPECT_EQ(searchFile(fake.host, kSettingsFileName, ".:/bin:"), kSystemDirectory + "/PELKOR.Cfg");

  files.add("/home/u/.config/pelkor/PELKOR.CFG", "");
  EXPECT_EQ(searchFile(fake.host, kSettingsFileName, ".:/bin:"),
            "/home/u/.config/pelkor/PELKOR.CFG");

  files.add("/bin/PELKOR.Cfg", "");
  EXPECT_EQ(searchFile(fake.host, kSettingsFileName, ".:/bin:"), "/bin/PELKOR.Cfg");
}

TEST(SearchFileSystemDirectory, EmptyListEntriesNameNoDirectory) {
  MemoryFileSystem files;
  HostOver fake(files);
  files.add("/PELKOR.Cfg", "");  // the root must not stand in for an empty entry
  EXPECT_EQ(searchFile(fake.host, kSettingsFileName, ".::"), "");
  EXPECT_EQ(searchFile(fake.host, kSettingsFileName, ":::"), "");
  files.add("/d/PELKOR.Cfg", "");
  EXPECT_EQ(searchFile(fake.host, kSettingsFileName, "::/d::"), "/d/PELKOR.Cfg");
}

}  // namespace
}  // namespace pelkor
