// The CTDB's verdicts on a recording: where its stretches lie, and which
// entries' CRCs the recording's meet, at which shift.

#include <algorithm>
#include <limits>

#include "verify/ctdb.h"

namespace pelkor {
namespace {

using Kind = CtdbVerdict::Kind;

CtdbVerdict verdictOf(Kind kind, std::string reason = {}) {
  CtdbVerdict verdict;
  verdict.kind = kind;
  verdict.reason = std::move(reason);
  return verdict;
}

uint64_t totalOf(const std::vector<CtdbEntry>& entries) {
  uint64_t total = 0;
  for (const CtdbEntry& entry : entries) total += entry.confidence;
  return total;
}

// The entries whose disc CRC the recording meets within the shifts allowed,
// each with the shift nearest to 0 it meets it at.
std::vector<std::optional<int>> discMatches(const std::vector<CtdbEntry>& entries,
                                            const CtdbSpan& disc, const CrcMarks& crcs) {
  std::vector<std::optional<int>> shifts(entries.size());
  std::size_t left = entries.size();
  crcs.forEachShift(disc.from, disc.to, kCtdbDiscShift_samples, [&](int shift, uint32_t crc) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!shifts[i] && entries[i].crc32 == crc) {
        shifts[i] = shift;
        --left;
      }
    }
    return left == 0;
  });
  return shifts;
}

CtdbVerdict judgeDisc(const std::vector<CtdbEntry>& entries, const CtdbSpan& disc,
                      const CrcMarks& crcs, std::vector<std::optional<int>>& shifts) {
  CtdbVerdict verdict = verdictOf(Kind::notAccurate);
  verdict.total = totalOf(entries);
  verdict.crc = crcs.crcOf(disc.from, disc.to);
  shifts = discMatches(entries, disc, crcs);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!shifts[i]) continue;
    // An entry met is a match, also one at confidence 0 (no submission
    // besides the one that made it agrees): its confidence tells that.
    verdict.kind = Kind::accurate;
    verdict.confidence += entries[i].confidence;
    if (!verdict.shift_samples || std::abs(*shifts[i]) < std::abs(*verdict.shift_samples)) {
      verdict.shift_samples = shifts[i];
    }
  }
  return verdict;
}

CtdbVerdict judgeTrack(const std::vector<CtdbEntry>& entries, std::size_t index,
                       const CtdbSpan& span, const CrcMarks& crcs,
                       const std::vector<std::optional<int>>& discShifts) {
  CtdbVerdict verdict = verdictOf(Kind::notAccurate);
  verdict.total = totalOf(entries);
  verdict.crc = crcs.crcOf(span.from, span.to);
  if (!verdict.crc) return verdictOf(Kind::incomplete);
  std::vector<bool> met(entries.size(), false);
  bool anyTrackCrc = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (index >= entries[i].trackCrcs.size()) continue;
    anyTrackCrc = true;
    // An entry met on the whole disc is met at that shift first.
    if (discShifts[i]) {
      const std::optional<uint32_t> crc =
          crcs.crcOf(span.from + *discShifts[i], span.to + *discShifts[i]);
      met[i] = crc && *crc == entries[i].trackCrcs[index];
      if (met[i] && !verdict.shift_samples) verdict.shift_samples = discShifts[i];
    }
  }
  if (!anyTrackCrc) return verdictOf(Kind::notChecked, "no track checksums in the database");
  crcs.forEachShift(span.from, span.to, kCtdbTrackShift_samples, [&](int shift, uint32_t crc) {
    bool all = true;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (index >= entries[i].trackCrcs.size() || met[i]) continue;
      if (entries[i].trackCrcs[index] == crc) {
        met[i] = true;
        if (!verdict.shift_samples) verdict.shift_samples = shift;
      } else {
        all = false;
      }
    }
    return all;
  });
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!met[i]) continue;
    verdict.kind = Kind::accurate;  // at confidence 0 too, as on the whole disc
    verdict.confidence += entries[i].confidence;
  }
  return verdict;
}

