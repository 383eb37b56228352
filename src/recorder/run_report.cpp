#include "recorder/run_report.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "cd/sizes.h"
#include "output/cue_sheet.h"
#include "recorder/file_digest.h"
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

std::span<const uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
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

std::vector<RipLogFile> filesOf(FileSystem& files, const std::vector<WrittenFile>& written,
                                uint64_t recordedBytes) {
  std::vector<RipLogFile> logged;
  for (std::size_t i = 0; i < written.size(); ++i) {
    const uint64_t end = i + 1 < written.size() ? written[i + 1].startByte : recordedBytes;
    const uint64_t bytes = end > written[i].startByte ? end - written[i].startByte : 0;
    const std::string& digest = written[i].contentDigest;
    // A file that stands nowhere has no digest: the one under its name is not this run's.
    const std::string sha256 = written[i].standsNowhere ? ""
                               : digest.empty()         ? fileSha256(files, written[i].name)
                                                        : digest;
    logged.push_back({written[i].name, bytes / kSampleBytes, sha256});
  }
  return logged;
}

void driveOf(RipLog& log, const DiscFacts& facts, const RunOptions& options) {
  log.drivePath = facts.driveName;
  log.driveModel = facts.driveModel;
  log.driveIsImage = !facts.drive.device;
  log.driveVendor = facts.drive.vendor;
  log.driveProduct = facts.drive.model;
  log.driveRevision = facts.drive.revision;
  log.readOffset_samples = options.offsetSamples;
  const bool given = std::any_of(options.given.begin(), options.given.end(),
                                 [](const std::string& o) { return o.starts_with("--offset"); });
  log.readOffsetChosen = given ? "--offset" : "none given";
}

std::vector<RipLogPressing> pressingsOf(const RecordedTrack& track,
                                        const AccurateRipLookup& lookup) {
  std::vector<RipLogPressing> pressings;
  for (const PressingCheck& check : pressingChecks(track, lookup)) {
    pressings.push_back(
        {check.pressing, check.entry.checksum, check.entry.confidence, check.version});
  }
  return pressings;
}

const KeptTrack* keptTrackOf(const RunRecord& run, uint8_t number) {
  if (!run.resume) return nullptr;
  for (const std::vector<KeptTrack>* kept : {&run.resume->before, &run.resume->after}) {
    for (const KeptTrack& track : *kept) {
      if (track.number == number) return &track;
    }
  }
  return nullptr;
}

void countEvent(RipLogDamage& damage, DamageKind kind) {
  switch (kind) {
    case DamageKind::inexactBlock: ++damage.inexactBlocks; return;
    case DamageKind::rescuedBlock: ++damage.rescuedBlocks; return;
    case DamageKind::rescuedRead: ++damage.rescuedReads; return;
    case DamageKind::unrescuedRead: ++damage.unrescuedReads; return;
    case DamageKind::settledStretch: ++damage.settledStretches; return;
    case DamageKind::unplacedBlock:
      // The summary counts an unplaced block among the inexact ones too.
      ++damage.unsettledBlocks;
      ++damage.inexactBlocks;
      return;
    case DamageKind::unsettledStretch: ++damage.unsettledStretches; return;
  }
}

bool holds(const RipLogTrack& track, int32_t lba) {
  return lba >= track.startLba && lba < track.startLba + track.sectors;
}

RipLogDamage damageWithin(const std::vector<DamageEvent>& events, const RipLogTrack& track) {
  RipLogDamage damage;
  for (const DamageEvent& event : events) {
    if (holds(track, event.lba)) countEvent(damage, event.kind);
  }
  return damage;
}

// The events no track this run recorded holds: a kept track's values are
// its earlier run's, so what this run did there counts outside too.
RipLogDamage damageOutside(const std::vector<DamageEvent>& events,
                           const std::vector<RipLogTrack>& tracks) {
  RipLogDamage damage;
  for (const DamageEvent& event : events) {
    const bool inTrack = std::any_of(tracks.begin(), tracks.end(), [&](const RipLogTrack& track) {
      return track.keptFrom.empty() && holds(track, event.lba);
    });
    if (!inTrack) countEvent(damage, event.kind);
  }
  return damage;
}

