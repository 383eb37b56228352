#include "output/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "host/posix_file_system.h"
#include "support/fake_host.h"

namespace pelkor {
namespace {

std::string asText(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::vector<uint8_t> pattern(std::size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

TEST(OutputFile, CreateTruncatesAnExistingFile) {
  MemoryFileSystem disk;
  disk.add("track01.wav", asText(pattern(5000)));
  OutputFile file(disk);
  file.create("track01.wav");
  EXPECT_FALSE(file.failed());
  EXPECT_TRUE(file.isOpen());
  EXPECT_TRUE(disk.bytes("track01.wav").empty());  // old contents gone before any write
  const auto audio = pattern(300, 9);
  file.write(audio.data(), 300);
  file.close();
  EXPECT_EQ(disk.bytes("track01.wav"), audio);
  EXPECT_EQ(file.bytesWritten(), 300u);
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(disk.openStreams, 0);
}

TEST(OutputFile, RefusedCreateFailsWithTheSystemsReasonAndWritesNothing) {
  MemoryFileSystem disk;
  disk.refused["track01.wav"] = "Permission denied";
  OutputFile file(disk);
  file.create("track01.wav");
  EXPECT_TRUE(file.failed());
  EXPECT_EQ(file.reason(), "Permission denied");
  EXPECT_FALSE(file.isOpen());
  const auto audio = pattern(100);
  file.write(audio.data(), 100);
  file.overwrite(0, audio.data(), 4);
  file.close();
  EXPECT_TRUE(file.failed());
  EXPECT_EQ(file.reason(), "Permission denied");
  EXPECT_EQ(file.bytesWritten(), 0u);
  EXPECT_EQ(disk.files.count("track01.wav"), 0u);
}

// The disk fills in the middle of a chunk: what fitted stays, the flag sticks,
// later writes do nothing even once room appears again.
TEST(OutputFile, FullDiskKeepsTheAcceptedBytesAndStopsWriting) {
  MemoryFileSystem disk;
  disk.capacityBytes = 44 + 32768 + 1000;
  OutputFile file(disk);
  file.create("track02.wav");
  const auto header = pattern(44, 3);
  const auto chunk = pattern(32768, 5);
  file.write(header.data(), 44);
  file.write(chunk.data(), 32768);
  EXPECT_FALSE(file.failed());
  file.write(chunk.data(), 32768);  // only 1000 of these fit
  EXPECT_TRUE(file.failed());
  EXPECT_EQ(file.reason(), "No space left on device");
  EXPECT_EQ(file.bytesWritten(), 44u + 32768u + 1000u);

  disk.capacityBytes = SIZE_MAX;
  file.write(chunk.data(), 32768);
  EXPECT_EQ(file.bytesWritten(), 44u + 32768u + 1000u);

  // The size fields can still be put right after the failure.
  const uint8_t size[4] = {0xAA, 0xBB, 0xCC, 0xDD};
  file.overwrite(40, size, 4);
  file.close();
  const auto& bytes = disk.bytes("track02.wav");
  ASSERT_EQ(bytes.size(), 44u + 32768u + 1000u);
  EXPECT_TRUE(std::equal(header.begin(), header.begin() + 40, bytes.begin()));
  EXPECT_EQ(bytes[40], 0xAA);
  EXPECT_EQ(bytes[43], 0xDD);
  EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), bytes.begin() + 44));
  EXPECT_TRUE(std::equal(chunk.begin(), chunk.begin() + 1000, bytes.begin() + 44 + 32768));
  EXPECT_EQ(file.reason(), "No space left on device");  // the first failure's reason stays
}

TEST(OutputFile, OverwriteReplacesWrittenBytesWithoutMovingTheEnd) {
  MemoryFileSystem disk;
  OutputFile file(disk);
  file.create("t.wav");
  const auto a = pattern(10, 1);
  file.write(a.data(), 10);
  const uint8_t patch[3] = {0xEE, 0xEE, 0xEE};
  file.overwrite(2, patch, 3);
  const auto b = pattern(5, 100);
  file.write(b.data(), 5);
  EXPECT_FALSE(file.failed());
  std::vector<uint8_t> want = a;
  std::fill(want.begin() + 2, want.begin() + 5, 0xEE);
  want.insert(want.end(), b.begin(), b.end());
  EXPECT_EQ(disk.bytes("t.wav"), want);

  // Beyond what is written would grow the file: refused, and the flag is set.
  file.overwrite(14, patch, 3);
  EXPECT_TRUE(file.failed());
  EXPECT_EQ(disk.bytes("t.wav"), want);
}

TEST(OutputFile, FailingCloseIsReported) {
  MemoryFileSystem disk;
  disk.failClose = true;
  OutputFile file(disk);
  file.create("t.wav");
  const auto a = pattern(10);
  file.write(a.data(), 10);
  file.close();
  EXPECT_TRUE(file.failed());
  EXPECT_EQ(file.reason(), "Input/output error");
  EXPECT_FALSE(file.isOpen());
}

TEST(OutputFile, DestructorClosesAFileLeftOpen) {
  MemoryFileSystem disk;
  {
    OutputFile file(disk);
    file.create("t.wav");
    EXPECT_EQ(disk.openStreams, 1);
  }
  EXPECT_EQ(disk.openStreams, 0);
}

// The same behaviour on the host's own files.
class OutputFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/pelkor-output-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(dir_, ignored);
  }
  static std::vector<uint8_t> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::string dir_;
  PosixFileSystem files_;
};

