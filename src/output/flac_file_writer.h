#pragma once
// A FLAC file (44100 Hz, 16 bits, stereo) encoded by libFLAC while the audio
// arrives, with the encoder's verify pass on. Vorbis comments and an optional
// CD-DA CUESHEET go into the metadata; both are written again at finish into
// the same bytes (a PADDING block absorbs the difference), so values known
// only at the end (CRC32, ACCURATERIPV2) and a shorter recording's cue sheet
// end up true without rewriting the audio.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cd/sizes.h"
#include "host/file_system.h"
#include "output/audio_file_writer.h"
#include "output/replacing_file.h"

namespace pelkor {

struct FlacCueTrack {
  uint8_t number = 1;  // 1 to 99
  // INDEX 01 in sectors from the start of the file.
  int64_t startSector = 0;
  // INDEX 00 in sectors from the start of the file, where the track has a pregap.
  std::optional<int64_t> pregapSector;
  std::string isrc;  // 12 letters and digits, or empty
  bool preEmphasis = false;
  bool isAudio = true;
};

struct FlacCueSheet {
  std::string catalog;               // 13 digits, or empty
  uint64_t leadInSamples = 88200;    // the two seconds before the first track
  std::vector<FlacCueTrack> tracks;  // in order; the lead-out is the file's end
};

// An image for a PICTURE block; its kind and size as read from its bytes.
struct FlacPicture {
  std::string mimeType;  // "image/jpeg", "image/png"
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 0;  // bits a pixel
  std::vector<uint8_t> data;
};

struct FlacOptions {
  unsigned compressionLevel = 5;  // 0 (fastest) to 8 (smallest)
  // "NAME=value" each; a value that is not UTF-8 is taken as ISO 8859-1, as
  // CD-Text is.
  std::vector<std::string> comments;
  std::optional<FlacCueSheet> cueSheet;
  // The front cover (picture type 3), or none.
  std::shared_ptr<const FlacPicture> frontCover;
  // The length the recording should have: the encoder's estimate and the cue
  // sheet's lead-out until finish knows the true one.
  uint64_t plannedAudioBytes = 0;
  // Room for comments that grow at finish.
  uint32_t paddingBytes = 8192;
};

class FlacFileWriter : public AudioFileWriter {
 public:
  FlacFileWriter(FileSystem& files, FlacOptions options);
  ~FlacFileWriter() override;
  FlacFileWriter(const FlacFileWriter&) = delete;
  FlacFileWriter& operator=(const FlacFileWriter&) = delete;

  bool create(const std::string& finalName) override;
  bool write(std::span<const uint8_t> audio) override;
  // Joins the comments given at create; the finished file carries both.
  void addFinalTags(const std::vector<std::string>& tags) override;
  // 1 to 3 bytes of an incomplete stereo frame at the very end cannot be
  // encoded and are left out. After a failed write the file keeps the audio
  // frames that reached it whole, under a STREAMINFO and a cue sheet that
  // tell that length (its MD5 unset); one whose metadata did not fit is
  // removed.
  bool finish() override;
  const std::string& keptAs() const override { return file_.temporaryName(); }
  bool standsNowhere() const override {
    return failed_ && file_.temporaryName().empty() && file_.placedAs().empty();
  }

  bool failed() const override { return failed_; }
  const std::string& reason() const override { return reason_; }
  uint64_t bytesWritten() const override { return file_.bytesWritten(); }
  uint64_t audioBytes() const override { return samples_ * kFrameBytes; }

  // libFLAC's callbacks, not for callers.
  struct Callbacks;

 private:
  struct Encoder;

  void fail(const std::string& why);
  bool encodeFrames(const uint8_t* bytes, std::size_t frames);
  bool writeEncoded(const uint8_t* bytes, std::size_t count, uint32_t frameSamples);
  bool rewriteMetadata();
  void keepWholeFrames();

  ReplacingFile file_;
  FlacOptions options_;
  std::unique_ptr<Encoder> encoder_;
  std::optional<std::vector<std::string>> finalComments_;
  uint8_t carry_[kFrameBytes] = {};
  std::size_t carryBytes_ = 0;
  uint64_t samples_ = 0;  // per channel, encoded so far
  // The end of the last audio frame that reached the file, and the samples
  // up to it: what a file cut short by a failed write holds whole.
  uint64_t wholeFramesEnd_ = 0;
  uint64_t wholeFrameSamples_ = 0;
  // Where the encoder writes next, and the file's metadata as written (it is
  // read back from here, since the file is write-only).
  uint64_t position_ = 0;
  std::vector<uint8_t> header_;
  bool headerClosed_ = false;
  bool failed_ = false;
  std::string reason_;
};

}  // namespace pelkor
