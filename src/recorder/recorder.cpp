#include "recorder/recorder.h"

#include <algorithm>
#include <array>

#include "recorder/output_file.h"
#include "recorder/track_parameter.h"
#include "recorder/usage.h"
#include "recorder/wave_header.h"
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

void restoreIfAsked(const Settings& settings, DiskCacheControl& diskCache) {
  if (settings.DISABLESMARTDRV != 0) diskCache.restoreDiskCache();
}

}  // namespace

std::string progressLine(const std::string& statusText, int32_t bytesLeft) {
  std::string count = std::to_string(bytesLeft);
  std::string line = "\r" + statusText + " ";
  if (count.size() < kProgressCountWidth) line.append(kProgressCountWidth - count.size(), ' ');
  return line + count;
}

int runRecorder(Platform& platform, Settings& settings, CdDevice& device, CdStream& stream,
                DiskCacheControl& diskCache, StopCheck stopRequested, bool driveListUnusable) {
  TextSink& console = platform.console;

  device.initCdDevice();
  console.writeLine("");
  console.writeLine(kBanner);
  if (!device.checkMscdex(true)) {
    console.writeLine(driveListUnusable ? "Error - PELKOR_DRIVES holds no usable drive."
                                        : "Error - MSCDEX is not found - install it.");
    return kExitNoDrive;
  }

  loadSettings(platform, settings, kSettingsFileName);
  TrackRange range = trackRangeOf(platform.parameters);

  if (settings.DISABLESMARTDRV != 0) diskCache.suspendDiskCache();

  if (!stream.init(static_cast<uint8_t>(range.fromTrack), static_cast<uint8_t>(range.toTrack))) {
    console.writeLine("Error - CD stream initialization failed.");
    restoreIfAsked(settings, diskCache);
    return kExitDone;
  }
  console.writeLine("");
  console.writeLine("CD stream initialized.");

  // Named after the track the stream really starts with: the stream sees only
  // the low 8 bits of the parameter, so clamping the full value here could
  // name another track than the one recorded.
  range.fromTrack = stream.firstRecordedTrack();
  const std::string name = outputNameOf(range.fromTrack);
  OutputFile file(platform.files);
  file.create(name);
  if (file.failed) {
    console.writeLine("Error - cannot create " + name + ": " + file.reason() + ".");
    stream.done();
    restoreIfAsked(settings, diskCache);
    return kExitOutputFailed;
  }

  int32_t bytesLeft = stream.totalBytes;
  if (platform.parameters.size() >= 2) convertNumber(platform.parameters[1], bytesLeft);
  const int32_t declaredBytes = bytesLeft;

  WaveHeader header;
  header.build(bytesLeft);
  file.write(header.bytes.data(), static_cast<uint16_t>(header.bytes.size()));

  console.writeLine("");
  console.writeLine("PosErr Errors       Bytes");

  bool midLine = false;  // the progress line has no line end of its own
  while (bytesLeft > 0 && !file.failed) {
    stream.readAhead();
    const int32_t chunk = std::min(bytesLeft, kTransferBytes);
    // Only what the stream delivered is written and counted: the rest of the
    // buffer still holds the previous chunk.
    const int32_t delivered = std::max<int32_t>(0, stream.take(transferBuffer.data(), chunk));
    if (delivered > 0) file.write(transferBuffer.data(), static_cast<uint16_t>(delivered));
    if (file.failed) break;
    bytesLeft -= delivered;
    console.write(progressLine(stream.statusText(), bytesLeft));
    midLine = true;
    if (platform.keyboard.keyWaiting()) {
      platform.keyboard.readKey();
      break;
    }
    if (stopRequested != nullptr && stopRequested()) break;
    // A count beyond the range's end would otherwise spin on empty takes.
    if (stream.exhausted()) break;
  }

  makeHeaderTrue(file, declaredBytes);
  file.close();
  stream.done();
  int exitCode = kExitDone;
  if (file.failed) {
    if (midLine) console.write(kLineEnd);
    console.writeLine("Error - writing " + name + " failed: " + file.reason() + ".");
    exitCode = kExitOutputFailed;
  } else {
    console.writeLine(" done");
  }
  restoreIfAsked(settings, diskCache);
  return exitCode;
}

}  // namespace pelkor
