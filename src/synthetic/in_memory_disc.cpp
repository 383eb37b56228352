#include "synthetic/in_memory_disc.h"

#include <cstring>
#include <string>
#include <utility>

#include "cd/sizes.h"
#include "dos/device_request.h"

namespace pelkor {

InMemoryDisc::InMemoryDisc(std::string name, DiscLayout layout, std::vector<uint8_t> image)
    : name_(std::move(name)), layout_(std::move(layout)), image_(std::move(image)) {}

std::optional<DiscLayout> InMemoryDisc::layout() {
  if (!present_ || !layoutReadable_) return std::nullopt;
  return layout_;
}

Result<void> InMemoryDisc::readAudio(int32_t lba, uint32_t count, uint8_t* out) {
  ++readCalls_;
  if (!present_) return Failure{"no disc"};
  if (!rawRead_) return Failure{"raw reading not supported"};
  int64_t end = int64_t{lba} + count;
  if (lba < 0 || end > sectorCount()) {
    return Failure{"sectors " + std::to_string(lba) + "+" + std::to_string(count) +
                   " outside the disc"};
  }
  if (count > 0) std::memcpy(out, sector(lba), std::size_t{count} * kSectorBytes);
  return {};
}

MediaChange InMemoryDisc::mediaChanged() {
  if (nextChangedAnswer_ < changedAnswers_.size()) return changedAnswers_[nextChangedAnswer_++];
  return MediaChange::notChanged;
}

void InMemoryDisc::setMediaChangedAnswers(std::vector<MediaChange> answers) {
  changedAnswers_ = std::move(answers);
  nextChangedAnswer_ = 0;
}

const uint8_t* InMemoryDisc::sector(int32_t lba) const {
  if (lba < 0 || lba >= sectorCount()) return nullptr;
  return image_.data() + std::size_t(lba) * kSectorBytes;
}

std::unique_ptr<InMemoryDisc> makeSyntheticDisc(std::vector<SyntheticTrack> tracks, uint64_t seed,
                                                int32_t pregapSectors) {
  if (pregapSectors < 0) pregapSectors = 0;
  DiscLayout layout;
  layout.firstTrack = 1;
  layout.lastTrack = static_cast<uint8_t>(tracks.size());
  std::vector<TrackKind> kinds(std::size_t(pregapSectors), TrackKind::music);
  int32_t lba = pregapSectors;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    TrackInfo track;
    track.number = static_cast<uint8_t>(i + 1);
    track.startLba = lba;
    track.isAudio = tracks[i].kind != TrackKind::data;
    layout.tracks.push_back(track);
    int32_t sectors = tracks[i].sectors > 0 ? tracks[i].sectors : 0;
    kinds.insert(kinds.end(), std::size_t(sectors), tracks[i].kind);
    lba += sectors;
  }
  layout.leadOutLba = lba;
  std::vector<uint8_t> image(kinds.size() * kSectorBytes);
  for (std::size_t s = 0; s < kinds.size(); ++s) {
    fillSyntheticSector(kinds[s], seed, static_cast<int32_t>(s), image.data() + s * kSectorBytes);
  }
  return std::make_unique<InMemoryDisc>("synthetic", std::move(layout), std::move(image));
}

}  // namespace pelkor
