#include "recorder/recording_output.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "cd/sizes.h"
#include "recorder/rip_checks.h"
#include "support/fake_host.h"
#include "verify/checksums.h"

namespace pelkor {
namespace {

// Audio hidden in the first 10 sectors, track 1 from sector 10, track 2 from
// sector 30 to the lead-out at 50.
DiscLayout smallDisc() {
  DiscLayout disc;
  disc.firstTrack = 1;
  disc.lastTrack = 2;
  disc.tracks.resize(2);
  disc.tracks[0].number = 1;
  disc.tracks[0].startLba = 10;
  disc.tracks[1].number = 2;
  disc.tracks[1].startLba = 30;
  disc.leadOutLba = 50;
  return disc;
}

std::vector<uint8_t> someAudio(std::size_t bytes) {
  std::vector<uint8_t> audio(bytes);
  uint32_t state = 7;
  for (uint8_t& byte : audio) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(state >> 24);
  }
  return audio;
}

// As the copy loop records: the checksums see each chunk before the files do.
void record(RipChecks& checks, RecordingOutput& output, std::size_t bytes) {
  const std::vector<uint8_t> audio = someAudio(bytes);
  for (std::size_t at = 0; at < audio.size(); at += 5000) {
    const auto chunk =
        std::span<const uint8_t>(audio).subspan(at, std::min<std::size_t>(5000, audio.size() - at));
    checks.add(chunk);
    output.write(chunk);
  }
}

bool hasTag(const MemoryFileSystem& files, const std::string& name, const std::string& tag) {
  const std::string& content = files.files.at(name).content;
  return content.find(tag) != std::string::npos;
}

std::string crcTag(const RipChecks& checks, uint8_t track) {
  return "CRC32=" + checksumText(checks.checksumsOf(track)->crc32());
}

// A split rip stopped inside track 2: every file is named for its track and
// known with its place in the stream; a track's file that holds it whole
// carries its checksums, the hidden audio and the cut track none.
TEST(RecordingOutput, SplitFilesAreKeptAsWrittenAndTakeTheirChecksumsWhenFinished) {
  const DiscLayout disc = smallDisc();
  const RipPlan plan = planRip(disc, 1, 50 * kSectorBytes, 10);
  ASSERT_TRUE(plan.hiddenTrack);
  RunOptions options;
  options.split = true;
  options.flacLevel = 0;
  MemoryFileSystem files;
  RipChecks checks(plan);
  RecordingOutput output(files, options, plan, nullptr, 1, 50 * kSectorBytes, &checks);
  ASSERT_TRUE(output.create());
  record(checks, output, 40 * kSectorBytes);
  ASSERT_TRUE(output.finish()) << output.reason();

  std::vector<std::pair<std::string, uint64_t>> written;
  for (const WrittenFile& file : output.writtenFiles())
    written.emplace_back(file.name, file.startByte);
  EXPECT_EQ(written,
            (std::vector<std::pair<std::string, uint64_t>>{{"track00.flac", 0},
                                                           {"track01.flac", 10 * kSectorBytes},
                                                           {"track02.flac", 30 * kSectorBytes}}));
  EXPECT_EQ(output.names().cueSheet(), "track00.cue");
  EXPECT_EQ(files.files.size(), 3u);

  EXPECT_TRUE(hasTag(files, "track01.flac", crcTag(checks, 1)));
  EXPECT_TRUE(hasTag(files, "track01.flac",
                     "ACCURATERIPV2=" + checksumText(checks.checksumsOf(1)->arV2())));
  EXPECT_FALSE(hasTag(files, "track00.flac", "CRC32="));
  EXPECT_FALSE(hasTag(files, "track02.flac", "CRC32="));
}

// One file for the range: it carries the checksums of the one track it
// holds, none for several tracks, and none when nothing asks for them.
TEST(RecordingOutput, OneFileCarriesTheChecksumsOfItsOneTrack) {
  const DiscLayout disc = smallDisc();
  const struct {
    uint8_t firstTrack;
    int sectors;
    bool withChecks;
    const char* file;
    bool tagged;
  } cases[] = {
      {2, 20, true, "track02.flac", true},
      {1, 40, true, "track01.flac", false},
      {2, 20, false, "track02.flac", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + std::string(c.withChecks ? " with checks" : " without"));
    const uint64_t bytes = uint64_t(c.sectors) * kSectorBytes;
    const RipPlan plan = planRip(disc, c.firstTrack, bytes, 0);
    RunOptions options;
    options.flacLevel = 0;
    MemoryFileSystem files;
    RipChecks checks(plan);
    RecordingOutput output(files, options, plan, nullptr, c.firstTrack, static_cast<int32_t>(bytes),
                           c.withChecks ? &checks : nullptr);
    ASSERT_TRUE(output.create());
    record(checks, output, bytes);
    ASSERT_TRUE(output.finish()) << output.reason();
    ASSERT_EQ(output.writtenFiles().size(), 1u);
    EXPECT_EQ(output.writtenFiles()[0].name, c.file);
    EXPECT_EQ(hasTag(files, c.file, crcTag(checks, c.firstTrack)), c.tagged);
  }
}

// The files in memory for a recording whose encoders run on threads: one
// lock over every call. Scratch files take names of their own, so a failure
// set up for a final name strikes the encoder's file only: its create
// refused (MemoryFileSystem::refused), or its writes stopped after so many
// bytes.
class SharedMemoryFiles : public FileSystem {
 public:
  bool isRegularFile(const std::string& path) const override {
    std::lock_guard lock(mutex_);
    return files.isRegularFile(path);
  }
  std::vector<std::string> listDirectory(const std::string& directory) const override {
    std::lock_guard lock(mutex_);
    return files.listDirectory(directory);
  }
  std::unique_ptr<InputFile> openRead(const std::string& path, std::string& reason) override {
    std::lock_guard lock(mutex_);
    std::unique_ptr<InputFile> in = files.openRead(path, reason);
    return in ? std::make_unique<Reader>(mutex_, std::move(in)) : nullptr;
  }
  std::unique_ptr<OutputStream> createTemporaryBeside(const std::string& finalName,
                                                      std::string& temporaryName,
                                                      std::string& reason) override {
    std::lock_guard lock(mutex_);
    std::unique_ptr<OutputStream> out =
        files.createTemporaryBeside(finalName, temporaryName, reason);
    if (!out) return nullptr;
    auto limit = writeLimits.find(finalName);
    return std::make_unique<Writer>(mutex_, std::move(out),
                                    limit == writeLimits.end() ? SIZE_MAX : limit->second);
  }
  std::unique_ptr<OutputStream> createScratchBeside(const std::string& finalName,
                                                    std::string& scratchName,
                                                    std::string& reason) override {
    std::lock_guard lock(mutex_);
    if (refuseScratch) {
      reason = "Too many open files";
      return nullptr;
    }
    ++scratchFiles;
    std::unique_ptr<OutputStream> out =
        files.createTemporaryBeside(finalName + ".scratch", scratchName, reason);
    if (out && finalName == unreadableScratchOf)
      files.files[scratchName].readErrorAfterBytes = 5000;
    return out ? std::make_unique<Writer>(mutex_, std::move(out), scratchLimit) : nullptr;
  }
  bool renameReplacing(const std::string& from, const std::string& to,
                       std::string& reason) override {
    std::lock_guard lock(mutex_);
    return files.renameReplacing(from, to, reason);
  }
  bool renameIfFree(const std::string& from, const std::string& to, std::string& reason) override {
    std::lock_guard lock(mutex_);
    return files.renameIfFree(from, to, reason);
  }
  bool removeFile(const std::string& path, std::string& reason) override {
    std::lock_guard lock(mutex_);
    return files.removeFile(path, reason);
  }
  bool makeDirectory(const std::string& path, std::string& reason) override {
    std::lock_guard lock(mutex_);
    return files.makeDirectory(path, reason);
  }

