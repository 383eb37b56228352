#pragma once
// A RIFF/WAVE file (PCM, 44100 Hz, 16 bits, stereo): the 44-byte header for
// the planned length goes first; when the file ends up holding another number
// of audio bytes, both size fields are made true at finish.

#include <memory>
#include <string>
#include <utility>

#include "host/file_system.h"
#include "output/audio_file_writer.h"
#include "output/replacing_file.h"

namespace pelkor {

class WavFileWriter : public AudioFileWriter {
 public:
  // `plannedAudioBytes` goes into the first header as it comes (0, odd and
  // negative counts included).
  WavFileWriter(FileSystem& files, int32_t plannedAudioBytes);

  bool create(const std::string& finalName) override;
  bool write(std::span<const uint8_t> audio) override;
  bool writeGather(std::span<const std::span<const uint8_t>> pieces) override;
  // A RIFF/WAVE file as written here has no room for tags.
  void addFinalTags(const std::vector<std::string>&) override {}
  bool finish() override;

  bool failed() const override { return file_.failed(); }
  const std::string& reason() const override { return file_.reason(); }
  uint64_t bytesWritten() const override { return file_.bytesWritten(); }
  uint64_t audioBytes() const override;
  const std::string& keptAs() const override { return file_.temporaryName(); }
  bool standsNowhere() const override { return file_.standsNowhere(); }
  void digestWith(std::unique_ptr<ContentDigest> digest) override {
    file_.digestWith(std::move(digest));
  }
  std::string contentDigest() const override { return file_.contentDigest(); }

 private:
  ReplacingFile file_;
  int32_t plannedAudioBytes_;
};

}  // namespace pelkor
