#include "verify/accuraterip.h"

#include <algorithm>
#include <cstdio>

#include "verify/checksums.h"

namespace pelkor {
namespace {

uint32_t getLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void putLe32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::string plural(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::optional<std::vector<AccurateRipEntry>> parseAccurateRipAnswer(std::span<const uint8_t> answer,
                                                                    const AccurateRipDiscId& disc) {
  std::vector<AccurateRipEntry> entries;
  if (answer.empty()) return std::nullopt;
  while (!answer.empty()) {
    if (answer.size() < kEntryHeaderBytes) return std::nullopt;
    const std::size_t trackCount = answer[0];
    const std::size_t entryBytes = kEntryHeaderBytes + trackCount * kEntryTrackBytes;
    if (answer.size() < entryBytes) return std::nullopt;
    AccurateRipEntry entry;
    entry.id1 = getLe32(&answer[1]);
    entry.id2 = getLe32(&answer[5]);
    entry.freedbId = getLe32(&answer[9]);
    if (static_cast<int>(trackCount) != disc.trackCount || entry.id1 != disc.id1 ||
        entry.id2 != disc.id2 || entry.freedbId != disc.freedbId) {
      return std::nullopt;
    }
    for (std::size_t i = 0; i < trackCount; ++i) {
      const uint8_t* p = &answer[kEntryHeaderBytes + i * kEntryTrackBytes];
      entry.tracks.push_back({p[0], getLe32(p + 1), getLe32(p + 5)});
    }
    entries.push_back(std::move(entry));
    answer = answer.subspan(entryBytes);
  }
  return entries;
}

std::vector<uint8_t> encodeAccurateRipAnswer(const std::vector<AccurateRipEntry>& entries) {
  std::vector<uint8_t> out;
  for (const AccurateRipEntry& entry : entries) {
    out.push_back(static_cast<uint8_t>(entry.tracks.size()));
    putLe32(out, entry.id1);
    putLe32(out, entry.id2);
    putLe32(out, entry.freedbId);
    for (const AccurateRipTrackEntry& track : entry.tracks) {
      out.push_back(track.confidence);
      putLe32(out, track.checksum);
      putLe32(out, track.frame450Checksum);
    }
  }
  return out;
}

std::string TrackVerdict::text() const {
  switch (kind) {
    case Kind::accurate:
      return "accurate (confidence " + std::to_string(confidence) + ", v" +
             std::to_string(version) + ")";
    case Kind::notAccurate:
      return "not accurate (database: " + plural(entries, "entry", "entries") +
             ", best confidence " + std::to_string(bestConfidence) + ")";
    case Kind::notInDatabase: return "not in database";
    case Kind::notChecked: return "not checked: " + reason;
    case Kind::incomplete: return "(incomplete)";
  }
  return {};
}

std::vector<AccurateRipTrackEntry> databaseChecksums(const AccurateRipLookup& lookup,
                                                     int discPosition) {
  std::vector<AccurateRipTrackEntry> found;
  if (lookup.status != AccurateRipLookup::Status::found || discPosition < 0) return found;
  for (const AccurateRipEntry& entry : lookup.entries) {
    const auto at = static_cast<std::size_t>(discPosition);
    if (at < entry.tracks.size() && entry.tracks[at].confidence > 0) {
      found.push_back(entry.tracks[at]);
    }
  }
  return found;
}

std::vector<PressingCheck> pressingChecks(const RecordedTrack& track,
                                          const AccurateRipLookup& lookup) {
  std::vector<PressingCheck> checks;
  if (lookup.status != AccurateRipLookup::Status::found || track.discPosition < 0) return checks;
  const auto at = static_cast<std::size_t>(track.discPosition);
  for (std::size_t i = 0; i < lookup.entries.size(); ++i) {
    const std::vector<AccurateRipTrackEntry>& tracks = lookup.entries[i].tracks;
    if (at >= tracks.size() || tracks[at].confidence == 0) continue;
    const uint32_t remote = tracks[at].checksum;
    const int version = !track.complete        ? 0
                        : remote == track.arV2 ? 2
                        : remote == track.arV1 ? 1
                                               : 0;
    checks.push_back({static_cast<int>(i) + 1, tracks[at], version});
  }
  return checks;
}

TrackVerdict verdictFor(const RecordedTrack& track, const AccurateRipLookup& lookup) {
  TrackVerdict verdict;
  if (!track.complete) {
    verdict.kind = TrackVerdict::Kind::incomplete;
    return verdict;
  }
  switch (lookup.status) {
    case AccurateRipLookup::Status::notChecked:
      verdict.kind = TrackVerdict::Kind::notChecked;
      verdict.reason = lookup.reason;
      return verdict;
    case AccurateRipLookup::Status::notInDatabase:
      verdict.kind = TrackVerdict::Kind::notInDatabase;
      return verdict;
    case AccurateRipLookup::Status::found: break;
  }
  const auto at = static_cast<std::size_t>(track.discPosition);
  int holding = 0;
  for (const AccurateRipEntry& entry : lookup.entries) {
    if (track.discPosition < 0 || at >= entry.tracks.size()) continue;
    ++holding;
    const AccurateRipTrackEntry& e = entry.tracks[at];
    verdict.bestConfidence = std::max<int>(verdict.bestConfidence, e.confidence);
    if (e.confidence == 0) continue;  // no submission: its checksum means nothing
    const int version = e.checksum == track.arV2 ? 2 : e.checksum == track.arV1 ? 1 : 0;
    if (version == 0) continue;
    if (verdict.kind != TrackVerdict::Kind::accurate || e.confidence > verdict.confidence ||
        (e.confidence == verdict.confidence && version > verdict.version)) {
      verdict.kind = TrackVerdict::Kind::accurate;
      verdict.confidence = e.confidence;
      verdict.version = version;
    }
  }
  if (verdict.kind == TrackVerdict::Kind::accurate) return verdict;
  if (holding == 0) {
    verdict.kind = TrackVerdict::Kind::notInDatabase;
    return verdict;
  }
  verdict.kind = TrackVerdict::Kind::notAccurate;
  verdict.entries = holding;
  return verdict;
}

std::string trackLine(const RecordedTrack& track, const TrackVerdict& verdict,
                      std::optional<uint32_t> testCrc32) {
  char number[8];
  std::snprintf(number, sizeof number, "%02u", static_cast<unsigned>(track.number));
  const std::string crcs =
      testCrc32 ? "Test CRC " + checksumText(*testCrc32) + "  Copy CRC " + checksumText(track.crc32)
                : "CRC32 " + checksumText(track.crc32);
  return std::string("Track ") + number + "  " + crcs + "  AccurateRip v1 " +
         checksumText(track.arV1) + " v2 " + checksumText(track.arV2) + "  " + verdict.text();
}

std::string accurateRipSummary(const std::vector<TrackVerdict>& verdicts,
                               const AccurateRipLookup& lookup) {
  switch (lookup.status) {
    case AccurateRipLookup::Status::notChecked:
      return "AccurateRip: not checked (" + lookup.reason + ").";
    case AccurateRipLookup::Status::notInDatabase: return "AccurateRip: disc not in database.";
    case AccurateRipLookup::Status::found: break;
  }
  int accurate = 0, notAccurate = 0, missing = 0, incomplete = 0;
  for (const TrackVerdict& v : verdicts) {
    switch (v.kind) {
      case TrackVerdict::Kind::accurate: ++accurate; break;
      case TrackVerdict::Kind::notAccurate: ++notAccurate; break;
      case TrackVerdict::Kind::notInDatabase: ++missing; break;
      case TrackVerdict::Kind::incomplete: ++incomplete; break;
      case TrackVerdict::Kind::notChecked: break;
    }
  }
  const int total = static_cast<int>(verdicts.size());
  std::string line = "AccurateRip: " + std::to_string(accurate) + " of " +
                     plural(total, "track", "tracks") + " accurate";
  if (notAccurate > 0) line += ", " + std::to_string(notAccurate) + " not accurate";
  if (missing > 0) line += ", " + std::to_string(missing) + " not in database";
  if (incomplete > 0) line += ", " + std::to_string(incomplete) + " incomplete";
  return line + ".";
}

}  // namespace pelkor