  MemoryFileSystem files;
  std::map<std::string, std::size_t> writeLimits;  // final name -> bytes its file takes
  std::size_t scratchLimit = SIZE_MAX;             // bytes each scratch file takes
  bool refuseScratch = false;                      // no scratch file can be made
  std::string unreadableScratchOf;  // a final name whose scratch file fails to read back
  int scratchFiles = 0;

 private:
  class Reader : public InputFile {
   public:
    Reader(std::mutex& mutex, std::unique_ptr<InputFile> in) : mutex_(mutex), in_(std::move(in)) {}
    long read(uint8_t* buffer, std::size_t bytes) override {
      std::lock_guard lock(mutex_);
      return in_->read(buffer, bytes);
    }

   private:
    std::mutex& mutex_;
    std::unique_ptr<InputFile> in_;
  };
  class Writer : public OutputStream {
   public:
    Writer(std::mutex& mutex, std::unique_ptr<OutputStream> out, std::size_t limit)
        : mutex_(mutex), out_(std::move(out)), left_(limit) {}
    ~Writer() override {
      std::lock_guard lock(mutex_);
      out_.reset();
    }
    std::size_t write(const uint8_t* data, std::size_t bytes, std::string& reason) override {
      std::lock_guard lock(mutex_);
      const std::size_t now = std::min(bytes, left_);
      const std::size_t written = out_->write(data, now, reason);
      left_ -= written;
      if (written < bytes && reason.empty()) reason = "No space left on device";
      return written;
    }
    bool writeAt(uint64_t offset, const uint8_t* data, std::size_t bytes,
                 std::string& reason) override {
      std::lock_guard lock(mutex_);
      return out_->writeAt(offset, data, bytes, reason);
    }
    bool truncate(uint64_t bytes, std::string& reason) override {
      std::lock_guard lock(mutex_);
      return out_->truncate(bytes, reason);
    }
    bool release(uint64_t offset, uint64_t bytes, std::string& reason) override {
      std::lock_guard lock(mutex_);
      return out_->release(offset, bytes, reason);
    }
    bool close(std::string& reason) override {
      std::lock_guard lock(mutex_);
      return out_->close(reason);
    }

