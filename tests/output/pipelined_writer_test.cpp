#include "output/pipelined_writer.h"

#include <condition_variable>
#include <mutex>

#include "output/flac_file_writer.h"
#include "output_fixture.h"
#include "support/no_threads.h"

namespace pelkor::testing {
namespace {

// A writer behind the pipeline that keeps what it is given and, when told,
// fails once it has taken so many bytes, as a full disk would.
class KeepingWriter : public AudioFileWriter {
 public:
  explicit KeepingWriter(std::size_t failAfter = SIZE_MAX) : failAfter_(failAfter) {}
  bool create(const std::string& finalName) override {
    name = finalName;
    return true;
  }
  bool write(std::span<const uint8_t> audio) override {
    {
      std::unique_lock lock(gate_);
      opened_.wait(lock, [this] { return open_; });
    }
    if (failed_) return false;
    writes.push_back(audio.size());
    const std::size_t now = std::min(audio.size(), failAfter_ - bytes.size());
    bytes.insert(bytes.end(), audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(now));
    if (now < audio.size()) failed_ = true;
    return !failed_;
  }
  void addFinalTags(const std::vector<std::string>& t) override {
    tags.insert(tags.end(), t.begin(), t.end());
    tagsAtBytes = bytes.size();
  }
  bool finish() override {
    finished = true;
    return !failed_;
  }
  bool failed() const override { return failed_; }
  const std::string& reason() const override { return reason_; }
  uint64_t bytesWritten() const override { return bytes.size(); }
  uint64_t audioBytes() const override { return bytes.size(); }
  const std::string& keptAs() const override { return keptAs_; }

  // Holds every write until open() (it starts open unless told).
  void close() {
    std::lock_guard lock(gate_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard lock(gate_);
      open_ = true;
    }
    opened_.notify_all();
  }

  std::string name;
  std::vector<uint8_t> bytes;
  std::vector<std::size_t> writes;  // the size of each write taken
  std::vector<std::string> tags;
  std::size_t tagsAtBytes = 0;
  bool finished = false;

