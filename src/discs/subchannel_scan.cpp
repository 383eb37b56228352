#include "discs/subchannel_scan.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "discs/gap_search.h"

namespace pelkor {
namespace {

constexpr uint8_t kModeCatalog = 2;
constexpr uint8_t kModeIsrc = 3;
// Sectors a command of the run reads: the first reads a few, since the
// frame sought may come at once, the rest more, so that a few commands
// reach 100 sectors; the run reads little past the frame that settles it.
constexpr int32_t kFirstRunSectors = 8;
constexpr int32_t kRunSectors = 16;
// How far past INDEX 01 a track's frames are read before READ SUB-CHANNEL
// is left to settle its ISRC: room for frames whose CRC does not hold.
constexpr int32_t kRunReach_sectors = 3 * kQIdentifierSpacing_sectors;
// A pregap probe reads its sector and the next, which answers when the
// first gives no position.
constexpr uint16_t kProbeSectors = 2;
// How far on either side of a sector that gives no position the frames
// that place it are looked for: past a neighbour of another mode or with a
// CRC that fails.
constexpr int32_t kNeighbourReach_sectors = 3;

// The frames read so far, each sector once, and the catalogue number met
// among them.
class Frames {
 public:
  Frames(const QRunReader& read, const DiscLayout& disc)
      : read_(read), disc_(disc), leadOut_(disc.leadOutLba) {}

  // The frames from `lba` on that were read already, `count` at most; or,
  // when `lba` was not, those of `count` sectors read in one command. Empty
  // when the read fails.
  std::vector<QFrame> run(int32_t lba, uint16_t count) {
    std::vector<QFrame> frames;
    for (auto it = held_.find(lba); it != held_.end() && it->second && frames.size() < count;
         ++it) {
      if (it->first != lba + static_cast<int32_t>(frames.size())) break;
      frames.push_back(it->second->q);
    }
    if (!frames.empty()) return frames;
    for (const QSector& sector : read(lba, count)) frames.push_back(sector.q);
    return frames;
  }

  // Where the sector lies: its own position frame, or where the frames
  // around it place a sector that gives none.
  std::optional<QPosition> position(int32_t lba) {
    const QSector* sector = frame(lba);
    if (sector == nullptr) return std::nullopt;
    if (std::optional<QPosition> at = trusted(sector->q)) return at;
    return placed(lba, *sector);
  }

  // An ISRC's worth of frames came, none with a CRC that holds: the drive
  // gives no CRC to check.
  bool crcUnusable() const {
    return framesSeen_ >= kQIdentifierSpacing_sectors && framesWithCrc_ == 0;
  }
  const std::optional<std::string>& catalog() const { return catalog_; }

 private:
  // The frame of the sector, read with the next when not held; nullptr
  // when the read failed.
  const QSector* frame(int32_t lba) {
    auto held = held_.find(lba);
    if (held == held_.end()) {
      read(lba, kProbeSectors);
      held = held_.find(lba);
    }
    return held == held_.end() || !held->second ? nullptr : &*held->second;
  }

  // A position frame's track and index, when its CRC holds; on a drive
  // whose frames have shown no CRC that holds, there is none to ask.
  std::optional<QPosition> trusted(const QFrame& q) const {
    if (framesWithCrc_ > 0 && !qCrcHolds(q)) return std::nullopt;
    return qPosition(q);
  }

  // Whether `q` is a mode 3 frame whose CRC holds and that carries the
  // ISRC of `track`: an ISRC changes only after the track does, so the
  // frame lies in that track.
  bool carriesIsrcOf(const QFrame& q, uint8_t track) const {
    const TrackInfo* t = trackOf(disc_, track);
    if (t == nullptr || t->isrc.empty()) return false;
    const std::optional<std::string> isrc = qIsrc(q);
    return isrc && *isrc == t->isrc;
  }

  // Where a sector whose frame gives no position lies (another mode, or a
  // CRC that fails), from the nearest position frames on either side:
  // their own where both agree; where the one before lies in the track
  // before and the one after in a pregap, the change lies between them, on
  // this sector or just after it. A pregap's first sector may carry the
  // catalogue number or an ISRC, and so may the last before it: the P flag
  // tells which where the drive gives it and it turns on between the two,
  // and a mode 3 frame with the ISRC of the track before lies in it; else
  // the sector is the pregap's. The sectors before are asked only when
  // held, so the head never goes back for them; nullopt where nothing
  // places it.
  std::optional<QPosition> placed(int32_t lba, const QSector& sector) {
    std::optional<QPosition> before;
    std::optional<bool> pauseBefore;
    for (int32_t x = lba - 1; x >= lba - kNeighbourReach_sectors && !before; --x) {
      const auto held = held_.find(x);
      if (held == held_.end() || !held->second) break;
      before = trusted(held->second->q);
      pauseBefore = held->second->pause;
    }
    if (!before || carriesIsrcOf(sector.q, before->track)) return before;
    std::optional<QPosition> after;
    std::optional<bool> pauseAfter;
    for (int32_t x = lba + 1; x <= lba + kNeighbourReach_sectors && !after; ++x) {
      const QSector* next = frame(x);
      if (next == nullptr) break;
      if (carriesIsrcOf(next->q, before->track)) return before;
      after = trusted(next->q);
      pauseAfter = next->pause;
    }
    if (!after) return std::nullopt;
    if (after->track == before->track && after->index == before->index) return before;
    if (after->track == before->track || after->index != 0 || before->index == 0)
      return std::nullopt;
    if (pauseBefore == false && pauseAfter == true && sector.pause) {
      return *sector.pause ? after : before;
    }
    return after;
  }

