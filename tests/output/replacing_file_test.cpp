#include "output/replacing_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/posix_file_system.h"
#include "output_fixture.h"

namespace pelkor::testing {
namespace {

class ReplacingFileTest : public TempDir {
 protected:
  // Writes `content` to `name` through a ReplacingFile and finishes it.
  bool writeWhole(const std::string& name, const std::string& content) {
    ReplacingFile file(files_);
    if (!file.create(at(name))) return false;
    file.write(reinterpret_cast<const uint8_t*>(content.data()), content.size());
    return file.finish();
  }

  PosixFileSystem files_;
};

TEST_F(ReplacingFileTest, FinalNameAppearsOnlyAtFinish) {
  writeFile(dir_ / "track01.wav", "old audio");
  ReplacingFile file(files_);
  ASSERT_TRUE(file.create(at("track01.wav")));
  const std::string temporary = file.temporaryName();
  EXPECT_EQ(fs::path(temporary).parent_path(), dir_);
  EXPECT_TRUE(fs::path(temporary).filename().string().starts_with(".track01.wav."));
  const std::string fresh = "new audio, longer";
  file.write(reinterpret_cast<const uint8_t*>(fresh.data()), fresh.size());
  EXPECT_EQ(readFile(dir_ / "track01.wav"), "old audio");  // untouched until complete
  ASSERT_TRUE(file.finish()) << file.reason();
  EXPECT_EQ(readFile(dir_ / "track01.wav"), fresh);
  EXPECT_EQ(names(), std::vector<std::string>{"track01.wav"});  // no temporary left
}

TEST_F(ReplacingFileTest, SymlinkIsReplacedNotFollowed) {
  writeFile(dir_ / "elsewhere", "precious");
  fs::create_symlink(dir_ / "elsewhere", dir_ / "track01.wav");
  ASSERT_TRUE(writeWhole("track01.wav", "audio"));
  EXPECT_FALSE(fs::is_symlink(dir_ / "track01.wav"));
  EXPECT_EQ(readFile(dir_ / "track01.wav"), "audio");
  EXPECT_EQ(readFile(dir_ / "elsewhere"), "precious");
}

TEST_F(ReplacingFileTest, FifoIsReplacedLikeAFile) {
  ASSERT_EQ(::mkfifo(at("track01.wav").c_str(), 0666), 0);
  ASSERT_TRUE(writeWhole("track01.wav", "audio"));  // would block forever if opened
  EXPECT_TRUE(fs::is_regular_file(dir_ / "track01.wav"));
  EXPECT_EQ(readFile(dir_ / "track01.wav"), "audio");
}

TEST_F(ReplacingFileTest, NewFileGetsTheModeOfAnyNewFile) {
  const mode_t old = ::umask(027);
  const bool ok = writeWhole("track01.wav", "audio");
  ::umask(old);
  ASSERT_TRUE(ok);
  struct stat info;
  ASSERT_EQ(::stat(at("track01.wav").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(ReplacingFileTest, WhatCannotBeReplacedIsRefusedAtCreate) {
  fs::create_directory(dir_ / "track02.wav");
  ReplacingFile file(files_);
  EXPECT_FALSE(file.create(at("track02.wav")));
  EXPECT_TRUE(file.failed());
  EXPECT_EQ(file.reason(), "Is a directory");
  EXPECT_EQ(names(), std::vector<std::string>{"track02.wav"});

  if (::geteuid() != 0) {  // root may write any file
    writeFile(dir_ / "track03.wav", "protected");
    fs::permissions(dir_ / "track03.wav", fs::perms::owner_read);
    EXPECT_FALSE(file.create(at("track03.wav")));
    EXPECT_EQ(file.reason(), "Permission denied");
    EXPECT_EQ(readFile(dir_ / "track03.wav"), "protected");
  }
  EXPECT_FALSE(file.create(at("missing dir/track01.wav")));
  EXPECT_EQ(file.reason(), "No such file or directory");
}

TEST_F(ReplacingFileTest, FileNeverFinishedLeavesNothingBehind) {
  writeFile(dir_ / "track01.wav", "old audio");
  {
    ReplacingFile file(files_);
    ASSERT_TRUE(file.create(at("track01.wav")));
    file.write(reinterpret_cast<const uint8_t*>("x"), 1);
  }
  EXPECT_EQ(names(), std::vector<std::string>{"track01.wav"});
  EXPECT_EQ(readFile(dir_ / "track01.wav"), "old audio");
}

TEST_F(ReplacingFileTest, OverwriteNeverGrowsTheFile) {
  ReplacingFile file(files_);
  ASSERT_TRUE(file.create(at("track01.wav")));
  file.write(reinterpret_cast<const uint8_t*>("abcd"), 4);
  EXPECT_TRUE(file.overwrite(1, reinterpret_cast<const uint8_t*>("XY"), 2));
  EXPECT_FALSE(file.overwrite(3, reinterpret_cast<const uint8_t*>("XY"), 2));
  EXPECT_EQ(file.reason(), "overwrite beyond the end of the file");
  file.finish();
  EXPECT_EQ(readFile(dir_ / "track01.wav"), "aXYd");
}

// Two runs writing the same name at once: the file is one run's bytes,
// whole, never a mix.
TEST_F(ReplacingFileTest, ConcurrentWritersNeverInterleave) {
  constexpr int kWriters = 4;
  constexpr std::size_t kChunks = 64;
  constexpr std::size_t kChunkBytes = 4096;
  pid_t children[kWriters];
  for (int w = 0; w < kWriters; ++w) {
    children[w] = ::fork();
    ASSERT_GE(children[w], 0);
    if (children[w] == 0) {
      ReplacingFile file(files_);
      if (!file.create(at("track01.wav"))) ::_exit(1);
      const std::string chunk(kChunkBytes, static_cast<char>('A' + w));
      for (std::size_t i = 0; i < kChunks; ++i) {
        file.write(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
        if (i % 8 == 0) ::usleep(1000);
      }
      ::_exit(file.finish() ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string content = readFile(dir_ / "track01.wav");
  ASSERT_EQ(content.size(), kChunks * kChunkBytes);
  EXPECT_EQ(content.find_first_not_of(content[0]), std::string::npos);
  EXPECT_EQ(names(), std::vector<std::string>{"track01.wav"});
}

// A full disk (the file size limit, as a full file system would refuse):
// the bytes accepted stay and the file still gets its final name.
TEST_F(ReplacingFileTest, WriteFailureKeepsWhatWasWrittenUnderTheFinalName) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {
      1000, 1000
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ReplacingFile file(files_);
    if (!file.create(at("track01.wav"))) ::_exit(10);
    const std::string chunk(600, 'a');
    file.write(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
    const bool second = file.write(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
    const bool third = file.write(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
    const bool finished = file.finish();
    if (second || third || finished) ::_exit(11);
    if (file.reason() != "File too large") ::_exit(12);
    ::_exit(file.bytesWritten() == 1000 ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile(dir_ / "track01.wav"), std::string(1000, 'a'));
  EXPECT_EQ(names(), std::vector<std::string>{"track01.wav"});
}

// After a failed write, what already stands under the final name is kept:
// a partial file never replaces it, and stays under its temporary name (or,
// for a text that is not whole, goes).
TEST(ReplacingFilePartial, AFailedFileNeverReplacesOneThatIsThere) {
  struct Case {
    const char* what;
    bool oldFile;
    ReplacingFile::Partial partial;
    const char* finalContent;  // null: no file of the final name
    bool keptAside;
  };
  const Case cases[] = {
      {"audio, nothing there", false, ReplacingFile::Partial::keepWhenFree, "abcd", false},
      {"audio over an old file", true, ReplacingFile::Partial::keepWhenFree, "old", true},
      {"text, nothing there", false, ReplacingFile::Partial::discard, nullptr, false},
      {"text over an old file", true, ReplacingFile::Partial::discard, "old", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem files;
    if (c.oldFile) files.add("track01.wav", "old");
    files.capacityBytes = files.usedBytes() + 4;
    ReplacingFile file(files);
    ASSERT_TRUE(file.create("track01.wav"));
    EXPECT_FALSE(file.write(reinterpret_cast<const uint8_t*>("abcdef"), 6));
    EXPECT_FALSE(file.finish(c.partial));
    EXPECT_EQ(file.reason(), "No space left on device");
    if (c.finalContent != nullptr) {
      const std::vector<uint8_t> bytes = files.bytes("track01.wav");
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.finalContent);
    } else {
      EXPECT_FALSE(files.exists("track01.wav"));
    }
    EXPECT_EQ(!file.temporaryName().empty(), c.keptAside);
    if (c.keptAside) {
      const std::vector<uint8_t> kept = files.bytes(file.temporaryName());
      EXPECT_EQ(std::string(kept.begin(), kept.end()), "abcd");
    }
    EXPECT_EQ(files.files.size(),
              (c.oldFile || c.finalContent != nullptr ? 1u : 0u) + (c.keptAside ? 1u : 0u));
  }
}

}  // namespace
}  // namespace pelkor::testing

namespace pelkor::testing {
namespace {

// A digest that is the bytes themselves, so a test sees what it was given.
class BytesDigest : public ContentDigest {
 public:
  explicit BytesDigest(int& finishes) : finishes_(finishes) {}
  void add(std::span<const std::span<const uint8_t>> pieces) override {
    for (std::span<const uint8_t> piece : pieces) seen_.append(piece.begin(), piece.end());
  }
  // Lent bytes are taken at once; the count of those not yet settled is
  // seen by the test.
  void lend(std::span<const std::span<const uint8_t>> pieces) override {
    add(pieces);
    ++unsettled;
  }
  void settle() override { --unsettled; }
  std::string finish() override {
    ++finishes_;
    return seen_;
  }

  int unsettled = 0;

 private:
  int& finishes_;
  std::string seen_;
};

std::span<const uint8_t> bytesOf(const char* text) {
  return {reinterpret_cast<const uint8_t*>(text), std::strlen(text)};
}

// The digest of a finished file is of the bytes it holds: what was appended,
// written or gathered. Bytes changed in place, a cut, a failed write or bytes
// written before the digest was asked for leave it empty, so that the file
// is read again for it; it is waited for however the file ends.
TEST(ReplacingFileDigest, IsOfTheFilesBytesOrNone) {
  enum class Then {
    nothing,
    overwrite,
    truncate,
    fillTheDisk,
    fillTheDiskGathering,
    writeFirst,
    neverFinish
  };
  struct Case {
    const char* what;
    Then then;
    bool digested;
  };
  const Case cases[] = {
      {"appended only", Then::nothing, true},
      {"a header made true", Then::overwrite, false},
      {"a record cut off", Then::truncate, false},
      {"the disk full", Then::fillTheDisk, false},
      {"the disk full in a gathered write", Then::fillTheDiskGathering, false},
      {"bytes before the digest", Then::writeFirst, false},
      {"never finished", Then::neverFinish, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem files;
    int finishes = 0;
    {
      ReplacingFile file(files);
      ASSERT_TRUE(file.create("track01.wav"));
      if (c.then == Then::writeFirst) file.write(bytesOf("RIFF").data(), 4);
      auto owned = std::make_unique<BytesDigest>(finishes);
      const BytesDigest& digest = *owned;
      file.digestWith(std::move(owned));
      file.write(bytesOf("head").data(), 4);
      if (c.then == Then::fillTheDiskGathering) files.capacityBytes = files.usedBytes() + 3;
      const std::span<const uint8_t> pieces[] = {bytesOf("ab"), bytesOf(""), bytesOf("cde")};
      file.writeGather(pieces);
      // What was lent is settled before the gathered write returns, written
      // whole or not: the caller may reuse the bytes at once.
      EXPECT_EQ(digest.unsettled, 0);
      if (c.then == Then::overwrite) file.overwrite(0, bytesOf("HE").data(), 2);
      if (c.then == Then::truncate) file.truncate(6);
      if (c.then == Then::fillTheDisk) {
        files.capacityBytes = files.usedBytes() + 1;
        file.write(bytesOf("fg").data(), 2);
      }
      if (c.then == Then::neverFinish) continue;
      file.finish();
      const std::vector<uint8_t> held = files.bytes("track01.wav");
      if (c.digested) {
        EXPECT_EQ(file.contentDigest(), std::string(held.begin(), held.end()));
        EXPECT_EQ(file.contentDigest(), "headabcde");
      } else {
        EXPECT_EQ(file.contentDigest(), "");
      }
    }
    EXPECT_LE(finishes, 1);
  }
}

}  // namespace
}  // namespace pelkor::testing
