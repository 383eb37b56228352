#include "discs/gap_search.h"

namespace pelkor {
namespace {

// A few sectors carry another Q mode (the catalogue number, an ISRC) or a
// bad frame: the sectors after them answer instead.
constexpr int kProbeTries = 3;
// The pregap most discs give every track but the first.
constexpr int32_t kUsualPregap_sectors = 150;

struct Probe {
  int32_t lba;
  bool inTrack;
};

// Whether the sector at `lba` (or, when it gives no position, one just
// after it, below `limit`) lies in track `track`.
std::optional<Probe> probe(const QReader& q, int32_t lba, int32_t limit, uint8_t track) {
  for (int k = 0; k < kProbeTries && lba + k < limit; ++k) {
    if (std::optional<QPosition> at = q(lba + k)) return Probe{lba + k, at->track == track};
  }
  return std::nullopt;
}

// The first sector of track `track` in (lo, hi], where lo lies before the
// track and hi in it.
int32_t firstSectorOf(const QReader& q, uint8_t track, int32_t lo, int32_t hi) {
  // Widening: pregaps are short, most are none at all. Sectors that give
  // no position leave the edge where it was known and the next step asks
  // farther out.
  for (int32_t step = 1; hi - step > lo; step *= 4) {
    const std::optional<Probe> p = probe(q, hi - step, hi, track);
    if (!p) continue;
    if (!p->inTrack) {
      lo = p->lba;
      break;
    }
    hi = p->lba;
  }
  while (hi - lo > 1) {
    const std::optional<Probe> p = probe(q, lo + (hi - lo) / 2, hi, track);
    if (!p || p->lba <= lo || p->lba >= hi) break;
    (p->inTrack ? hi : lo) = p->lba;
  }
  return hi;
}

}  // namespace

std::optional<int32_t> pregapOf(const DiscLayout& disc, std::size_t i, const QReader& q) {
  const TrackInfo& track = disc.tracks[i];
  if (i == 0) return track.startLba > 0 ? std::optional<int32_t>(0) : std::nullopt;
  int32_t lo = disc.tracks[i - 1].startLba;
  int32_t hi = track.startLba;
  // The two sectors of the usual edge narrow (lo, hi] to what they tell.
  const int32_t edge = hi - kUsualPregap_sectors;
  for (const int32_t lba : {edge - 1, edge}) {
    if (lba <= lo || lba >= hi) continue;
    if (std::optional<QPosition> at = q(lba)) (at->track == track.number ? hi : lo) = lba;
  }
  const int32_t first = firstSectorOf(q, track.number, lo, hi);
  return first < track.startLba ? std::optional<int32_t>(first) : std::nullopt;
}

void findPregaps(DiscLayout& disc, const QReader& q) {
  for (std::size_t i = 0; i < disc.tracks.size(); ++i) {
    TrackInfo& track = disc.tracks[i];
    if (!track.isAudio || track.pregapLba) continue;
    track.pregapLba = pregapOf(disc, i, q);
  }
}

}  // namespace pelkor