TEST_F(OutputFileOnDisk, ReplacesAnOlderFileAndOverwritesInPlace) {
  const std::string path = dir_ + "/track01.wav";
  {
    std::ofstream old(path, std::ios::binary);
    old << std::string(100000, 'x');
  }
  OutputFile file(files_);
  file.create(path);
  ASSERT_FALSE(file.failed()) << file.reason();
  const auto a = pattern(32768);
  file.write(a.data(), 32768);
  const uint8_t patch[4] = {1, 2, 3, 4};
  file.overwrite(4, patch, 4);
  file.close();
  EXPECT_FALSE(file.failed()) << file.reason();
  std::vector<uint8_t> want = a;
  std::copy(patch, patch + 4, want.begin() + 4);
  EXPECT_EQ(slurp(path), want);
}

TEST_F(OutputFileOnDisk, ReadOnlyFileIsLeftAloneWithTheSystemsReason) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  const std::string path = dir_ + "/track01.wav";
  {
    std::ofstream old(path, std::ios::binary);
    old << "old";
  }
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  OutputFile file(files_);
  file.create(path);
  EXPECT_TRUE(file.failed());
  EXPECT_NE(file.reason().find("ermission"), std::string::npos) << file.reason();
  file.close();
  const auto kept = slurp(path);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "old");
}

// Refused for everyone, root included.
TEST_F(OutputFileOnDisk, DirectoryOfThatNameIsRefused) {
  const std::string path = dir_ + "/track01.wav";
  ASSERT_TRUE(std::filesystem::create_directory(path));
  OutputFile file(files_);
  file.create(path);
  EXPECT_TRUE(file.failed());
  EXPECT_FALSE(file.reason().empty());
  EXPECT_FALSE(file.isOpen());
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST_F(OutputFileOnDisk, DevFullFailsTheFirstWrite) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  OutputFile file(files_);
  file.create("/dev/full");
  ASSERT_FALSE(file.failed()) << file.reason();
  const auto a = pattern(44);
  file.write(a.data(), 44);
  EXPECT_TRUE(file.failed());
  EXPECT_FALSE(file.reason().empty());
  EXPECT_EQ(file.bytesWritten(), 0u);
  file.close();
}

}  // namespace
}  // namespace pelkor