 private:
  std::size_t failAfter_;
  bool failed_ = false;
  std::string reason_ = "No space left on device";
  std::string keptAs_ = ".kept";
  std::mutex gate_;
  std::condition_variable opened_;
  bool open_ = true;
};

// Feeds `audio` in pieces of `piece` bytes; the count of writes that returned true.
std::size_t feed(AudioFileWriter& writer, const std::vector<uint8_t>& audio, std::size_t piece) {
  std::size_t accepted = 0;
  for (std::size_t at = 0; at < audio.size(); at += piece) {
    const std::size_t now = std::min(piece, audio.size() - at);
    if (writer.write(std::span<const uint8_t>(audio.data() + at, now))) ++accepted;
  }
  return accepted;
}

// Whatever the pieces' sizes, the writer behind gets every byte in order,
// in writes of the pieces' sizes, the final tags after the last of them, and
// is finished once.
TEST(PipelinedWriter, HandsOnEveryByteInOrderThenTheTags) {
  const std::vector<uint8_t> audio = testAudio(3 * PipelinedWriter::kBlockBytes + 4099);
  for (std::size_t piece : {std::size_t{1} << 20, std::size_t{32768}, std::size_t{2351}}) {
    SCOPED_TRACE(piece);
    auto behind = std::make_unique<KeepingWriter>();
    KeepingWriter& kept = *behind;
    {
      PipelinedWriter writer(std::move(behind));
      ASSERT_TRUE(writer.create("track01.flac"));
      feed(writer, audio, piece);
      EXPECT_EQ(writer.audioBytes(), audio.size());
      writer.addFinalTags({"CRC32=12345678"});
      EXPECT_TRUE(writer.finish());
      EXPECT_TRUE(kept.finished);
      EXPECT_EQ(writer.keptAs(), ".kept");  // the writer behind's, once finished
      EXPECT_TRUE(kept.bytes == audio);
      std::vector<std::size_t> pieces(audio.size() / piece, piece);
      if (audio.size() % piece != 0) pieces.push_back(audio.size() % piece);
      EXPECT_EQ(kept.writes, pieces);
      EXPECT_EQ(kept.tags, std::vector<std::string>{"CRC32=12345678"});
      EXPECT_EQ(kept.tagsAtBytes, audio.size());
    }
  }
}

// Where no thread can be started, the audio goes to the file behind
// directly: the same bytes, in the same writes, then the tags.
TEST(PipelinedWriter, WithoutRoomForAThreadWritesTheFileBehindDirectly) {
  if (kThreadSanitizer) GTEST_SKIP() << "no threads in a forked child under TSan";
  const std::vector<uint8_t> audio = testAudio(PipelinedWriter::kBlockBytes + 4099);
  EXPECT_TRUE(holdsWithoutThreads([&] {
    auto behind = std::make_unique<KeepingWriter>();
    KeepingWriter& kept = *behind;
    PipelinedWriter writer(std::move(behind));
    if (!writer.create("track01.flac")) return false;
    feed(writer, audio, 32768);
    writer.addFinalTags({"CRC32=12345678"});
    return writer.finish() && kept.finished && kept.bytes == audio &&
           kept.writes.size() == (audio.size() + 32767) / 32768 &&
           kept.tags == std::vector<std::string>{"CRC32=12345678"} &&
           writer.audioBytes() == audio.size();
  }));
}

// A failure behind shows at a later write, which returns false; from then
// on the writer counts what the file behind took, and tells its reason.
TEST(PipelinedWriter, AFailureBehindStopsTheWritesAndKeepsItsCount) {
  const std::vector<uint8_t> audio = testAudio(40 * PipelinedWriter::kBlockBytes);
  constexpr std::size_t kFailAfter = PipelinedWriter::kBlockBytes + 1000;
  auto behind = std::make_unique<KeepingWriter>(kFailAfter);
  KeepingWriter& kept = *behind;
  PipelinedWriter writer(std::move(behind));
  ASSERT_TRUE(writer.create("track01.flac"));
  const std::size_t accepted = feed(writer, audio, 32768);
  EXPECT_LT(accepted, audio.size() / 32768);  // the failure was seen before the end
  EXPECT_FALSE(writer.finish());
  EXPECT_TRUE(writer.failed());
  EXPECT_EQ(writer.reason(), "No space left on device");
  EXPECT_EQ(writer.audioBytes(), kFailAfter);
  EXPECT_TRUE(kept.finished);
  EXPECT_TRUE(std::equal(kept.bytes.begin(), kept.bytes.end(), audio.begin()));
}

// What the file behind took trails what was accepted until settle() waits
// for it, the block being filled too; after a failure settle() tells it at
// once, and the count is where the file behind failed.
TEST(PipelinedWriter, SettleWaitsUntilTheFileBehindTookEverything) {
  const std::vector<uint8_t> audio = testAudio(2 * PipelinedWriter::kBlockBytes + 5000);
  for (std::size_t failAfter : {SIZE_MAX, PipelinedWriter::kBlockBytes + 777}) {
    SCOPED_TRACE(failAfter);
    auto behind = std::make_unique<KeepingWriter>(failAfter);
    KeepingWriter& kept = *behind;
    PipelinedWriter writer(std::move(behind));
    ASSERT_TRUE(writer.create("track01.flac"));
    kept.close();
    EXPECT_EQ(feed(writer, audio, 32768), (audio.size() + 32767) / 32768);
    EXPECT_EQ(writer.audioBytes(), audio.size());
    EXPECT_EQ(writer.takenBytes(), 0u);
    kept.open();
    const bool whole = failAfter == SIZE_MAX;
    EXPECT_EQ(writer.settle(), whole);
    EXPECT_EQ(writer.takenBytes(), whole ? audio.size() : failAfter);
    EXPECT_EQ(writer.audioBytes(), whole ? audio.size() : failAfter);
    EXPECT_EQ(kept.bytes.size(), whole ? audio.size() : failAfter);
    EXPECT_EQ(writer.finish(), whole);
    EXPECT_TRUE(kept.bytes.size() == (whole ? audio.size() : failAfter));
  }
}

// Through the pipeline a FLAC file comes out as it does written directly,
// byte for byte, also when its writes fail part-way.
TEST(PipelinedWriter, AFlacFileIsTheSameAsOneWrittenDirectly) {
  const std::vector<uint8_t> audio = testAudio(600 * 2352 + 3);
  for (std::size_t capacity : {SIZE_MAX, std::size_t{300000}}) {
    SCOPED_TRACE(capacity);
    std::string files[2];
    std::string reasons[2];
    for (int piped = 0; piped < 2; ++piped) {
      MemoryFiles memory;
      memory.capacityBytes = capacity;
      FlacOptions options;
      options.comments = {"TITLE=Piped"};
      options.plannedAudioBytes = audio.size();
      std::unique_ptr<AudioFileWriter> writer = std::make_unique<FlacFileWriter>(memory, options);
      if (piped) writer = std::make_unique<PipelinedWriter>(std::move(writer));
      ASSERT_TRUE(writer->create("track01.flac"));
      feed(*writer, audio, 32768);
      writer->addFinalTags({"CRC32=0BADF00D"});
      writer->finish();
      reasons[piped] = writer->reason();
      files[piped] = memory.files.at("track01.flac").content;
    }
    EXPECT_TRUE(files[0] == files[1]) << "the files differ";
    EXPECT_EQ(reasons[0], reasons[1]);
  }
}

// A FLAC file that fails behind the pipeline counts the audio it took as
// one written directly does, whatever the writes' sizes: that count tells
// the recording which of its chunks the failure came in.
TEST(PipelinedWriter, AFailedFlacFileTookWhatOneWrittenDirectlyTook) {
  const std::vector<uint8_t> audio = testAudio(900 * 2352);
  for (std::size_t piece : {std::size_t{32768}, std::size_t{7 * 2352}, std::size_t{30001}}) {
    for (std::size_t capacity : {std::size_t{200000}, std::size_t{700000}}) {
      SCOPED_TRACE(std::to_string(piece) + " " + std::to_string(capacity));
      uint64_t took[2] = {};
      for (int piped = 0; piped < 2; ++piped) {
        MemoryFiles memory;
        memory.capacityBytes = capacity;
        FlacOptions options;
        options.plannedAudioBytes = audio.size();
        std::unique_ptr<AudioFileWriter> writer = std::make_unique<FlacFileWriter>(memory, options);
        if (piped) writer = std::make_unique<PipelinedWriter>(std::move(writer));
        ASSERT_TRUE(writer->create("track01.flac"));
        feed(*writer, audio, piece);
        EXPECT_FALSE(writer->settle());
        took[piped] = writer->audioBytes();
        writer->finish();
      }
      EXPECT_LT(took[0], audio.size());
      EXPECT_EQ(took[1], took[0]);
    }
  }
}

}  // namespace
}  // namespace pelkor::testing
