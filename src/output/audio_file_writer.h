#pragma once
// One audio output file of the recording (WAV or FLAC): created under a
// temporary name, fed audio bytes as the stream delivers them, finished into
// a complete file under its final name. Failures are sticky and keep the
// system's reason for the caller's message.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "output/content_digest.h"

namespace pelkor {

// Why a file failed when memory could not be had for it.
inline constexpr const char* kOutOfMemoryReason = "out of memory";

class AudioFileWriter {
 public:
  virtual ~AudioFileWriter() = default;

  // False, with `failed` and `reason` set, when the file cannot be created.
  virtual bool create(const std::string& finalName) = 0;
  // Raw CD audio (16-bit little-endian stereo) of any length, odd ones too.
  // False once the writer has failed; later writes do nothing.
  virtual bool write(std::span<const uint8_t> audio) = 0;
  // The pieces in order, as write() of each would take them; a writer that
  // can hand them to the system at once does.
  virtual bool writeGather(std::span<const std::span<const uint8_t>> pieces) {
    for (std::span<const uint8_t> piece : pieces) {
      if (!write(piece)) return false;
    }
    return true;
  }
  // Tags known only once the audio is complete (CRC32, ACCURATERIPV2),
  // "NAME=value" each, to follow those the file was created with; call before
  // finish. A file that carries no tags takes no notice of them.
  virtual void addFinalTags(const std::vector<std::string>& tags) = 0;
  // Completes the file for the audio it was given (a shorter recording after
  // a key, a signal or a failed write included) and puts it under its final
  // name. True when all went well; false with `reason` when anything failed.
  virtual bool finish() = 0;

  virtual bool failed() const = 0;
  // The first failure's reason (the system's text); empty while none happened.
  virtual const std::string& reason() const = 0;
  // Bytes of the file that the system accepted, headers included.
  virtual uint64_t bytesWritten() const = 0;
  // Audio bytes accepted from `write`.
  virtual uint64_t audioBytes() const = 0;
  // True when a failure may show only some writes after the one it came in:
  // the file takes its audio behind a queue.
  virtual bool takesLater() const { return false; }
  // Audio bytes the file surely took (or took before it failed); behind a
  // queue, fewer than were accepted while the file catches up.
  virtual uint64_t takenBytes() const { return audioBytes(); }
  // Returns once the file took all it was given, or failed; false once failed.
  virtual bool settle() { return !failed(); }
  // Call before create(): the file's bytes, headers included, go through
  // `digest` as they are written, and contentDigest() tells the result once
  // the file stands finished. A writer that cannot tell its bytes so ignores
  // it: its digest stays empty.
  virtual void digestWith(std::unique_ptr<ContentDigest> /*digest*/) {}
  virtual std::string contentDigest() const { return {}; }
  // After a finish that failed: the temporary name the file stays under
  // because a file already stood under its final name; empty otherwise.
  virtual const std::string& keptAs() const = 0;
  // After a finish that failed: nothing of the file stands anywhere, under
  // its final name or a temporary one (not even its start could be kept).
  virtual bool standsNowhere() const { return false; }
};

}  // namespace pelkor
