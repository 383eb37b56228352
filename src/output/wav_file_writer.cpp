#include "output/wav_file_writer.h"

#include "output/wave_header.h"

namespace pelkor {

WavFileWriter::WavFileWriter(FileSystem& files, int32_t plannedAudioBytes)
    : file_(files), plannedAudioBytes_(plannedAudioBytes) {}

bool WavFileWriter::create(const std::string& finalName) {
  if (!file_.create(finalName)) return false;
  WaveHeader header;
  header.build(plannedAudioBytes_);
  // A header that does not fit is a failed write, not a failed create: the
  // file exists, and the failure stays for the caller to see.
  file_.write(header.bytes.data(), header.bytes.size());
  return true;
}

bool WavFileWriter::write(std::span<const uint8_t> audio) {
  return file_.write(audio.data(), audio.size());
}

bool WavFileWriter::writeGather(std::span<const std::span<const uint8_t>> pieces) {
  return file_.writeGather(pieces);
}

uint64_t WavFileWriter::audioBytes() const {
  const uint64_t bytes = file_.bytesWritten();
  return bytes < WaveHeader::kBytes ? 0 : bytes - WaveHeader::kBytes;
}

bool WavFileWriter::finish() {
  if (!file_.isOpen()) return false;
  // The header was written for the planned length; a key, a stream that ran
  // dry, a failed write or a count that was not positive leave another one.
  if (file_.bytesWritten() >= WaveHeader::kBytes) {
    const uint64_t audio = audioBytes();
    if (plannedAudioBytes_ < 0 || audio != static_cast<uint64_t>(plannedAudioBytes_)) {
      WaveHeader truth;
      truth.build(static_cast<int32_t>(audio));
      file_.overwrite(WaveHeader::kRiffSizeOffset, truth.bytes.data() + WaveHeader::kRiffSizeOffset,
                      4);
      file_.overwrite(WaveHeader::kDataSizeOffset, truth.bytes.data() + WaveHeader::kDataSizeOffset,
                      4);
    }
  }
  return file_.finish();
}

}  // namespace pelkor