   private:
    std::mutex& mutex_;
    std::unique_ptr<OutputStream> out_;
    std::size_t left_;
  };

  mutable std::mutex mutex_;
};

struct SplitFlacRip {
  bool finished = false;
  std::vector<std::pair<std::string, uint64_t>> written;
  std::map<std::string, std::string> contents;  // every file left, by name
  std::string failedName, reason, keptAs;
  uint64_t failedAt = 0;
};

// A split FLAC rip of the small disc, 40 of its 50 sectors, with `encoders`;
// the tracks wait in scratch files or go to the encoders as they come.
SplitFlacRip ripSplitFlac(SharedMemoryFiles& files, unsigned encoders, bool scratchFiles = true) {
  const DiscLayout disc = smallDisc();
  const RipPlan plan = planRip(disc, 1, 50 * kSectorBytes, 10);
  RunOptions options;
  options.split = true;
  options.flacLevel = 5;
  options.encoders = encoders;
  options.scratchFiles = scratchFiles;
  RipChecks checks(plan);
  SplitFlacRip rip;
  {
    RecordingOutput output(files, options, plan, nullptr, 1, 50 * kSectorBytes, &checks);
    EXPECT_TRUE(output.create());
    record(checks, output, 40 * kSectorBytes);
    rip.finished = output.finish();
    for (const WrittenFile& file : output.writtenFiles())
      rip.written.emplace_back(file.name, file.startByte);
    if (output.failed()) {
      rip.failedName = output.failedName();
      rip.reason = output.reason();
      rip.keptAs = output.keptAs();
      rip.failedAt = output.failedAt();
    }
  }
  for (const auto& [name, file] : files.files.files) rip.contents[name] = file.content;
  return rip;
}

// Encoders on threads write the files one encoder writes, byte for byte,
// under the same names, and leave no scratch file; so does a file whose
// scratch file cannot be made or fills up, encoded as its audio comes.
TEST(RecordingOutput, SplitFlacFilesAreTheSameWithEveryNumberOfEncoders) {
  SharedMemoryFiles one;
  const SplitFlacRip alone = ripSplitFlac(one, 1);
  ASSERT_TRUE(alone.finished);
  EXPECT_EQ(one.scratchFiles, 0);
  ASSERT_EQ(alone.contents.size(), 3u);
  const struct {
    const char* what;
    unsigned encoders;
    bool scratchFiles;
    std::size_t scratchLimit;
    bool refuseScratch;
    int scratchMade;
  } cases[] = {
      {"one a processor", 0, true, SIZE_MAX, false, 3},
      {"two", 2, true, SIZE_MAX, false, 3},
      {"three", 3, true, SIZE_MAX, false, 3},
      {"eight", 8, true, SIZE_MAX, false, 3},
      {"without scratch files", 0, false, SIZE_MAX, false, 0},
      {"scratch files that fill up", 4, true, 30000, false, 3},
      {"no scratch file to be had", 4, true, SIZE_MAX, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SharedMemoryFiles files;
    files.scratchLimit = c.scratchLimit;
    files.refuseScratch = c.refuseScratch;
    const SplitFlacRip rip = ripSplitFlac(files, c.encoders, c.scratchFiles);
    EXPECT_TRUE(rip.finished) << rip.reason;
    EXPECT_EQ(files.scratchFiles, c.scratchMade);
    EXPECT_EQ(rip.written, alone.written);
    EXPECT_TRUE(rip.contents == alone.contents) << "the files differ";
  }
}

// A file that fails in its encoder's thread (from a scratch file, or behind
// a queue) is reported as a failed write of that file, at the byte it failed
// at; when several fail, the first in the stream. The file keeps what reached it whole; no scratch
// file stays.
TEST(RecordingOutput, AFileThatFailsInItsEncoderIsReportedByName) {
  const uint64_t track1 = 10 * kSectorBytes, track2 = 30 * kSectorBytes;
  const struct {
    const char* what;
    std::map<std::string, std::string> refused;
    std::map<std::string, std::size_t> limits;
    const char* failedName;
    const char* reason;
    uint64_t failedFrom, failedTo;  // where the failure is counted
  } cases[] = {
      {"refused",
       {{"track01.flac", "Permission denied"}},
       {},
       "track01.flac",
       "Permission denied",
       track1,
       track1},
      {"full",
       {},
       {{"track01.flac", 20000}},
       "track01.flac",
       "No space left on device",
       track1,
       track2 - 1},
      {"two full",
       {},
       {{"track02.flac", 9000}, {"track00.flac", 9000}},
       "track00.flac",
       "No space left on device",
       0,
       track1 - 1},
  };
  for (const auto& c : cases) {
    for (bool scratchFiles : {true, false}) {
      SCOPED_TRACE(c.what + std::string(scratchFiles ? " with" : " without") + " scratch");
      SharedMemoryFiles files;
      files.files.refused = c.refused;
      files.writeLimits = c.limits;
      const SplitFlacRip rip = ripSplitFlac(files, 4, scratchFiles);
      EXPECT_FALSE(rip.finished);
      EXPECT_EQ(rip.failedName, c.failedName);
      EXPECT_EQ(rip.reason, c.reason);
      EXPECT_EQ(rip.keptAs, "");
      EXPECT_GE(rip.failedAt, c.failedFrom);
      EXPECT_LE(rip.failedAt, c.failedTo);
      for (const auto& [name, content] : rip.contents) {
        EXPECT_EQ(name.find("scratch"), std::string::npos) << name;
      }
      if (!c.limits.empty()) {
        // What the file holds is a FLAC stream's start, not the limit's cut.
        const std::string& kept = rip.contents.at(c.failedName);
        EXPECT_EQ(kept.substr(0, 4), "fLaC");
        EXPECT_LE(kept.size(), c.limits.at(c.failedName));
      }
    }
  }
}

// A scratch file that does not read back whole: the track's file is not
// made, so the file of an earlier rip under its name stays; the failure
// names the file, and the other tracks' files are made.
TEST(RecordingOutput, AScratchFileThatDoesNotReadBackLeavesTheFileThere) {
  SharedMemoryFiles files;
  files.files.add("track01.flac", "an earlier rip");
  files.unreadableScratchOf = "track01.flac";
  const SplitFlacRip rip = ripSplitFlac(files, 4);
  EXPECT_FALSE(rip.finished);
  EXPECT_EQ(rip.failedName, "track01.flac");
  EXPECT_EQ(rip.reason, "the audio waiting for its encoder cannot be read back");
  EXPECT_EQ(rip.contents.at("track01.flac"), "an earlier rip");
  EXPECT_EQ(rip.contents.at("track00.flac").substr(0, 4), "fLaC");
  EXPECT_EQ(rip.contents.at("track02.flac").substr(0, 4), "fLaC");
  EXPECT_EQ(rip.contents.size(), 3u) << "a scratch or temporary file stays";
}

// A full disk over an earlier rip: whatever the number of encoders, the
// partial recording keeps the frames that fit under its temporary name, and
// the failure names it. A scratch file that filled the disk gives its room
// back to the FLAC file it is encoded into. Where not even the metadata fits,
// nothing stands of the file, and it is not taken for the earlier rip's.
TEST(RecordingOutput, APartialOnAFullDiskIsKeptAsideWithEveryNumberOfEncoders) {
  const DiscLayout disc = smallDisc();
  const RipPlan plan = planRip(disc, 1, 40 * kSectorBytes, 0);  // tracks 1 and 2
  for (const std::size_t room : {30000u, 2000u}) {              // a frame and the metadata; neither
    for (unsigned encoders : {1u, 4u, 16u}) {
      SCOPED_TRACE(std::to_string(room) + " bytes free, encoders " + std::to_string(encoders));
      SharedMemoryFiles files;
      files.files.add("track01.flac", "an earlier rip");
      files.files.capacityBytes = files.files.usedBytes() + room;
      RunOptions options;
      options.split = true;
      options.flacLevel = 5;
      options.encoders = encoders;
      RipChecks checks(plan);
      RecordingOutput output(files, options, plan, nullptr, 1, 40 * kSectorBytes, &checks);
      ASSERT_TRUE(output.create());
      record(checks, output, 40 * kSectorBytes);
      EXPECT_FALSE(output.finish());
      EXPECT_EQ(output.failedName(), "track01.flac");
      EXPECT_EQ(output.reason(), "No space left on device");
      EXPECT_EQ(files.files.files.at("track01.flac").content, "an earlier rip");
      const std::vector<WrittenFile>& written = output.writtenFiles();
      const std::string kept = output.keptAs();
      if (room < 8192) {
        // Refused at its start (one encoder), or named as standing nowhere.
        EXPECT_EQ(kept, "");
        EXPECT_TRUE(written.empty() || written.front().standsNowhere);
      } else {
        ASSERT_FALSE(written.empty());
        EXPECT_TRUE(kept.starts_with(".track01.flac.")) << kept;
        ASSERT_TRUE(files.files.exists(kept));
        const std::string& partial = files.files.files.at(kept).content;
        EXPECT_EQ(partial.substr(0, 4), "fLaC");
        EXPECT_GT(partial.size(), 8192u + 4096u);  // a frame beside the metadata
        EXPECT_EQ(written.front().name, kept);
        EXPECT_FALSE(written.front().standsNowhere);
      }
      EXPECT_EQ(files.files.files.size(), room < 8192 ? 1u : 2u) << "a scratch file stays";
    }
  }
}

}  // namespace
}  // namespace pelkor
