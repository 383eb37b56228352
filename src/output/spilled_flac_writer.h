#pragma once
// A FLAC file encoded on an encoder pool, so the recording does not wait for
// the encoder: its audio goes into a hidden scratch file beside it while the
// stream goes on, and once the file is finished a job of the pool encodes it
// from there, into the very bytes FlacFileWriter writes as the audio comes,
// then removes the scratch file. Where the scratch file cannot be made or
// takes no more (no room, a size limit), the file is encoded on the
// caller's thread from then on, as FlacFileWriter alone would, so its
// failure is the one it always was. Should the scratch file not read back
// whole, the FLAC file is abandoned and the failure says so.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/file_system.h"
#include "output/audio_file_writer.h"
#include "output/encoder_pool.h"
#include "output/flac_file_writer.h"

namespace pelkor {

// What became of a file the pool encoded; read once the pool has waited.
struct PooledFlacOutcome {
  bool pooled = false;  // left to the pool (false: encoded on the caller's thread)
  bool failed = false;
  std::string reason;
  // As AudioFileWriter::keptAs() after finish.
  std::string keptAs;
  bool standsNowhere = false;  // nothing of the file is left
  uint64_t audioBytes = 0;     // audio the file took, up to a failure
  uint64_t spilledBytes = 0;   // audio the file was given
};

class SpilledFlacWriter : public AudioFileWriter {
 public:
  // `outcome` is filled by the pool's job; `anyFailed` is set when it fails,
  // so the recording can stop without waiting for the pool.
  SpilledFlacWriter(FileSystem& files, FlacOptions options, EncoderPool& pool,
                    std::shared_ptr<PooledFlacOutcome> outcome, std::atomic<bool>& anyFailed);
  // A file never finished leaves no scratch file.
  ~SpilledFlacWriter() override;
  SpilledFlacWriter(const SpilledFlacWriter&) = delete;
  SpilledFlacWriter& operator=(const SpilledFlacWriter&) = delete;

  bool create(const std::string& finalName) override;
  bool write(std::span<const uint8_t> audio) override;
  void addFinalTags(const std::vector<std::string>& tags) override;
  // Hands the file to the pool and returns at once (true), unless it is
  // being encoded here: then as FlacFileWriter::finish.
  bool finish() override;

  bool failed() const override { return !ownFailure_.empty() || (inline_ && inline_->failed()); }
  const std::string& reason() const override;
  uint64_t bytesWritten() const override;
  uint64_t audioBytes() const override { return inline_ ? inline_->audioBytes() : spilled_; }
  const std::string& keptAs() const override;
  bool standsNowhere() const override {
    return !ownFailure_.empty() || (inline_ && inline_->standsNowhere());
  }

 private:
  bool encodeHere();
  void dropScratch();

  FileSystem& files_;
  FlacOptions options_;
  EncoderPool& pool_;
  std::shared_ptr<PooledFlacOutcome> outcome_;
  std::atomic<bool>& anyFailed_;
  std::string finalName_;
  std::unique_ptr<OutputStream> scratch_;
  std::string scratchName_;
  uint64_t spilled_ = 0;
  std::vector<std::string> finalTags_;
  // Set once the file is encoded on this thread.
  std::unique_ptr<FlacFileWriter> inline_;
  // Why the scratch file could not be read back; empty while it could.
  std::string ownFailure_;
};

}  // namespace pelkor
