#include "recorder/recorder.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <utility>

#include "recorder/recorded_reader.h"
#include "recorder/recording_output.h"
#include "recorder/rip_checks.h"
#include "recorder/rip_plan.h"
#include "recorder/run_report.h"
#include "recorder/stream_start.h"
#include "recorder/track_parameter.h"
#include "recorder/usage.h"
#include "settings/settings_parser.h"

namespace pelkor {

namespace {

static_assert(kTransferBytes <= 0xFFFF, "a chunk must fit a 16-bit count");

constexpr const char* kAccurateRipUrlVariable = "PELKOR_ACCURATERIP_URL";

// However a run ends once the disk cache is suspended: the stream is
// released (when it started) and the cache restored, in that order.
class RunGuard {
 public:
  RunGuard(DiskCacheControl& diskCache, bool restoreCache)
      : diskCache_(diskCache), restoreCache_(restoreCache) {}
  ~RunGuard() {
    releaseStream();
    if (restoreCache_) diskCache_.restoreDiskCache();
  }
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;

  RunStream& streamStarted(std::unique_ptr<RunStream> stream) {
    stream_ = std::move(stream);
    return *stream_;
  }
  void releaseStream() { stream_.reset(); }

 private:
  std::unique_ptr<RunStream> stream_;
  DiskCacheControl& diskCache_;
  bool restoreCache_;
};

struct LoopEnd {
  bool midLine = false;        // the progress line has no line end of its own
  int signal = 0;              // the signal that ended it, 0 for none
  uint64_t recordedBytes = 0;  // what the stream delivered into the files
};

// The copy loop: chunks from the stream into the files until the count is
// done, the stream is exhausted, a write fails, or a key or signal stops it.
// `checks` (null when nothing asks for them) sees every byte first.
LoopEnd copyLoop(RecorderParts& parts, CdStream& stream, RecordingOutput& output, RipChecks* checks,
                 int32_t bytesLeft) {
  LoopEnd end;
  while (bytesLeft > 0 && !output.failed()) {
    stream.readAhead();
    const int32_t chunk = std::min(bytesLeft, kTransferBytes);
    // The chunk's bytes are written from the stream's own buffers, span by span.
    const int32_t delivered =
        std::max<int32_t>(0, stream.takeSpans(chunk, [&](std::span<const uint8_t> audio) {
          // Checksums first: a track's file takes its final tags when it is finished.
          if (checks != nullptr) checks->add(audio);
          if (!audio.empty() && !output.failed()) output.write(audio);
        }));
    if (output.failed()) break;
    bytesLeft -= delivered;
    end.recordedBytes += static_cast<uint64_t>(delivered);
    parts.host.console.write(progressLine(stream.statusText(), bytesLeft));
    end.midLine = true;
    if (parts.host.keyboard.keyWaiting()) {
      parts.host.keyboard.readKey();
      break;
    }
    if (parts.stopRequested != nullptr) {
      end.signal = parts.stopRequested();
      if (end.signal != 0) break;
    }
    // A count beyond the range's end would otherwise spin on empty takes.
    if (stream.exhausted()) break;
  }
  return end;
}

// What the source tells beyond the table of contents shapes the range: a
// --split rip that holds track 1 also records audio hidden before it, and
// an Enhanced CD's audio ends before its data session. Returns what is known
// of the disc and what the stream is asked to record.
struct PreparedStream {
  std::optional<DiscFacts> facts;
  int32_t leadSectors = 0;
  StreamRequest request;
};

PreparedStream prepareStream(RecorderParts& parts, const TrackRange& range) {
  CdDevice& device = parts.device;
  const uint8_t subunit = parts.settings.CDSUBUNIT;
  device.readToc();
  PreparedStream prepared;
  prepared.facts = discFactsOf(device, parts.discs, subunit);
  if (prepared.facts && parts.options.split && range.fromTrack <= 1) {
    prepared.leadSectors = hiddenAudioSectors(prepared.facts->layout, parts.discs, subunit);
  }
  prepared.request = {static_cast<uint8_t>(range.fromTrack), static_cast<uint8_t>(range.toTrack),
                      parts.options.offsetSamples, prepared.leadSectors,
                      prepared.facts ? audioEndLba(prepared.facts->layout) : 0};
  return prepared;
}

// The line that ends the recording: " done", or what failed; the exit code so far.
int reportRecording(TextSink& console, const RecordingOutput& output, const LoopEnd& end) {
  if (!output.failed()) {
    console.writeLine(" done");
    return kExitDone;
  }
  if (end.midLine) console.write(kLineEnd);
  if (output.failedOnCreate()) {
    console.writeLine("Error - cannot create " + output.failedName() + ": " + output.reason() +
                      ".");
  } else {
    console.writeLine("Error - writing " + output.failedName() + " failed: " + output.reason() +
                      ".");
  }
  return kExitOutputFailed;
}

// The disc as far as it is known; without a valid table of contents a plan
// of one span over the stream.
DiscFacts factsOrEmpty(const std::optional<DiscFacts>& facts) {
  return facts ? *facts : DiscFacts{};
}

}  // namespace

std::string progressLine(const std::string& statusText, int32_t bytesLeft) {
  std::string count = std::to_string(bytesLeft);
  std::string line = "\r" + statusText + " ";
  if (count.size() < kProgressCountWidth) line.append(kProgressCountWidth - count.size(), ' ');
  return line + count;
}

int runRecorder(RecorderParts& parts) {
  HostServices& host = parts.host;
  TextSink& console = host.console;
  Settings& settings = parts.settings;
  CdDevice& device = parts.device;
  const RunOptions& options = parts.options;

  device.initCdDevice();
  console.writeLine("");
  console.writeLine(kBanner);
  if (!device.checkMscdex(true)) {
    console.writeLine(parts.driveListUnusable ? "Error - PELKOR_DRIVES holds no usable drive."
                                              : "Error - MSCDEX is not found - install it.");
    return kExitNoDrive;
  }

  loadSettings(host, settings, kSettingsFileName);
  TrackRange range = trackRangeOf(host.parameters);

  if (options.info) {
    device.readToc();
    std::optional<DiscFacts> facts = discFactsOf(device, parts.discs, settings.CDSUBUNIT);
    if (!facts) {
      console.writeLine("Error - the disc's table of contents cannot be read.");
      return kExitStreamFailed;
    }
    writeDiscInfo(console, *facts);
    return kExitDone;
  }

  const bool cacheSuspended = settings.DISABLESMARTDRV != 0;
  if (cacheSuspended) parts.diskCache.suspendDiskCache();
  RunGuard guard(parts.diskCache, cacheSuspended);

  const PreparedStream prepared = prepareStream(parts, range);
  std::unique_ptr<RunStream> started =
      startStream(host, parts.dos, settings, device, prepared.request);
  if (!started) {
    console.writeLine("Error - CD stream initialization failed.");
    return kExitStreamFailed;
  }
  RunStream& run = guard.streamStarted(std::move(started));
  CdStream& stream = run.stream;
  const StreamSetup setup = run.setup;
  console.writeLine("");
  console.writeLine("CD stream initialized.");

  // Named after the track the stream really starts with: the stream sees only
  // the low 8 bits of the parameter, so clamping the full value here could
  // name another track than the one recorded.
  range.fromTrack = run.firstTrack;
  const std::optional<DiscFacts>& known = prepared.facts;
  const DiscFacts facts = factsOrEmpty(known);
  const RipPlan plan =
      planRip(facts.layout, static_cast<uint8_t>(range.fromTrack),
              static_cast<uint64_t>(std::max(0, stream.totalBytes())), prepared.leadSectors);

  int32_t bytesLeft = static_cast<int32_t>(
      std::min<uint64_t>(plan.totalBytes, static_cast<uint64_t>(std::max(0, stream.totalBytes()))));
  if (!known) bytesLeft = stream.totalBytes();
  const std::vector<std::string> positional = positionalParameters(host.parameters);
  if (positional.size() >= 2) convertNumber(positional[1], bytesLeft);

  RipChecks checks(plan);
  RecordingOutput output(
      host.files, options, plan, known ? &facts : nullptr, static_cast<uint8_t>(range.fromTrack),
      bytesLeft, [&checks, &options](uint8_t track) {
        return options.verify ? checks.finalTags(track) : std::vector<std::string>{};
      });
  if (!output.create()) {
    console.writeLine("Error - cannot create " + output.failedName() + ": " + output.reason() +
                      ".");
    return kExitOutputFailed;
  }

  console.writeLine("");
  console.writeLine("PosErr Errors       Bytes");
  // The checksums cost as much as the copy: they run only for what uses them.
  const LoopEnd end =
      copyLoop(parts, stream, output, options.verify || options.log ? &checks : nullptr, bytesLeft);

  output.finish();
  const StreamDamage damage = stream.damage();
  guard.releaseStream();
  int exitCode = reportRecording(console, output, end);
  if (reportDamage(console, damage) && exitCode == kExitDone) exitCode = kExitDamaged;

  std::optional<VerifyReport> report;
  if (options.verify && known && exitCode != kExitOutputFailed) {
    std::optional<std::string> url = host.environment.get(kAccurateRipUrlVariable);
    report =
        verifyRecording(checks, facts, url.value_or(kDefaultAccurateRipUrl),
                        recordedReaderOf(host.files, output.writtenFiles(), output.extension()));
    writeVerifyReport(console, *report);
    if (report->anyNotAccurate) exitCode = kExitNotAccurate;
  }
  if (end.signal != 0) exitCode = kExitSignalBase + end.signal;

  // The sheet and the log describe the files as they now are.
  if (options.cue && known && !output.writtenFiles().empty() &&
      !writeCueSheetFile(host.files, console, plan, facts, output, end.recordedBytes) &&
      exitCode == kExitDone) {
    exitCode = kExitOutputFailed;
  }
  if (options.log) {
    RipLog log = ripLogOf(host.parameters, options, settings, facts, plan, output, checks, setup,
                          damage, report ? &*report : nullptr);
    log.exitCode = exitCode;
    if (!writeRipLogFile(host.files, console, output, log) && exitCode == kExitDone) {
      exitCode = kExitOutputFailed;
    }
  }
  return exitCode;
}

}  // namespace pelkor
