#include "verify/disc_id.h"

#include <discid/discid.h>

#include <array>
#include <cstdio>
#include <memory>

namespace pelkor {
namespace {

constexpr int32_t kSectorsPerSecond = 75;

const TrackInfo* lastAudioTrack(const DiscLayout& disc) {
  for (auto it = disc.tracks.rbegin(); it != disc.tracks.rend(); ++it) {
    if (it->isAudio) return &*it;
  }
  return nullptr;
}

int digitSum(int32_t n) {
  int sum = 0;
  for (; n > 0; n /= 10) sum += n % 10;
  return sum;
}

}  // namespace

std::string hex8(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

int32_t audioEndLba(const DiscLayout& disc) {
  const TrackInfo* last = lastAudioTrack(disc);
  if (last == nullptr) return disc.leadOutLba;
  const std::size_t index = static_cast<std::size_t>(last - disc.tracks.data());
  if (index + 1 >= disc.tracks.size()) return disc.leadOutLba;
  const TrackInfo& next = disc.tracks[index + 1];
  int32_t end = next.startLba;
  if (next.session > last->session) {
    end -= next.session == 2 ? kSecondSessionGap_sectors : kLaterSessionGap_sectors;
  }
  // A table of contents too tight for the gap leaves the track empty rather
  // than negative.
  return end < last->startLba ? last->startLba : end;
}

int32_t trackLength_sectors(const DiscLayout& disc, uint8_t trackNumber) {
  const TrackInfo* last = lastAudioTrack(disc);
  for (std::size_t i = 0; i < disc.tracks.size(); ++i) {
    const TrackInfo& track = disc.tracks[i];
    if (track.number != trackNumber) continue;
    if (!track.isAudio) return 0;
    const int32_t end = &track == last               ? audioEndLba(disc)
                        : i + 1 < disc.tracks.size() ? disc.tracks[i + 1].startLba
                                                     : disc.leadOutLba;
    return end > track.startLba ? end - track.startLba : 0;
  }
  return 0;
}

int audioTrackCount(const DiscLayout& disc) {
  int count = 0;
  for (const TrackInfo& track : disc.tracks) count += track.isAudio ? 1 : 0;
  return count;
}

std::string AccurateRipDiscId::text() const {
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%03d-", trackCount);
  return prefix + hex8(id1) + "-" + hex8(id2) + "-" + hex8(freedbId);
}

std::string AccurateRipDiscId::databasePath() const {
  const std::string digits = hex8(id1);
  std::string path;
  path += digits[7];
  path += '/';
  path += digits[6];
  path += '/';
  path += digits[5];
  return path + "/dBAR-" + text() + ".bin";
}

uint32_t freedbDiscId(const DiscLayout& disc) {
  if (disc.tracks.empty()) return 0;
  uint32_t checksum = 0;
  for (const TrackInfo& track : disc.tracks) {
    checksum += digitSum((track.startLba + kLeadIn_sectors) / kSectorsPerSecond);
  }
  // Both ends rounded down to whole seconds before the difference, as the
  // database did it.
  const int32_t seconds = (disc.leadOutLba + kLeadIn_sectors) / kSectorsPerSecond -
                          (disc.tracks.front().startLba + kLeadIn_sectors) / kSectorsPerSecond;
  return ((checksum % 255) << 24) | (static_cast<uint32_t>(seconds) << 8) |
         static_cast<uint32_t>(disc.tracks.size());
}

AccurateRipDiscId accurateRipDiscId(const DiscLayout& disc) {
  AccurateRipDiscId result;
  uint32_t number = 0;
  for (const TrackInfo& track : disc.tracks) {
    if (!track.isAudio) continue;
    ++number;
    const uint32_t offset = static_cast<uint32_t>(track.startLba);
    result.id1 += offset;
    result.id2 += (offset > 0 ? offset : 1) * number;
  }
  const uint32_t leadOut = static_cast<uint32_t>(disc.leadOutLba);
  result.id1 += leadOut;
  result.id2 += leadOut * (number + 1);
  result.trackCount = static_cast<int>(number);
  result.freedbId = freedbDiscId(disc);
  return result;
}

std::optional<MusicBrainzDiscId> musicBrainzDiscId(const DiscLayout& disc) {
  const TrackInfo* last = lastAudioTrack(disc);
  if (last == nullptr || disc.tracks.front().number < 1 || last->number > 99) return std::nullopt;
  std::array<int, 100> offsets{};
  for (const TrackInfo& track : disc.tracks) {
    if (track.number > last->number) break;
    offsets[track.number] = track.startLba + kLeadIn_sectors;
  }
  const std::size_t lastIndex = static_cast<std::size_t>(last - disc.tracks.data());
  offsets[0] = lastIndex + 1 < disc.tracks.size() ? disc.tracks[lastIndex + 1].startLba -
                                                        kSecondSessionGap_sectors + kLeadIn_sectors
                                                  : disc.leadOutLba + kLeadIn_sectors;
  // A data track too close to the last audio track for a session gap (a short
  // image with no session information) ends the audio where it starts.
  if (offsets[0] <= offsets[last->number]) offsets[0] = audioEndLba(disc) + kLeadIn_sectors;

  std::unique_ptr<DiscId, decltype(&discid_free)> handle(discid_new(), &discid_free);
  if (!handle) return std::nullopt;
  if (!discid_put(handle.get(), disc.tracks.front().number, last->number, offsets.data())) {
    return std::nullopt;
  }
  return MusicBrainzDiscId{discid_get_id(handle.get()), discid_get_submission_url(handle.get())};
}

}  // namespace pelkor
