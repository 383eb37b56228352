#pragma once
// Another writer run on a thread of its own, so that reading the disc and
// encoding go on side by side: write() copies the audio into a bounded queue
// and returns, the thread hands it on in the same order. The writer behind
// gets the same bytes in the same order, so it writes the same file; only
// the sizes of its writes differ. A failure behind shows at the next write
// (which returns false), and from then on the audio is dropped.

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
  // Blocks of audio handed on, and how many may wait at most.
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
  const std::string& keptAs() const override;

 private:
  void run();
  void handOn(bool last);
  void stopThread();

  std::unique_ptr<AudioFileWriter> behind_;
  std::vector<std::string> finalTags_;
  std::vector<uint8_t> filling_;  // the block being filled by write()
  uint64_t accepted_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<uint8_t>> queue_;
  std::vector<std::vector<uint8_t>> spare_;  // blocks written, for reuse
  bool ending_ = false;
  bool failed_ = false;
  std::string reason_;
  uint64_t behindAudioBytes_ = 0;
  uint64_t behindBytesWritten_ = 0;
  std::thread thread_;
};

}  // namespace pelkor
