#include "host/posix_file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace pelkor {
namespace {

namespace fs = std::filesystem;

class PosixFiles : public ::testing::Test {
 protected:
  PosixFiles() {
    std::string pattern = (fs::temp_directory_path() / "pelkor-fs-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root = pattern;
  }
  ~PosixFiles() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  std::string path(const std::string& name) const { return (root / name).string(); }

  void writeFile(const std::string& name, const std::string& content) const {
    std::ofstream(root / name, std::ios::binary) << content;
  }

  std::string readFile(const std::string& name) const {
    std::ifstream in(root / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::string readAll(InputFile& file) {
    std::string content;
    uint8_t buffer[3];  // small, so several reads are needed
    long n;
    while ((n = file.read(buffer, sizeof buffer)) > 0) content.append(buffer, buffer + n);
    EXPECT_EQ(n, 0);
    return content;
  }

  static bool runningAsRoot() { return ::geteuid() == 0; }

  fs::path root;
  PosixFileSystem files;
};

TEST_F(PosixFiles, RegularFilesOnly) {
  writeFile("file", "x");
  fs::create_directory(root / "dir");
  fs::create_symlink(root / "file", root / "link");
  EXPECT_TRUE(files.isRegularFile(path("file")));
  EXPECT_TRUE(files.isRegularFile(path("link")));  // a link to a file names that file
  EXPECT_FALSE(files.isRegularFile(path("dir")));
  EXPECT_FALSE(files.isRegularFile(path("missing")));
  EXPECT_FALSE(files.isRegularFile("/dev/null"));
}

TEST_F(PosixFiles, ListDirectoryIsSortedWithoutDotEntries) {
  for (const char* name : {"b", "B", "a.cfg", "A.CFG"}) writeFile(name, "");
  fs::create_directory(root / "sub");
  EXPECT_EQ(files.listDirectory(root.string()),
            (std::vector<std::string>{"A.CFG", "B", "a.cfg", "b", "sub"}));
  EXPECT_TRUE(files.listDirectory(path("missing")).empty());
  EXPECT_TRUE(files.listDirectory(path("b")).empty());
}

TEST_F(PosixFiles, OpenReadGivesTheBytesThenTheEnd) {
  writeFile("in", std::string("CCM 0\r\n\x1A\0z", 10));
  std::string reason;
  auto file = files.openRead(path("in"), reason);
  ASSERT_NE(file, nullptr) << reason;
  EXPECT_EQ(readAll(*file), std::string("CCM 0\r\n\x1A\0z", 10));
}

TEST_F(PosixFiles, OpenReadFailureCarriesTheReason) {
  std::string reason;
  EXPECT_EQ(files.openRead(path("missing"), reason), nullptr);
  EXPECT_EQ(reason, "No such file or directory");
}

// A FIFO without a writer would block a plain open for good; none of these
// is a settings file, and each is refused at once with a reason.
TEST_F(PosixFiles, OpenReadRefusesWhatIsNoRegularFileWithoutWaiting) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
  fs::create_symlink(path("fifo"), root / "link-to-fifo");
  fs::create_directory(root / "dir");
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {{path("fifo"), "Not a regular file"},
               {path("link-to-fifo"), "Not a regular file"},
               {"/dev/null", "Not a regular file"},
               {path("dir"), "Is a directory"}};
  for (const auto& c : cases) {
    std::string reason;
    EXPECT_EQ(files.openRead(c.path, reason), nullptr) << c.path;
    EXPECT_EQ(reason, c.reason) << c.path;
  }
  // A regular file opened this way still reads as usual: blocking again.
  writeFile("in", "CCM 0\r\n");
  std::string reason;
  auto file = files.openRead(path("in"), reason);
  ASSERT_NE(file, nullptr) << reason;
  EXPECT_EQ(readAll(*file), "CCM 0\r\n");
}

TEST_F(PosixFiles, OpenReadWithoutPermission) {
  if (runningAsRoot()) GTEST_SKIP() << "permission bits do not stop root";
  writeFile("secret", "x");
  ::chmod(path("secret").c_str(), 0);
  std::string reason;
  EXPECT_EQ(files.openRead(path("secret"), reason), nullptr);
  EXPECT_EQ(reason, "Permission denied");
  EXPECT_TRUE(files.isRegularFile(path("secret"))) << "existence does not need read access";
}

TEST_F(PosixFiles, CreateTruncatesAppendsAndPatchesInPlace) {
  writeFile("out.wav", "an older and longer content");
  std::string reason;
  auto out = files.createOrTruncate(path("out.wav"), reason);
  ASSERT_NE(out, nullptr) << reason;
  EXPECT_EQ(readFile("out.wav"), "") << "an existing file is truncated at once";

  const std::string header = "HDR-", body = "body", patch = "hd";
  EXPECT_EQ(out->write(reinterpret_cast<const uint8_t*>(header.data()), header.size(), reason),
            header.size());
  ASSERT_TRUE(out->writeAt(1, reinterpret_cast<const uint8_t*>(patch.data()), patch.size(), reason))
      << reason;
  // The patch must not move the append position.
  EXPECT_EQ(out->write(reinterpret_cast<const uint8_t*>(body.data()), body.size(), reason),
            body.size());
  EXPECT_TRUE(out->close(reason)) << reason;
  EXPECT_EQ(readFile("out.wav"), "Hhd-body");
}

TEST_F(PosixFiles, NewFileModeFollowsTheUmask) {
  mode_t previous = ::umask(022);
  std::string reason;
  auto out = files.createOrTruncate(path("new"), reason);
  ::umask(previous);
  ASSERT_NE(out, nullptr) << reason;
  EXPECT_TRUE(out->close(reason));
  struct stat info;
  ASSERT_EQ(::stat(path("new").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(PosixFiles, CreateFailureCarriesTheReason) {
  std::string reason;
  EXPECT_EQ(files.createOrTruncate(path("missing/out.wav"), reason), nullptr);
  EXPECT_EQ(reason, "No such file or directory");
}

// A rename that fails leaves the audio under its temporary name, and the
// user reads why.
TEST_F(PosixFiles, RenameAndRemoveFailuresCarryTheReason) {
  fs::create_directory(root / "dir");
  writeFile("file", "x");
  std::string reason;
  EXPECT_FALSE(files.renameReplacing(path("missing"), path("to"), reason));
  EXPECT_EQ(reason, "No such file or directory");
  reason.clear();
  EXPECT_FALSE(files.renameReplacing(path("file"), path("dir"), reason));
  EXPECT_EQ(reason, "Is a directory");
  EXPECT_EQ(readFile("file"), "x");
  reason.clear();
  EXPECT_FALSE(files.removeFile(path("missing"), reason));
  EXPECT_EQ(reason, "No such file or directory");
}

TEST_F(PosixFiles, FullDeviceReportsAShortWriteWithItsReason) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  std::string reason;
  auto out = files.createOrTruncate("/dev/full", reason);
  ASSERT_NE(out, nullptr) << reason;
  const std::vector<uint8_t> data(4096, 1);
  EXPECT_EQ(out->write(data.data(), data.size(), reason), 0u);
  EXPECT_EQ(reason, "No space left on device");
  reason.clear();
  EXPECT_FALSE(out->writeAt(0, data.data(), data.size(), reason));
  EXPECT_FALSE(reason.empty());
}

// A temporary is held by its writer while its stream is open; one that no
// writer holds (its writer died) is abandoned. Only the temporaries of that
// final name count, and only regular files.
TEST_F(PosixFiles, TemporariesNoWriterHoldsAreAbandoned) {
  PosixFileSystem files;
  std::string live, closed, why;
  std::unique_ptr<OutputStream> writing = files.createTemporaryBeside(path("t.wav"), live, why);
  ASSERT_NE(writing, nullptr) << why;
  std::unique_ptr<OutputStream> done = files.createTemporaryBeside(path("t.wav"), closed, why);
  ASSERT_NE(done, nullptr) << why;
  ASSERT_TRUE(done->close(why)) << why;
  writeFile(".t.wav.Dead01", "left by a writer that died");
  writeFile(".t.wav.Dead0", "not six letters");
  writeFile(".u.wav.Dead01", "another name's");
  writeFile("t.wav.Dead01", "not hidden");
  fs::create_directory(root / ".t.wav.Folder");
  fs::create_symlink(root / ".t.wav.Dead01", root / ".t.wav.Link01");

  std::vector<std::string> abandoned = files.abandonedTemporaries(path("t.wav"));
  std::sort(abandoned.begin(), abandoned.end());
  std::vector<std::string> expected = {closed, path(".t.wav.Dead01")};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(abandoned, expected);
  ASSERT_TRUE(writing->close(why)) << why;
  EXPECT_EQ(files.abandonedTemporaries(path("t.wav")).size(), 3u);  // its writer is done
}

// Released bytes give their room back and read as zeros; the file keeps its
// length and the bytes after the range.
TEST_F(PosixFiles, ReleasedBytesGiveTheirRoomBack) {
  std::string name, reason;
  std::unique_ptr<OutputStream> out = files.createScratchBeside(path("t.flac"), name, reason);
  ASSERT_NE(out, nullptr) << reason;
  const std::vector<uint8_t> data(1 << 20, 7);
  ASSERT_EQ(out->write(data.data(), data.size(), reason), data.size()) << reason;
  struct stat before {};
  ASSERT_EQ(::stat(name.c_str(), &before), 0);
  if (!out->release(0, data.size() - 100, reason)) GTEST_SKIP() << "no holes here: " << reason;
  struct stat after {};
  ASSERT_EQ(::stat(name.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_LT(after.st_blocks, before.st_blocks / 2);
  const std::string content = readFile(fs::path(name).filename().string());
  ASSERT_EQ(content.size(), data.size());
  EXPECT_EQ(content.substr(0, 4096), std::string(4096, '\0'));
  EXPECT_EQ(content.substr(content.size() - 100), std::string(100, '\7'));
  ASSERT_TRUE(out->close(reason)) << reason;
}

TEST_F(PosixFiles, UseAfterCloseFailsWithAReason) {
  std::string reason;
  auto out = files.createOrTruncate(path("closed"), reason);
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(out->close(reason));
  const uint8_t byte = 0;
  reason.clear();
  EXPECT_EQ(out->write(&byte, 1, reason), 0u);
  EXPECT_FALSE(reason.empty());
  reason.clear();
  EXPECT_FALSE(out->close(reason)) << "a second close must not close someone else's descriptor";
  EXPECT_FALSE(reason.empty());
}

}  // namespace
}  // namespace pelkor
