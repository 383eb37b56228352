#include "recorder/recorder.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <optional>

#include "output/cue_sheet.h"
#include "output/replacing_file.h"
#include "recorder/recorded_reader.h"
#include "recorder/recording_output.h"
#include "recorder/rip_checks.h"
#include "recorder/rip_plan.h"
#include "recorder/track_parameter.h"
#include "recorder/usage.h"
#include "settings/settings_parser.h"
#include "verify/rip_log.h"

namespace pelkor {

namespace {

static_assert(kTransferBytes <= 0xFFFF, "a chunk must fit a 16-bit count");

constexpr const char* kAccurateRipUrlVariable = "PELKOR_ACCURATERIP_URL";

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

struct LoopEnd {
  bool midLine = false;  // the progress line has no line end of its own
  int signal = 0;        // the signal that ended it, 0 for none
};

// The copy loop: chunks from the stream into the files until the count is
// done, the stream is exhausted, a write fails, or a key or signal stops it.
LoopEnd copyLoop(RecorderParts& parts, RecordingOutput& output, RipChecks& checks,
                 int32_t bytesLeft) {
  CdStream& stream = parts.stream;
  LoopEnd end;
  while (bytesLeft > 0 && !output.failed()) {
    stream.readAhead();
    const int32_t chunk = std::min(bytesLeft, kTransferBytes);
    // The chunk's bytes are written from the stream's own buffers, span by span.
    const int32_t delivered =
        std::max<int32_t>(0, stream.takeSpans(chunk, [&](std::span<const uint8_t> audio) {
          // Checksums first: a track's file takes its final tags when it is finished.
          checks.add(audio);
          if (!audio.empty() && !output.failed()) output.write(audio);
        }));
    if (output.failed()) break;
    bytesLeft -= delivered;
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

// The disc as far as it is known; without a valid table of contents a plan
// of one span over the stream.
DiscFacts factsOrEmpty(const std::optional<DiscFacts>& facts) {
  return facts ? *facts : DiscFacts{};
}

std::string localTimeText() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  return text;
}

std::vector<std::pair<std::string, std::string>> settingsOf(const Settings& s) {
  return {{"CDSUBUNIT", std::to_string(s.CDSUBUNIT)},
          {"POSERRORPROTECTION", std::to_string(s.POSERRORPROTECTION)},
          {"POSERRORTESTDEPTH", std::to_string(s.POSERRORTESTDEPTH)},
          {"CCM", std::to_string(s.CCM)},
          {"ACTONCDREADERROR", std::to_string(s.ACTONCDREADERROR)},
          {"RECORDBUFFER", std::to_string(s.RECORDBUFFER)},
          {"DISABLESMARTDRV", std::to_string(s.DISABLESMARTDRV)},
          {"DIRECTDRIVERCALL", std::to_string(s.DIRECTDRIVERCALL)}};
}

// Runs of consecutive silenced sectors.
std::vector<RipLogReadError> readErrorsOf(const std::vector<int32_t>& sectors) {
  std::vector<int32_t> sorted = sectors;
  std::sort(sorted.begin(), sorted.end());
  std::vector<RipLogReadError> runs;
  for (int32_t lba : sorted) {
    if (!runs.empty() && runs.back().lba + runs.back().sectors == lba) {
      ++runs.back().sectors;
    } else if (runs.empty() || runs.back().lba + runs.back().sectors < lba) {
      runs.push_back({lba, 1});
    }
  }
  return runs;
}

// Writes a small text file in place of `name`; false with the reason.
bool writeTextFile(FileSystem& files, const std::string& name, const std::string& text,
                   std::string& reason) {
  ReplacingFile file(files);
  file.create(name);
  file.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  file.finish();
  reason = file.reason();
  return !file.failed();
}

CueSheetData cueSheetOf(const RipPlan& plan, const DiscFacts& facts,
                        const std::vector<RecordingOutput::WrittenFile>& written,
                        uint64_t recordedBytes) {
  CueSheetData sheet;
  sheet.freedbDiscId = hex8(facts.freedb);
  if (facts.musicBrainz) sheet.musicBrainzDiscId = facts.musicBrainz->id;
  sheet.catalog = facts.layout.catalog;
  sheet.title = facts.layout.title;
  sheet.performer = facts.layout.performer;
  for (const RecordingOutput::WrittenFile& file : written) {
    sheet.files.push_back({file.name, static_cast<int64_t>(file.startByte / kSectorBytes)});
  }
  for (const PlannedTrack& track : plan.tracks) {
    if (track.number == 0 || track.startByte >= std::max<uint64_t>(recordedBytes, 1)) continue;
    CueTrack cue;
    cue.number = track.number;
    cue.startSector = static_cast<int64_t>(track.startByte / kSectorBytes);
    cue.pregapSector = track.pregapSector;
    if (track.number == 1 && plan.hiddenTrack) cue.pregapSector = 0;
    if (track.info != nullptr) {
      cue.flags = track.info->flags;
      cue.isrc = track.info->isrc;
      cue.title = track.info->title;
      cue.performer = track.info->performer;
    }
    sheet.tracks.push_back(cue);
  }
  return sheet;
}

// "trackNN.log" / "trackNN.cue" beside "trackNN.wav".
std::string besideName(const std::string& audioName, const std::string& extension) {
  return audioName.substr(0, audioName.rfind('.') + 1) + extension;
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
  CdStream& stream = parts.stream;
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
  RunGuard guard(stream, parts.diskCache, cacheSuspended);

  // What the source tells beyond the table of contents shapes the range: a
  // --split rip that holds track 1 also records audio hidden before it, and
  // an Enhanced CD's audio ends before its data session.
  device.readToc();
  const std::optional<DiscFacts> early = discFactsOf(device, parts.discs, settings.CDSUBUNIT);
  int32_t leadSectors = 0;
  if (early && options.split && range.fromTrack <= 1) {
    leadSectors = hiddenAudioSectors(early->layout, parts.discs, settings.CDSUBUNIT);
  }
  stream.setSampleOffset(options.offsetSamples);
  stream.setLeadSectors(leadSectors);
  stream.setRangeEnd(early ? audioEndLba(early->layout) : 0);
  if (!stream.init(static_cast<uint8_t>(range.fromTrack), static_cast<uint8_t>(range.toTrack))) {
    console.writeLine("Error - CD stream initialization failed.");
    return kExitStreamFailed;
  }
  guard.streamStarted();
  console.writeLine("");
  console.writeLine("CD stream initialized.");

  // Named after the track the stream really starts with: the stream sees only
  // the low 8 bits of the parameter, so clamping the full value here could
  // name another track than the one recorded.
  range.fromTrack = stream.firstRecordedTrack();
  const std::optional<DiscFacts> known = discFactsOf(device, parts.discs, settings.CDSUBUNIT);
  const DiscFacts facts = factsOrEmpty(known);
  if (leadSectors > 0 && (!known || hiddenTrackSectors(known->layout) != leadSectors)) {
    leadSectors = 0;  // the disc changed under us: record what the stream holds
  }
  const RipPlan plan =
      planRip(facts.layout, static_cast<uint8_t>(range.fromTrack),
              static_cast<uint64_t>(std::max(0, stream.totalBytes())), leadSectors);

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
  const LoopEnd end = copyLoop(parts, output, checks, bytesLeft);

  output.finish();
  guard.releaseStream();
  int exitCode = kExitDone;
  if (output.failed()) {
    if (end.midLine) console.write(kLineEnd);
    if (output.failedOnCreate()) {
      console.writeLine("Error - cannot create " + output.failedName() + ": " + output.reason() +
                        ".");
    } else {
      console.writeLine("Error - writing " + output.failedName() + " failed: " + output.reason() +
                        ".");
    }
    exitCode = kExitOutputFailed;
  } else {
    console.writeLine(" done");
  }

  // What went wrong on the disc is said once the recording is safe.
  if (stream.silencedSectorCount() > 0) {
    console.writeLine("Warning - " + std::to_string(stream.silencedSectorCount()) +
                      " unreadable sectors were recorded as silence.");
  }
  if (stream.inexactBlockCount() > 0) {
    console.writeLine("Warning - " + std::to_string(stream.inexactBlockCount()) +
                      " blocks had no exact match: the recording may repeat or drop audio there.");
  }
  const bool damaged = stream.silencedSectorCount() > 0 || stream.inexactBlockCount() > 0;
  if (exitCode == kExitDone && damaged) exitCode = kExitDamaged;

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

  if (options.cue && known && !output.writtenFiles().empty()) {
    const std::string name = besideName(output.firstName(), "cue");
    std::string reason;
    if (!writeTextFile(
            host.files, name,
            cueSheetText(cueSheetOf(plan, facts, output.writtenFiles(), checks.bytesSeen())),
            reason)) {
      console.writeLine("Error - writing " + name + " failed: " + reason + ".");
      if (exitCode == kExitDone) exitCode = kExitOutputFailed;
    }
  }

  if (options.log) {
    RipLog log;
    log.version = std::string(kProgramVersion);
    log.date = localTimeText();
    log.options = options.given;
    for (const std::string& p : host.parameters) log.options.push_back(p);
    log.firstTrack = static_cast<uint8_t>(range.fromTrack);
    log.lastTrack = plan.tracks.empty() ? log.firstTrack : plan.tracks.back().number;
    log.outputFile = output.firstName();
    log.drivePath = facts.driveName;
    log.driveModel = facts.driveModel;
    log.settings = settingsOf(settings);
    log.disc = facts.layout;
    log.accurateRipId = facts.accurateRip;
    log.musicBrainz = facts.musicBrainz;
    for (const RipChecks::Entry& entry : checks.entries()) {
      if (entry.sums.samplesSeen() == 0) continue;
      RipLogTrack track;
      track.number = entry.track->number;
      track.crc32 = entry.sums.crc32();
      track.accurateRipV1 = entry.sums.arV1();
      track.accurateRipV2 = entry.sums.arV2();
      track.result = entry.sums.complete() ? "recorded" : "(incomplete)";
      if (report) {
        for (std::size_t i = 0; i < report->tracks.size(); ++i) {
          if (report->tracks[i].number == track.number) track.result = report->verdicts[i].text();
        }
      }
      log.tracks.push_back(track);
    }
    log.blocksRead = stream.blocksRead();
    log.blocksWithoutExactMatch = stream.inexactBlockCount();
    log.largestShift_bytes = stream.largestShift();
    log.readErrors = readErrorsOf(stream.silencedSectors());
    if (report) log.accurateRipSummary = report->summary;
    log.exitCode = exitCode;
    const std::string name = besideName(output.firstName(), "log");
    std::string reason;
    if (!writeTextFile(host.files, name, ripLogYaml(log), reason)) {
      console.writeLine("Error - writing " + name + " failed: " + reason + ".");
      if (exitCode == kExitDone) exitCode = kExitOutputFailed;
    }
  }
  return exitCode;
}

}  // namespace pelkor
