#include "recorder/rip_checks.h"

#include <algorithm>

#include "recorder/usage.h"
#include "verify/checksums.h"
#include "verify/offset_finder.h"

namespace pelkor {

RipChecks::RipChecks(const RipPlan& plan, const DiscLayout* ctdbDisc) {
  for (const PlannedTrack& track : plan.tracks) {
    const uint32_t samples = static_cast<uint32_t>(std::max(0, track.sectors)) * kSectorSamples;
    Entry entry{&track, TrackChecksums(samples, track.firstOfDisc, track.lastAudioOfDisc), {}};
    if (track.number == 0) {
      hidden_ = entry;
    } else {
      entries_.push_back(entry);
    }
  }
  if (ctdbDisc != nullptr) watchCtdb(plan, *ctdbDisc);
}

// The CTDB counts the disc's first run of audio tracks, wherever the
// recording starts and ends: positions outside it are never seen.
void RipChecks::watchCtdb(const RipPlan& plan, const DiscLayout& disc) {
  auto streamSample = [&](int32_t lba) { return int64_t(lba - plan.startLba) * kSectorSamples; };
  std::vector<int64_t> starts;
  auto track = std::find_if(disc.tracks.begin(), disc.tracks.end(),
                            [](const TrackInfo& t) { return t.isAudio; });
  for (; track != disc.tracks.end() && track->isAudio; ++track) {
    starts.push_back(streamSample(track->startLba));
    ctdbNumbers_.push_back(track->number);
  }
  // Audio tracks after a data track in between are no part of what the CTDB counts.
  const TrackInfo* last = lastAudioTrack(disc);
  if (starts.empty() || last == nullptr || last->number != ctdbNumbers_.back()) return;
  ctdbLayout_ = pelkor::ctdbLayout(starts, streamSample(audioEndLba(disc)));
  if (!ctdbLayout_) return;
  const std::vector<int64_t> marks = ctdbMarks(*ctdbLayout_);
  ctdbCrcs_.emplace(marks, kCtdbMarkReach_samples);
}

void RipChecks::feed(Entry& entry, std::span<const uint8_t> bytes, uint64_t begin) {
  const uint64_t end = begin + bytes.size();
  const uint64_t trackBegin = entry.track->startByte;
  const uint64_t trackEnd = trackBegin + uint64_t(entry.sums.totalSamples()) * kSampleBytes;
  const uint64_t from = std::max(begin, trackBegin);
  const uint64_t to = std::min(end, trackEnd);
  if (from >= to) return;
  const std::span<const uint8_t> piece = bytes.subspan(from - begin, to - from);
  entry.sums.add(piece);
  entry.peak.add(piece);
}

void RipChecks::add(std::span<const uint8_t> bytes) {
  if (ctdbCrcs_) ctdbCrcs_->add(bytes);
  for (Entry& entry : entries_) feed(entry, bytes, position_);
  if (hidden_) feed(*hidden_, bytes, position_);
  position_ += bytes.size();
}

void RipChecks::markInto(Mark& mark) const {
  mark.entries.assign(entries_.begin(), entries_.end());
  mark.hidden = hidden_;
  mark.position = position_;
  mark.ctdb.reset();
  if (ctdbCrcs_) mark.ctdb = ctdbCrcs_->mark();
}

void RipChecks::rewind(const Mark& mark) {
  entries_.assign(mark.entries.begin(), mark.entries.end());
  hidden_ = mark.hidden;
  position_ = mark.position;
  if (ctdbCrcs_ && mark.ctdb) ctdbCrcs_->rewind(*mark.ctdb);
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

namespace {

// Where the database's sums lie in the recording around a track that is not
// accurate where it was recorded, read back from the files; what the slide
// needs beyond the recording's ends is read from the disc.
std::optional<OffsetMatch> shiftedMatch(const RipChecks::Entry& entry, const RecordedTrack& track,
                                        const AccurateRipLookup& lookup,
                                        const RecordedReader& reader,
                                        const DiscAudioReader& around) {
  const std::vector<AccurateRipTrackEntry> database = databaseChecksums(lookup, track.discPosition);
  if (database.empty()) return std::nullopt;
  const PlannedTrack& planned = *entry.track;
  const auto margin = int64_t{kMaxOffsetShift_samples} * kSampleBytes;
  const auto trackBytes = int64_t{entry.sums.totalSamples()} * kSampleBytes;
  const int64_t from = static_cast<int64_t>(planned.startByte) - margin;
  const int64_t to = static_cast<int64_t>(planned.startByte) + trackBytes + margin;
  const int64_t filesFrom = std::max<int64_t>(from, 0);
  const std::vector<uint8_t> recorded =
      reader(static_cast<uint64_t>(filesFrom), static_cast<uint64_t>(to - filesFrom));
  if (recorded.empty()) return std::nullopt;
  // Silence wherever neither the files nor the disc give the samples.
  std::vector<uint8_t> window(static_cast<std::size_t>(to - from), 0);
  std::copy(recorded.begin(), recorded.end(), window.begin() + (filesFrom - from));
  const int64_t filesEnd = filesFrom + static_cast<int64_t>(recorded.size());
  const std::size_t knownBytes = std::min<std::size_t>(recorded.size(), kSectorBytes);
  auto fill = [&](int64_t start, int64_t end, int64_t knownByte, std::span<const uint8_t> known) {
    if (!around || start >= end) return;
    const std::vector<uint8_t> disc =
        around(start, static_cast<uint64_t>(end - start), knownByte, known);
    if (disc.size() == static_cast<std::size_t>(end - start)) {
      std::copy(disc.begin(), disc.end(), window.begin() + (start - from));
    }
  };
  const std::span<const uint8_t> got(recorded);
  fill(from, filesFrom, filesFrom, got.first(knownBytes));
  fill(filesEnd, to, filesEnd - static_cast<int64_t>(knownBytes), got.last(knownBytes));
  OffsetSearch search;
  search.recorded = window;
  search.trackStartSample = margin / kSampleBytes;
  search.trackSamples = entry.sums.totalSamples();
  search.isFirstTrack = planned.firstOfDisc;
  search.isLastTrack = planned.lastAudioOfDisc;
  return findReadOffset(search, database);
}

// The read offset to advise, only when it is consistent: the same shift on
// two tracks, or on the one track of a one-track rip with confidence 2 or
// more. One track's match alone may be another pressing's, or chance.
std::optional<int> adviseOffset(const RipChecks& checks, const VerifyReport& report,
                                const RecordedReader& reader, const DiscAudioReader& around) {
  std::vector<std::pair<int, int>> votes;  // shift, tracks
  std::optional<OffsetMatch> only;
  for (std::size_t i = 0; i < report.tracks.size(); ++i) {
    if (report.verdicts[i].kind != TrackVerdict::Kind::notAccurate) continue;
    const std::optional<OffsetMatch> match =
        shiftedMatch(checks.entries()[i], report.tracks[i], report.lookup, reader, around);
    if (!match || match->shift_samples == 0) continue;
    only = match;
    auto vote = std::find_if(votes.begin(), votes.end(),
                             [&](const auto& v) { return v.first == match->shift_samples; });
    if (vote == votes.end()) {
      votes.emplace_back(match->shift_samples, 1);
    } else if (++vote->second == 2) {
      return vote->first;
    }
  }
  if (report.tracks.size() == 1 && only && only->confidence >= 2) return only->shift_samples;
  return std::nullopt;
}

CtdbReport checkCtdb(const RipChecks& checks, const DiscFacts& facts, const std::string& url,
                     const std::function<bool()>& stopped) {
  CtdbFetchOptions fetch;
  fetch.baseUrl = url;
  fetch.version = std::string(kProgramVersion);
  fetch.stopped = stopped;
  const std::string toc = ctdbTocString(facts.layout);
  CtdbLookup lookup;
  if (stopped && stopped()) {
    lookup.reason = kLookupStopped;
  } else if (checks.ctdbCrcs() == nullptr) {
    lookup.reason = "the audio is too short";
  } else {
    lookup = fetchCtdb(toc, fetch);
  }
  const CrcMarks none({}, 0);
  CtdbReport report = judgeCtdb(lookup, checks.ctdbLayout(),
                                checks.ctdbCrcs() != nullptr ? *checks.ctdbCrcs() : none);
  report.tocString = toc;
  return report;
}

}  // namespace

VerifyUrls verifyUrlsOf(const Environment& environment) {
  return {environment.get("PELKOR_ACCURATERIP_URL").value_or(kDefaultAccurateRipUrl),
          environment.get("PELKOR_CTDB_URL").value_or(kDefaultCtdbUrl)};
}

bool VerifyReport::accurateRipAccurate() const {
  if (verdicts.empty()) return false;
  return std::all_of(verdicts.begin(), verdicts.end(),
                     [](const TrackVerdict& v) { return v.kind == TrackVerdict::Kind::accurate; });
}

bool VerifyReport::notAccurate() const {
  const bool ctdbAccurate = ctdb.disc.kind == CtdbVerdict::Kind::accurate;
  const bool ctdbNot = ctdb.disc.kind == CtdbVerdict::Kind::notAccurate;
  return !accurateRipAccurate() && !ctdbAccurate && (anyNotAccurate || ctdbNot);
}

const CtdbVerdict* VerifyReport::ctdbVerdictOf(uint8_t trackNumber) const {
  for (std::size_t i = 0; i < ctdbTrackNumbers.size() && i < ctdb.tracks.size(); ++i) {
    if (ctdbTrackNumbers[i] == trackNumber) return &ctdb.tracks[i];
  }
  return nullptr;
}

VerifyReport verifyRecording(const RipChecks& checks, const DiscFacts& facts,
                             const VerifyUrls& urls, const RecordedReader& reader,
                             const std::function<bool()>& stopped, const DiscAudioReader& around) {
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
  fetch.baseUrl = urls.accurateRip;
  fetch.version = std::string(kProgramVersion);
  fetch.stopped = stopped;
  report.lookup = fetchAccurateRip(facts.accurateRip, fetch);

  for (std::size_t i = 0; i < report.tracks.size(); ++i) {
    const RecordedTrack& track = report.tracks[i];
    TrackVerdict verdict = verdictFor(track, report.lookup);
    report.anyNotAccurate =
        report.anyNotAccurate || verdict.kind == TrackVerdict::Kind::notAccurate;
    report.verdicts.push_back(std::move(verdict));
  }
  if (reader) report.readOffset = adviseOffset(checks, report, reader, around);
  report.summary = accurateRipSummary(report.verdicts, report.lookup);
  report.ctdb = checkCtdb(checks, facts, urls.ctdb, stopped);
  report.ctdbTrackNumbers = checks.ctdbTrackNumbers();
  return report;
}

void writeVerifyReport(TextSink& console, const VerifyReport& report) {
  for (std::size_t i = 0; i < report.tracks.size(); ++i) {
    const std::optional<uint32_t> test =
        i < report.testCrcs.size() ? report.testCrcs[i] : std::nullopt;
    console.writeLine(trackLine(report.tracks[i], report.verdicts[i], test));
  }
  console.writeLine(report.summary);
  console.writeLine(report.ctdb.line());
  if (report.readOffset) console.writeLine(offsetAdvice(*report.readOffset));
}

}  // namespace pelkor
