#include "recorder/run_report.h"

#include <algorithm>
#include <ctime>

#include "cd/sizes.h"
#include "output/cue_sheet.h"
#include "output/replacing_file.h"
#include "recorder/usage.h"

namespace pelkor {
namespace {

std::string localTimeText() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  return text;
}

// CCM as the stream ran: low buffers turn it off.
std::vector<std::pair<std::string, std::string>> settingsOf(const Settings& s,
                                                            const StreamSetup& setup) {
  return {{"CDSUBUNIT", std::to_string(s.CDSUBUNIT)},
          {"POSERRORPROTECTION", std::to_string(s.POSERRORPROTECTION)},
          {"POSERRORTESTDEPTH", std::to_string(s.POSERRORTESTDEPTH)},
          {"CCM", std::to_string(setup.ccmOffForLowBuffers ? 0 : s.CCM)},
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
  // A sheet or a log cut short tells untruths: it never takes the name.
  file.finish(ReplacingFile::Partial::discard);
  reason = file.reason();
  return !file.failed();
}

// A file's name as the sheet in `sheetName` names it: from the sheet's own folder.
std::string besideSheet(const std::string& file, const std::string& sheetName) {
  const std::size_t slash = sheetName.rfind('/');
  if (slash == std::string::npos) return file;
  const std::string folder = sheetName.substr(0, slash + 1);
  return file.starts_with(folder) ? file.substr(folder.size()) : file;
}

CueSheetData cueSheetOf(const RipPlan& plan, const DiscFacts& facts,
                        const std::vector<WrittenFile>& written, uint64_t recordedBytes,
                        const std::string& sheetName) {
  CueSheetData sheet;
  sheet.freedbDiscId = hex8(facts.freedb);
  if (facts.musicBrainz) sheet.musicBrainzDiscId = facts.musicBrainz->id;
  sheet.catalog = facts.layout.catalog;
  sheet.title = facts.album ? facts.album->title : facts.layout.title;
  sheet.performer = facts.album ? facts.album->artist : facts.layout.performer;
  for (const WrittenFile& file : written) {
    sheet.files.push_back(
        {besideSheet(file.name, sheetName), static_cast<int64_t>(file.startByte / kSectorBytes)});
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
    if (const AlbumTrack* known = facts.album ? facts.album->track(track.number) : nullptr) {
      cue.title = known->title;
      cue.performer = known->artist;
    }
    sheet.tracks.push_back(cue);
  }
  return sheet;
}

}  // namespace

bool reportDamage(TextSink& console, const StreamDamage& damage) {
  const std::size_t silenced = damage.silencedSectors.size();
  if (silenced > 0) {
    console.writeLine("Warning - " + std::to_string(silenced) +
                      " unreadable sectors were recorded as silence.");
  }
  if (damage.inexactBlocks > 0) {
    console.writeLine("Warning - " + std::to_string(damage.inexactBlocks) +
                      " blocks had no exact match: the recording may repeat or drop audio there.");
  }
  if (damage.missingBytes > 0) {
    console.writeLine("Warning - the recording is " + std::to_string(damage.missingBytes) +
                      " bytes short of its planned length: the stream ended early.");
  }
  if (damage.unsettledStretches > 0) {
    console.writeLine("Warning - " + std::to_string(damage.unsettledStretches) +
                      " silent or repeating stretches could not be aligned: the audio after them "
                      "may be shifted.");
  }
  return silenced > 0 || damage.inexactBlocks > 0 || damage.missingBytes > 0 ||
         damage.unsettledStretches > 0;
}

bool writeCueSheetFile(FileSystem& files, TextSink& console, const RunRecord& run) {
  const std::string name = run.output.names().cueSheet();
  std::string reason;
  const CueSheetData sheet =
      cueSheetOf(run.plan, run.facts, run.output.writtenFiles(), run.loop.recordedBytes, name);
  if (writeTextFile(files, name, cueSheetText(sheet), reason)) {
    return true;
  }
  console.writeLine("Error - writing " + name + " failed: " + reason + ".");
  return false;
}

void writeCoverFile(FileSystem& files, TextSink& console, const RunRecord& run) {
  if (!run.facts.cover) return;
  const std::string& first = run.output.names().firstFile();
  const std::size_t slash = first.rfind('/');
  const std::string name = (slash == std::string::npos ? "" : first.substr(0, slash + 1)) +
                           "cover." + run.facts.cover->extension;
  const std::vector<uint8_t>& bytes = run.facts.cover->bytes;
  std::string reason;
  if (!writeTextFile(files, name, std::string(bytes.begin(), bytes.end()), reason)) {
    console.writeLine("Cover art: writing " + name + " failed: " + reason + ".");
  }
}

RipLog ripLogOf(const std::vector<std::string>& parameters, const RunOptions& options,
                const Settings& settings, const RunRecord& run) {
  const DiscFacts& facts = run.facts;
  const RipPlan& plan = run.plan;
  const RecordingOutput& output = run.output;
  const RipChecks& checks = run.checks;
  const StreamSetup& setup = run.setup;
  const StreamDamage& damage = run.damage;
  const VerifyReport* report = run.verify ? &*run.verify : nullptr;
  RipLog log;
  log.version = std::string(kProgramVersion);
  log.date = localTimeText();
  log.options = options.given;
  log.options.insert(log.options.end(), parameters.begin(), parameters.end());
  log.firstTrack = 0;
  for (const PlannedTrack& track : plan.tracks) {
    if (track.number == 0) continue;
    if (log.firstTrack == 0) log.firstTrack = track.number;
    log.lastTrack = track.number;
  }
  log.outputFile = output.names().firstFile();
  log.drivePath = facts.driveName;
  log.driveModel = facts.driveModel;
  log.settings = settingsOf(settings, setup);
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
    if (report != nullptr) {
      for (std::size_t i = 0; i < report->tracks.size(); ++i) {
        if (report->tracks[i].number == track.number) track.result = report->verdicts[i].text();
      }
    }
    log.tracks.push_back(track);
  }
  log.blocksRead = damage.blocksRead;
  log.blocksWithoutExactMatch = damage.inexactBlocks;
  log.largestShift_bytes = damage.largestShift;
  log.readErrors = readErrorsOf(damage.silencedSectors);
  if (report != nullptr) log.accurateRipSummary = report->summary;
  return log;
}

bool writeRipLogFile(FileSystem& files, TextSink& console, const RecordingOutput& output,
                     const RipLog& log) {
  const std::string name = output.names().log();
  std::string reason;
  if (writeTextFile(files, name, ripLogYaml(log), reason)) return true;
  console.writeLine("Error - writing " + name + " failed: " + reason + ".");
  return false;
}

}  // namespace pelkor
