#include "recorder/rip_checks.h"

#include <algorithm>

#include "recorder/usage.h"
#include "verify/checksums.h"
#include "verify/offset_finder.h"

namespace pelkor {

RipChecks::RipChecks(const RipPlan& plan) {
  for (const PlannedTrack& track : plan.tracks) {
    if (track.number == 0) continue;
    const uint32_t samples = static_cast<uint32_t>(std::max(0, track.sectors)) * kSectorSamples;
    entries_.push_back({&track, TrackChecksums(samples, track.firstOfDisc, track.lastAudioOfDisc)});
  }
}

void RipChecks::add(std::span<const uint8_t> bytes) {
  const uint64_t begin = position_;
  const uint64_t end = begin + bytes.size();
  for (Entry& entry : entries_) {
    const uint64_t trackBegin = entry.track->startByte;
    const uint64_t trackEnd = trackBegin + uint64_t(entry.sums.totalSamples()) * kSampleBytes;
    const uint64_t from = std::max(begin, trackBegin);
    const uint64_t to = std::min(end, trackEnd);
    if (from < to) entry.sums.add(bytes.subspan(from - begin, to - from));
  }
  position_ = end;
}

const TrackChecksums* RipChecks::checksumsOf(uint8_t trackNumber) const {
  for (const Entry& entry : entries_) {
    if (entry.track->number == trackNumber) return &entry.sums;
  }
  return nullptr;
}

std::vector<std::string> RipChecks::finalTags(uint8_t trackNumber) const {
  const TrackChecksums* sums = checksumsOf(trackNumber);
  if (sums == nullptr || !sums->complete()) return {};
  return {"CRC32=" + checksumText(sums->crc32()), "ACCURATERIPV2=" + checksumText(sums->arV2())};
}

VerifyReport verifyRecording(const RipChecks& checks, const DiscFacts& facts,
                             const std::string& baseUrl, const RecordedReader& reader,
                             const std::function<bool()>& stopped) {
  VerifyReport report;
  for (const RipChecks::Entry& entry : checks.entries()) {
    if (entry.sums.samplesSeen() == 0 && !entry.sums.complete()) continue;
    RecordedTrack track;
    track.number = entry.track->number;
    track.discPosition = entry.track->discPosition;
    track.complete = entry.sums.complete();
    track.crc32 = entry.sums.crc32();
    track.arV1 = entry.sums.arV1();
    track.arV2 = entry.sums.arV2();
    report.tracks.push_back(track);
  }
  AccurateRipFetchOptions fetch;
  fetch.baseUrl = baseUrl;
  fetch.version = std::string(kProgramVersion);
  fetch.stopped = stopped;
  report.lookup = fetchAccurateRip(facts.accurateRip, fetch);

  for (std::size_t i = 0; i < report.tracks.size(); ++i) {
    const RecordedTrack& track = report.tracks[i];
    TrackVerdict verdict = verdictFor(track, report.lookup);
    report.anyNotAccurate =
        report.anyNotAccurate || verdict.kind == TrackVerdict::Kind::notAccurate;
    if (verdict.kind == TrackVerdict::Kind::notAccurate && reader && !report.readOffset) {
      std::vector<AccurateRipTrackEntry> database =
          databaseChecksums(report.lookup, track.discPosition);
      const PlannedTrack& planned = *checks.entries()[i].track;
      const uint64_t margin = uint64_t(kMaxOffsetShift_samples) * kSampleBytes;
      const uint64_t from = planned.startByte > margin ? planned.startByte - margin : 0;
      const uint64_t trackBytes = uint64_t(checks.entries()[i].sums.totalSamples()) * kSampleBytes;
      std::vector<uint8_t> window = reader(from, planned.startByte - from + trackBytes + margin);
      OffsetSearch search;
      search.recorded = window;
      search.trackStartSample = static_cast<int64_t>((planned.startByte - from) / kSampleBytes);
      search.trackSamples = checks.entries()[i].sums.totalSamples();
      search.isFirstTrack = planned.firstOfDisc;
      search.isLastTrack = planned.lastAudioOfDisc;
      if (!database.empty() && !window.empty()) {
        std::optional<OffsetMatch> match = findReadOffset(search, database);
        if (match && match->shift_samples != 0) report.readOffset = match->shift_samples;
      }
    }
    report.verdicts.push_back(std::move(verdict));
  }
  report.summary = accurateRipSummary(report.verdicts, report.lookup);
  return report;
}

void writeVerifyReport(TextSink& console, const VerifyReport& report) {
  for (std::size_t i = 0; i < report.tracks.size(); ++i) {
    console.writeLine(trackLine(report.tracks[i], report.verdicts[i]));
  }
  console.writeLine(report.summary);
  if (report.readOffset) console.writeLine(offsetAdvice(*report.readOffset));
}

}  // namespace pelkor