RipLogTrack trackLogOf(const RipChecks::Entry& entry, const RunRecord& run) {
  const VerifyReport* report = run.verify ? &*run.verify : nullptr;
  const StreamDamage& damage = run.damage;
  const PlannedTrack& planned = *entry.track;
  RipLogTrack track;
  track.number = planned.number;
  track.crc32 = entry.sums.crc32();
  track.accurateRipV1 = entry.sums.arV1();
  track.accurateRipV2 = entry.sums.arV2();
  track.result = entry.sums.complete() ? "recorded" : "(incomplete)";
  track.startLba = planned.startLba;
  track.sectors = planned.sectors;
  track.samples = entry.sums.samplesSeen();
  if (planned.info != nullptr && planned.info->pregapLba) {
    track.pregapSectors = planned.startLba - *planned.info->pregapLba;
  }
  track.peak = entry.peak.peak();
  track.unreadableSectors =
      std::count_if(damage.silencedSectors.begin(), damage.silencedSectors.end(), [&](int32_t lba) {
        return lba >= planned.startLba && lba < planned.startLba + planned.sectors;
      });
  track.damage = damageWithin(damage.events, track);
  if (const TrackReads* reads = run.test ? run.test->of(track.number) : nullptr) {
    track.testCrc32 = run.test->testCrcOf(track.number);
    track.testReads = reads->crcs;
  }
  if (report == nullptr || planned.number == 0) return track;
  for (std::size_t i = 0; i < report->tracks.size(); ++i) {
    if (report->tracks[i].number != track.number) continue;
    track.result = report->verdicts[i].text();
    track.pressings = pressingsOf(report->tracks[i], report->lookup);
  }
  if (const CtdbVerdict* ctdb = report->ctdbVerdictOf(track.number)) {
    track.ctdbCrc = ctdb->crc;
    track.ctdbResult = ctdb->text();
  }
  return track;
}

}  // namespace

namespace {

// What retries did for the unreadable sectors, and what the policy cost:
// said in the warning about them.
std::string silenceNotes(const StreamDamage& damage) {
  std::vector<std::string> notes;
  const uint32_t failed = damage.rescuedReads + damage.unrescuedReads;
  if (failed > 0) {
    notes.push_back("retries rescued " + std::to_string(damage.rescuedReads) + " of " +
                    std::to_string(failed) + " failed reads");
  }
  if (damage.requestsGivenUpWhole > 0) {
    notes.push_back("with /ACTONCDREADERROR=1 only the unreadable sectors would have been lost");
  }
  std::string text;
  for (const std::string& note : notes) text += (text.empty() ? " (" : "; ") + note;
  return text.empty() ? text : text + ")";
}

// A rip without damage whose reads retries rescued says so.
void reportRescues(TextSink& console, const StreamDamage& damage) {
  if (damage.rescuedReads > 0) {
    console.writeLine("Retries rescued " + std::to_string(damage.rescuedReads) + " failed reads.");
  }
  if (damage.rescuedBlocks > 0) {
    console.writeLine("Re-reads rescued " + std::to_string(damage.rescuedBlocks) +
                      " blocks without an exact match.");
  }
}

// What a start the copies did not prove may hold.
std::string unprovenStartLine(const StreamDamage& damage) {
  const int32_t samples = std::abs(damage.largestShift) / static_cast<int32_t>(kFrameBytes);
  if (damage.startCopies == 0 && damage.startBeyondReach == 0) {
    return "Warning - the recording starts where the drive's first read landed, and its reads "
           "landed up to " +
           std::to_string(samples) +
           " samples apart: the whole recording may be shifted by up to " +
           std::to_string(samples) + " samples.";
  }
  const std::string reach = damage.startBeyondReach > 0
                                ? "more than a sector"
                                : "up to " + std::to_string(damage.startSpread / 8) + " samples";
  return "Warning - copies of the first block did not prove where the recording starts (" +
         std::to_string(damage.startCopies) + " placed, " +
         std::to_string(damage.startBeyondReach) +
         " beyond a sector's reach): the whole recording may be shifted by " + reach + ".";
}

}  // namespace

