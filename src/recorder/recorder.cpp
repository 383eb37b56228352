#include "recorder/recorder.h"

#include <algorithm>
#include <array>

#include "output/output_file.h"
#include "recorder/track_parameter.h"
#include "recorder/usage.h"
#include "output/wave_header.h"
#include "settings/settings_parser.h"

namespace pelkor {

namespace {

constexpr std::size_t kWaveHeaderBytes = WaveHeader::kBytes;
static_assert(kWaveHeaderBytes == 44);
static_assert(kTransferBytes <= 0xFFFF, "a chunk must fit OutputFile::write's count");

// One chunk between the stream and the file; static so the loop never allocates.
std::array<uint8_t, kTransferBytes> transferBuffer{};

// The header was written for the planned length; when the file holds a
// different number of audio bytes (a key, a stream that ran dry, a failed
// write, a count that was not positive), both size fields are made to tell
// the truth before the file is closed.
void makeHeaderTrue(OutputFile& file, int32_t declaredBytes) {
  if (!file.isOpen() || file.bytesWritten() < kWaveHeaderBytes) return;
  uint64_t audioBytes = file.bytesWritten() - kWaveHeaderBytes;
  if (declaredBytes >= 0 && audioBytes == static_cast<uint64_t>(declaredBytes)) return;
  WaveHeader truth;
  truth.build(static_cast<int32_t>(audioBytes));
  file.overwrite(WaveHeader::kRiffSizeOffset, truth.bytes.data() + WaveHeader::kRiffSizeOffset, 4);
  file.overwrite(WaveHeader::kDataSizeOffset, truth.bytes.data() + WaveHeader::kDataSizeOffset, 4);
}

// However a run ends once the disk cache is suspended: the stream is
// released (when it started) and the cache restored, in that order.
class RunGuard {
 public:
  RunGuard(CdStream& stream, DiskCacheControl& diskCache, bool restoreCache)
      : stream_(stream), diskCache_(diskCache), restoreCache_(restoreCache) {}
  ~RunGuard() {
    releaseStream();
    if (restoreCache_) diskCache_.restoreDiskCache();
  }
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;

  void streamStarted() { streamActive_ = true; }
  void releaseStream() {
    if (streamActive_) stream_.done();
    streamActive_ = false;
  }

 private:
  CdStream& stream_;
  DiskCacheControl& diskCache_;
  bool restoreCache_;
  bool streamActive_ = false;
};

// The copy loop: chunks from the stream into the file until the count is
// done, the stream is exhausted, a write fails, or a key or signal stops it.
// Returns whether the progress line was left without a line end.
bool copyLoop(HostServices& host, CdStream& stream, OutputFile& file, int32_t bytesLeft,
              StopCheck stopRequested) {
  bool midLine = false;
  while (bytesLeft > 0 && !file.failed()) {
    stream.readAhead();
    const int32_t chunk = std::min(bytesLeft, kTransferBytes);
    // Only what the stream delivered is written and counted: the rest of the
    // buffer still holds the previous chunk.
    const int32_t delivered = std::max<int32_t>(0, stream.take(transferBuffer.data(), chunk));
    if (delivered > 0) file.write(transferBuffer.data(), static_cast<uint16_t>(delivered));
    if (file.failed()) break;
    bytesLeft -= delivered;
    host.console.write(progressLine(stream.statusText(), bytesLeft));
    midLine = true;
    if (host.keyboard.keyWaiting()) {
      host.keyboard.readKey();
      break;
    }
    if (stopRequested != nullptr && stopRequested()) break;
    // A count beyond the range's end would otherwise spin on empty takes.
    if (stream.exhausted()) break;
  }
  return midLine;
}

}  // namespace

std::string progressLine(const std::string& statusText, int32_t bytesLeft) {
  std::string count = std::to_string(bytesLeft);
  std::string line = "\r" + statusText + " ";
  if (count.size() < kProgressCountWidth) line.append(kProgressCountWidth - count.size(), ' ');
  return line + count;
}

int runRecorder(HostServices& host, Settings& settings, CdDevice& device, CdStream& stream,
                DiskCacheControl& diskCache, StopCheck stopRequested) {
  TextSink& console = host.console;

  device.initCdDevice();
  console.writeLine("");
  console.writeLine(kBanner);
  if (!device.checkMscdex(true)) {
    console.writeLine("Error - MSCDEX is not found - install it.");
    return kExitNoDrive;
  }

  loadSettings(host, settings, kSettingsFileName);
  TrackRange range = trackRangeOf(host.parameters);

  const bool cacheSuspended = settings.DISABLESMARTDRV != 0;
  if (cacheSuspended) diskCache.suspendDiskCache();
  RunGuard guard(stream, diskCache, cacheSuspended);

  if (!stream.init(static_cast<uint8_t>(range.fromTrack), static_cast<uint8_t>(range.toTrack))) {
    console.writeLine("Error - CD stream initialization failed.");
    return kExitDone;
  }
  guard.streamStarted();
  console.writeLine("");
  console.writeLine("CD stream initialized.");

  // Named after the track the stream really starts with: the stream sees only
  // the low 8 bits of the parameter, so clamping the full value here could
  // name another track than the one recorded.
  range.fromTrack = stream.firstRecordedTrack();
  const std::string name = outputNameOf(range.fromTrack);
  OutputFile file(host.files);
  file.create(name);
  if (file.failed()) {
    console.writeLine("Error - cannot create " + name + ": " + file.reason() + ".");
    return kExitOutputFailed;
  }

  int32_t bytesLeft = stream.totalBytes;
  if (host.parameters.size() >= 2) convertNumber(host.parameters[1], bytesLeft);
  const int32_t declaredBytes = bytesLeft;

  WaveHeader header;
  header.build(bytesLeft);
  file.write(header.bytes.data(), static_cast<uint16_t>(header.bytes.size()));

  console.writeLine("");
  console.writeLine("PosErr Errors       Bytes");
  const bool midLine = copyLoop(host, stream, file, bytesLeft, stopRequested);

  makeHeaderTrue(file, declaredBytes);
  file.close();
  guard.releaseStream();
  if (file.failed()) {
    if (midLine) console.write(kLineEnd);
    console.writeLine("Error - writing " + name + " failed: " + file.reason() + ".");
    return kExitOutputFailed;
  }
  console.writeLine(" done");
  return kExitDone;
}

}  // namespace pelkor
