#pragma once
// Reads the audio of a FLAC file back as raw CD audio (16-bit little-endian
// stereo), for the checks made after a recording and of a rip's files.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cd/result.h"
#include "host/file_system.h"

namespace pelkor {

// Appends `count` audio bytes of `name` from byte `offset` of its audio on to
// `out`; fewer where the file ends. False when it cannot be read or decoded.
bool readFlacAudio(FileSystem& files, const std::string& name, uint64_t offset, uint64_t count,
                   std::vector<uint8_t>& out);

// A FLAC file of CD audio decoded from its start to its end, its decoded
// audio checked against the MD5 sum its STREAMINFO carries.
class FlacAudioStream {
 public:
  // Fails when the file cannot be read, is no FLAC file, or holds audio other
  // than CD audio (44100 Hz, 16 bits, 2 channels) or of a length it does not
  // tell.
  static Result<std::unique_ptr<FlacAudioStream>> open(FileSystem& files, const std::string& name);
  ~FlacAudioStream();
  FlacAudioStream(const FlacAudioStream&) = delete;
  FlacAudioStream& operator=(const FlacAudioStream&) = delete;

  // The audio bytes STREAMINFO tells.
  uint64_t audioBytes() const;
  // Whether STREAMINFO carries an MD5 sum to hold the audio to (a file cut
  // short by a failed write has it unset).
  bool hasMd5() const;
  // Appends the next `count` audio bytes to `out`; fails when the file does
  // not decode or ends before them.
  Result<void> read(uint64_t count, std::vector<uint8_t>& out);
  // Decodes what is left; fails when it does not decode, holds more or less
  // audio than STREAMINFO tells, or the audio does not match its MD5 sum.
  Result<void> finish();

  struct State;

 private:
  explicit FlacAudioStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace pelkor