bool reportDamage(TextSink& console, const StreamDamage& damage, bool audioEndsAtLeadOut) {
  const std::size_t silenced = damage.silencedSectors.size();
  if (!damage.warned()) {
    reportRescues(console, damage);
    return false;
  }
  // Without unmatched blocks, whose warning counts them, the rescues stand
  // on their own line.
  if (damage.inexactBlocks == 0) reportRescues(console, damage);
  if (silenced > 0) {
    console.writeLine("Warning - " + std::to_string(silenced) +
                      " unreadable sectors were recorded as silence" + silenceNotes(damage) + ".");
  }
  if (damage.inexactBlocks > 0) {
    const std::string rescued =
        damage.rescuedBlocks > 0
            ? " (re-reads rescued " + std::to_string(damage.rescuedBlocks) + " others)"
            : "";
    console.writeLine("Warning - " + std::to_string(damage.inexactBlocks) +
                      " blocks had no exact match: the recording may repeat or drop audio there" +
                      rescued + ".");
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
  if (damage.startUnproven) console.writeLine(unprovenStartLine(damage));
  if (damage.lateStartBytes > 0) {
    console.writeLine("Warning - the first " + std::to_string(damage.lateStartBytes) +
                      " bytes after the disc's start were recorded as silence: the drive's first "
                      "read landed late at every try.");
  }
  if (damage.earlyEndBytes > 0) {
    console.writeLine("Warning - the last " + std::to_string(damage.earlyEndBytes) +
                      " bytes before " + (audioEndsAtLeadOut ? "the lead-out" : "the data track") +
                      " were recorded as silence: the drive's last read landed early at every "
                      "try.");
  }
  if (damage.shortFills > 0) {
    console.writeLine("Warning - the drive's cache could not be turned over " +
                      std::to_string(damage.shortFills) +
                      " times: the disc is too short for reads away from the range, and position "
                      "errors may have gone unseen.");
  }
  return true;
}

bool writeCueSheetFile(CompanionFiles& companions, TextSink& console, const RunRecord& run) {
  const std::string name = run.output.names().cueSheet();
  std::string reason;
  const CueSheetData sheet =
      cueSheetOf(run.rangePlan(), run.facts, run.rangeFiles(), run.rangeBytes(), name);
  if (companions.write(name, bytesOf(cueSheetText(sheet)), reason)) return true;
  console.writeLine("Error - writing " + name + " failed: " + reason + ".");
  return false;
}

void writeCoverFile(CompanionFiles& companions, TextSink& console, const RunRecord& run) {
  if (!run.facts.cover) return;
  const std::string& first = run.output.names().firstFile();
  const std::size_t slash = first.rfind('/');
  const std::string name = (slash == std::string::npos ? "" : first.substr(0, slash + 1)) +
                           "cover." + run.facts.cover->extension;
  std::string reason;
  if (!companions.write(name, run.facts.cover->bytes, reason)) {
    console.writeLine("Cover art: writing " + name + " failed: " + reason + ".");
  }
}

RipLog ripLogOf(FileSystem& files, const std::vector<std::string>& parameters,
                const RunOptions& options, const Settings& settings, const RunRecord& run) {
  const DiscFacts& facts = run.facts;
  const RecordingOutput& output = run.output;
  const StreamDamage& damage = run.damage;
  const VerifyReport* report = run.verify ? &*run.verify : nullptr;
  RipLog log;
  log.version = std::string(kProgramVersion);
  log.date = localTimeText();
  log.options = options.given;
  log.options.insert(log.options.end(), parameters.begin(), parameters.end());
  log.firstTrack = 0;
  for (const PlannedTrack& track : run.rangePlan().tracks) {
    if (track.number == 0) continue;
    if (log.firstTrack == 0) log.firstTrack = track.number;
    log.lastTrack = track.number;
  }
  log.outputFile = output.names().firstFile();
  log.files = filesOf(files, run.rangeFiles(), run.rangeBytes());
  driveOf(log, facts, options);
  log.settings = settingsOf(settings, run.setup);
  log.disc = facts.layout;
  log.accurateRipId = facts.accurateRip;
  log.musicBrainz = facts.musicBrainz;
  // A kept track is logged as the earlier run logged it.
  auto addTrack = [&](const RipChecks::Entry& entry) {
    if (const KeptTrack* kept = keptTrackOf(run, entry.track->number)) {
      log.tracks.push_back(kept->track);
    } else if (entry.sums.samplesSeen() > 0) {
      log.tracks.push_back(trackLogOf(entry, run));
    }
  };
  if (const std::optional<RipChecks::Entry>& hidden = run.checks.hidden()) addTrack(*hidden);
  for (const RipChecks::Entry& entry : run.checks.entries()) addTrack(entry);
  log.blocksRead = damage.blocksRead;
  log.blocksWithoutExactMatch = damage.inexactBlocks;
  log.largestShift_bytes = damage.largestShift;
  log.readErrors = readErrorsOf(damage.silencedSectors);
  log.missingBytes = damage.missingBytes;
  log.unsettledStretches = damage.unsettledStretches;
  log.rescuedReads = damage.rescuedReads;
  log.unrescuedReads = damage.unrescuedReads;
  log.requestsGivenUpWhole = damage.requestsGivenUpWhole;
  log.rescuedBlocks = damage.rescuedBlocks;
  log.startCopies = damage.startCopies;
  log.startSpread_bytes = damage.startSpread;
  log.settledStretches = damage.settledStretches;
  log.unsettledBlocks = damage.unsettledBlocks;
  log.earlyEndBytes = damage.earlyEndBytes;
  log.lateStartBytes = damage.lateStartBytes;
  log.shortFills = damage.shortFills;
  log.outsideTracks = damageOutside(damage.events, log.tracks);
  if (run.test) log.unconfirmedTracks = run.test->unconfirmed();
  if (report != nullptr) {
    log.accurateRipSummary = report->summary;
    log.ctdbSummary = report->ctdb.line();
    log.ctdbToc = report->ctdb.tocString;
    log.ctdbCrc = report->ctdb.disc.crc;
  }
  return log;
}

bool writeRipLogFile(CompanionFiles& companions, TextSink& console, const RecordingOutput& output,
                     const RipLog& log) {
  const std::string name = output.names().log();
  std::string reason;
  if (companions.write(name, bytesOf(sealedRipLog(log)), reason, failedLogName(name))) return true;
  console.writeLine("Error - writing " + name + " failed: " + reason + ".");
  return false;
}

std::string failedLogName(const std::string& logName) { return logName + ".failed"; }

bool placeCompanionFiles(CompanionFiles& companions, TextSink& console, const OutputNames& names,
                         bool runCompleted) {
  bool placed = true;
  for (const CompanionFiles::Placed& file : companions.place(runCompleted)) {
    if (file.reason.empty()) continue;
    // The cover is the one whose failure changes nothing else.
    if (file.finalName != names.cueSheet() && file.finalName != names.log()) {
      console.writeLine("Cover art: writing " + file.finalName + " failed: " + file.reason + ".");
      continue;
    }
    console.writeLine("Error - writing " + file.finalName + " failed: " + file.reason + ".");
    placed = false;
  }
  return placed;
}

Result<std::string> readLogText(FileSystem& files, const std::string& path) {
  std::string reason;
  std::unique_ptr<InputFile> file = files.openRead(path, reason);
  if (!file) return Failure{reason};
  std::string text;
  std::vector<uint8_t> buffer(1 << 16);
  long got = 0;
  while (text.size() <= kMaxLog_bytes && (got = file->read(buffer.data(), buffer.size())) > 0) {
    text.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(got));
  }
  if (got < 0) return Failure{""};
  return text;
}

int checkRipLogFile(FileSystem& files, TextSink& console, const std::string& path) {
  const Result<std::string> text = readLogText(files, path);
  if (!text) {
    console.writeLine("Error - cannot read " + path +
                      (text.reason().empty() ? "." : ": " + text.reason() + "."));
    return 1;
  }
  if (text->size() > kMaxLog_bytes) {
    console.writeLine(path + ": too large for a log (more than " + std::to_string(kMaxLog_bytes) +
                      " bytes).");
    return 1;
  }
  const bool holds = sealHolds(*text);
  console.writeLine(path + (holds ? ": the log's seal holds." : ": the log's seal does not hold."));
  return holds ? 0 : 1;
}

}  // namespace pelkor
