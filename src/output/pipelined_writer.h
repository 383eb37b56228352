#pragma once
// Another writer run on a thread of its own, so that reading the disc and
// encoding go on side by side: write() copies the audio into a bounded queue
// and returns, the thread hands it on in the same order. The writer behind
// gets the same bytes in the same order, in writes of the same sizes, so it
// writes the same file and fails at the same byte. A failure behind shows at
// a later write (which returns false), and from then on the audio is dropped.
// Where no thread can be started, the file behind is written directly.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "output/audio_file_writer.h"

namespace pelkor {

class PipelinedWriter : public AudioFileWriter {
 public:
  // Blocks of audio handed on (a write larger than one is a block of its
  // own), and how many may wait at most.
  static constexpr std::size_t kBlockBytes = 256 * 1024;
  static constexpr std::size_t kQueuedBlocks = 16;

  explicit PipelinedWriter(std::unique_ptr<AudioFileWriter> behind);
  // Waits for the thread; the file behind is left to its own destructor.
  ~PipelinedWriter() override;
  PipelinedWriter(const PipelinedWriter&) = delete;
  PipelinedWriter& operator=(const PipelinedWriter&) = delete;

  // On the caller's thread; the thread starts once the file is created.
  bool create(const std::string& finalName) override;
  bool write(std::span<const uint8_t> audio) override;
  void addFinalTags(const std::vector<std::string>& tags) override;
  // Waits until the queue is written, then finishes the file behind.
  bool finish() override;

  bool failed() const override;
  const std::string& reason() const override;
  // While the thread runs: accepted into the queue, and after a failure
  // what the file behind took; then the file behind's own counts.
  uint64_t bytesWritten() const override;
  uint64_t audioBytes() const override;
  bool takesLater() const override { return true; }
  uint64_t takenBytes() const override;
  // Hands on the block being filled and waits until the queue is written.
  bool settle() override;
  const std::string& keptAs() const override;
  bool standsNowhere() const override;

 private:
  void run();
  // A block of audio and where each write() of it ended, so that the file
  // behind is written in the caller's writes.
  struct Block {
    std::vector<uint8_t> bytes;
    std::vector<std::size_t> ends;
  };

  void handOn(bool last);
  void stopThread();

  std::unique_ptr<AudioFileWriter> behind_;
  std::vector<std::string> finalTags_;
  Block filling_;  // the block being filled by write()
  uint64_t accepted_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Block> queue_;
  std::vector<Block> spare_;  // blocks written, for reuse
  bool writing_ = false;      // a block taken from the queue is being written
  bool ending_ = false;
  bool failed_ = false;
  std::string reason_;
  uint64_t behindAudioBytes_ = 0;
  uint64_t behindBytesWritten_ = 0;
  // No thread could be started (no memory for it): the audio goes straight
  // to the file behind, on the caller's thread.
  bool direct_ = false;
  std::thread thread_;
};

}  // namespace pelkor
