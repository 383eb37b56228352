#include "recorder/recorded_reader.h"

#include <algorithm>
#include <memory>

#include "output/flac_reader.h"
#include "output/wave_header.h"

namespace pelkor {
namespace {

// Appends `count` bytes of `name`'s audio from `offset` on to `out`; stops
// early where the file ends or cannot be read.
void readAudioOf(FileSystem& files, const std::string& name, uint64_t offset, uint64_t count,
                 std::vector<uint8_t>& out) {
  std::string reason;
  std::unique_ptr<InputFile> file = files.openRead(name, reason);
  if (!file) return;
  std::vector<uint8_t> buffer(64 * 1024);
  uint64_t skip = WaveHeader::kBytes + offset;
  while (count > 0) {
    const long got = file->read(buffer.data(), buffer.size());
    if (got <= 0) return;
    uint64_t have = static_cast<uint64_t>(got);
    uint64_t from = std::min(skip, have);
    skip -= from;
    const uint64_t take = std::min(count, have - from);
    out.insert(out.end(), buffer.begin() + static_cast<std::ptrdiff_t>(from),
               buffer.begin() + static_cast<std::ptrdiff_t>(from + take));
    count -= take;
  }
}

}  // namespace

RecordedReader recordedReaderOf(FileSystem& files, const RecordingOutput& output) {
  return recordedReaderOf(files, output.names().extension(), output.writtenFiles());
}

RecordedReader recordedReaderOf(FileSystem& files, const std::string& extension,
                                std::vector<WrittenFile> written) {
  if ((extension != "wav" && extension != "flac") || written.empty()) return nullptr;
  const bool flac = extension == "flac";
  return [&files, written = std::move(written), flac](uint64_t startByte, uint64_t count) {
    std::vector<uint8_t> out;
    for (std::size_t i = 0; i < written.size() && count > 0; ++i) {
      const uint64_t fileStart = written[i].startByte;
      const uint64_t fileEnd = i + 1 < written.size() ? written[i + 1].startByte : UINT64_MAX;
      if (startByte >= fileEnd || startByte < fileStart) continue;
      const uint64_t here = std::min(count, fileEnd - startByte);
      const std::size_t before = out.size();
      if (flac) {
        readFlacAudio(files, written[i].name, startByte - fileStart, here, out);
      } else {
        readAudioOf(files, written[i].name, startByte - fileStart, here, out);
      }
      const uint64_t got = out.size() - before;
      startByte += got;
      count -= got;
      if (got < here) break;
    }
    return out;
  };
}

}  // namespace pelkor