  std::vector<QSector> read(int32_t lba, uint16_t count) {
    if (lba < 0 || lba >= leadOut_) return {};
    count = static_cast<uint16_t>(std::min<int32_t>(count, leadOut_ - lba));
    std::vector<QSector> frames = read_(lba, count);
    if (frames.size() != count) {
      for (uint16_t k = 0; k < count; ++k) held_.try_emplace(lba + k, std::nullopt);
      return {};
    }
    for (uint16_t k = 0; k < count; ++k) {
      const QFrame& q = frames[k].q;
      held_.insert_or_assign(lba + k, frames[k]);
      ++framesSeen_;
      if (!qCrcHolds(q)) continue;
      ++framesWithCrc_;
      if (!catalog_) catalog_ = qCatalog(q);
    }
    return frames;
  }

  const QRunReader& read_;
  const DiscLayout& disc_;
  int32_t leadOut_;
  std::map<int32_t, std::optional<QSector>> held_;  // nullopt: the read failed
  int64_t framesSeen_ = 0;
  int64_t framesWithCrc_ = 0;
  std::optional<std::string> catalog_;
};

struct RunOutcome {
  bool isrcSettled = false;
  bool noCatalog = false;  // 100 frames in a row without one
};

// Reads the frames from `track`'s INDEX 01 on, up to `end` (the next track),
// until its ISRC is settled and, when `catalogWanted`, the catalogue number.
// Only frames whose CRC holds count. A mode 3 frame names no track: its ISRC
// is the track's once a position frame after it says the track goes on, and
// so is an absence of 100 frames.
RunOutcome readTrackStart(Frames& frames, TrackInfo& track, int32_t end, bool catalogWanted) {
  RunOutcome outcome;
  std::optional<std::string> pending;  // an ISRC met, the track not yet seen to go on
  // Frames in a row, each with a CRC that holds, without an ISRC or a catalogue number.
  int32_t withoutIsrc = 0;
  int32_t withoutCatalog = 0;
  const int32_t limit = std::min(end, track.startLba + kRunReach_sectors);
  for (int32_t lba = track.startLba;
       lba < limit && (!outcome.isrcSettled || (catalogWanted && !frames.catalog()));) {
    const int32_t wanted = lba == track.startLba ? kFirstRunSectors : kRunSectors;
    const auto count = static_cast<uint16_t>(std::min(wanted, limit - lba));
    const std::vector<QFrame> run = frames.run(lba, count);
    if (run.empty()) break;
    for (const QFrame& q : run) {
      if (!qCrcHolds(q)) {
        withoutIsrc = withoutCatalog = 0;
        continue;
      }
      if (const std::optional<QPosition> at = qPosition(q)) {
        // Frames past the track's end say nothing of its ISRC.
        if (at->track != track.number) return outcome;
        ++withoutIsrc;
        if (!outcome.isrcSettled && (pending || withoutIsrc >= kQIdentifierSpacing_sectors)) {
          if (pending) track.isrc = *pending;
          outcome.isrcSettled = true;
        }
      } else if (qMode(q) == kModeIsrc) {
        withoutIsrc = 0;
        std::optional<std::string> isrc = qIsrc(q);
        if (!isrc) continue;  // no ISRC's characters: the count starts again
        pending = std::move(isrc);
      } else {
        ++withoutIsrc;
      }
      if (qMode(q) == kModeCatalog) {
        if (!qCatalog(q)) withoutCatalog = 0;
      } else if (++withoutCatalog >= kQIdentifierSpacing_sectors) {
        outcome.noCatalog = true;
        catalogWanted = false;
      }
    }
    lba += static_cast<int32_t>(run.size());
  }
  return outcome;
}

}  // namespace

SubchannelFindings scanSubchannel(DiscLayout& disc, const QRunReader& read) {
  SubchannelFindings found;
  Frames frames(read, disc);
  const QReader positions = [&frames](int32_t lba) { return frames.position(lba); };
  bool noCatalog = false;
  // The outermost audio track reads fastest: there a run goes on past its
  // ISRC until the catalogue number is settled, when no frame met it before.
  std::size_t lastAudio = 0;
  for (std::size_t i = 0; i < disc.tracks.size(); ++i) {
    if (disc.tracks[i].isAudio) lastAudio = i;
  }
  for (std::size_t i = 0; i < disc.tracks.size(); ++i) {
    TrackInfo& track = disc.tracks[i];
    if (!track.isAudio) continue;
    if (!track.pregapLba) track.pregapLba = pregapOf(disc, i, positions);
    if (frames.crcUnusable()) {
      found.isrcUnsettled.push_back(track.number);
      continue;
    }
    const int32_t end = i + 1 < disc.tracks.size() ? disc.tracks[i + 1].startLba : disc.leadOutLba;
    const RunOutcome run = readTrackStart(frames, track, end, i == lastAudio && !noCatalog);
    noCatalog = noCatalog || run.noCatalog;
    if (!run.isrcSettled) found.isrcUnsettled.push_back(track.number);
  }
  if (frames.catalog()) disc.catalog = *frames.catalog();
  found.catalogSettled = frames.catalog().has_value() || noCatalog;
  return found;
}

}  // namespace pelkor