// A range of the disc: accurate when every track held whole is, with the
// least confidence among them.
CtdbVerdict judgeByTracks(const std::vector<CtdbVerdict>& tracks, uint64_t total) {
  CtdbVerdict verdict = verdictOf(Kind::accurate);
  verdict.total = total;
  verdict.confidence = std::numeric_limits<uint64_t>::max();
  bool any = false;
  for (const CtdbVerdict& track : tracks) {
    if (track.kind == Kind::incomplete) continue;
    if (track.kind == Kind::notChecked) return track;
    any = true;
    verdict.confidence = std::min(verdict.confidence, track.confidence);
    if (track.kind == Kind::notAccurate) verdict.kind = Kind::notAccurate;
  }
  if (!any) return verdictOf(Kind::notChecked, "no track recorded whole");
  if (verdict.kind == Kind::notAccurate) verdict.confidence = 0;
  return verdict;
}

}  // namespace

std::optional<CtdbLayout> ctdbLayout(std::span<const int64_t> trackStarts, int64_t audioEnd) {
  if (trackStarts.empty()) return std::nullopt;
  const int64_t audio = audioEnd - trackStarts.front();
  if (audio < 3 * kCtdbStride_samples) return std::nullopt;
  const int64_t tail = kCtdbStride_samples + audio % kCtdbStride_samples;
  CtdbLayout layout;
  layout.disc = {trackStarts.front() + kCtdbStride_samples, audioEnd - tail};
  for (std::size_t i = 0; i < trackStarts.size(); ++i) {
    CtdbSpan span{trackStarts[i], i + 1 < trackStarts.size() ? trackStarts[i + 1] : audioEnd};
    if (i == 0) span.from = layout.disc.from;
    if (i + 1 == trackStarts.size()) span.to = layout.disc.to;
    // A first or last track shorter than what is left off it holds nothing.
    span.to = std::max(span.to, span.from);
    layout.tracks.push_back(span);
  }
  return layout;
}

std::vector<int64_t> ctdbMarks(const CtdbLayout& layout) {
  std::vector<int64_t> marks = {layout.disc.from, layout.disc.to};
  for (const CtdbSpan& span : layout.tracks) {
    marks.push_back(span.from);
    marks.push_back(span.to);
  }
  std::sort(marks.begin(), marks.end());
  marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
  return marks;
}

CtdbReport judgeCtdb(const CtdbLookup& lookup, const std::optional<CtdbLayout>& layout,
                     const CrcMarks& crcs) {
  CtdbReport report;
  const std::size_t trackCount = layout ? layout->tracks.size() : 0;
  if (lookup.status != CtdbLookup::Status::found || !layout) {
    report.disc = lookup.status == CtdbLookup::Status::notInDatabase
                      ? verdictOf(Kind::notInDatabase)
                  : lookup.status == CtdbLookup::Status::notChecked
                      ? verdictOf(Kind::notChecked, lookup.reason)
                      : verdictOf(Kind::notChecked, "the audio is too short");
    report.tracks.assign(trackCount, report.disc);
    // The recording's own CRCs are worth telling also when nothing compares them.
    if (layout) {
      report.disc.crc = crcs.crcOf(layout->disc.from, layout->disc.to);
      for (std::size_t i = 0; i < trackCount; ++i) {
        report.tracks[i].crc = crcs.crcOf(layout->tracks[i].from, layout->tracks[i].to);
      }
    }
    return report;
  }
  std::vector<std::optional<int>> shifts;
  const CtdbVerdict disc = judgeDisc(lookup.entries, layout->disc, crcs, shifts);
  for (std::size_t i = 0; i < trackCount; ++i) {
    report.tracks.push_back(judgeTrack(lookup.entries, i, layout->tracks[i], crcs, shifts));
  }
  report.disc = disc.crc ? disc : judgeByTracks(report.tracks, totalOf(lookup.entries));
  return report;
}

std::string CtdbVerdict::text() const {
  switch (kind) {
    case Kind::accurate:
      return "accurate (confidence " + std::to_string(confidence) + " of " + std::to_string(total) +
             ")";
    case Kind::notAccurate: return "not accurate";
    case Kind::notInDatabase: return "not in database";
    case Kind::notChecked: return "not checked: " + reason;
    case Kind::incomplete: return "(incomplete)";
  }
  return {};
}

std::string CtdbReport::line() const { return "CTDB: " + disc.text(); }

}  // namespace pelkor
