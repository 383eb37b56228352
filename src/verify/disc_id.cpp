#include "verify/disc_id.h"

#include <discid/discid.h>

#include <array>
#include <cstdio>
#include <memory>

#include "cd/red_book.h"

namespace pelkor {
namespace {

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
    checksum += digitSum(countOfLba(track.startLba) / kSectorsPerSecond);
  }
  // Both ends rounded down to whole seconds before the difference, as the
  // database did it.
  const int32_t seconds = countOfLba(disc.leadOutLba) / kSectorsPerSecond -
                          countOfLba(disc.tracks.front().startLba) / kSectorsPerSecond;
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
    offsets[track.number] = countOfLba(track.startLba);
  }
  const std::size_t lastIndex = static_cast<std::size_t>(last - disc.tracks.data());
  offsets[0] = lastIndex + 1 < disc.tracks.size()
                   ? countOfLba(disc.tracks[lastIndex + 1].startLba - kSecondSessionGap_sectors)
                   : countOfLba(disc.leadOutLba);
  // A data track too close to the last audio track for a session gap (a short
  // image with no session information) ends the audio where it starts.
  if (offsets[0] <= offsets[last->number]) offsets[0] = countOfLba(audioEndLba(disc));

  std::unique_ptr<DiscId, decltype(&discid_free)> handle(discid_new(), &discid_free);
  if (!handle) return std::nullopt;
  if (!discid_put(handle.get(), disc.tracks.front().number, last->number, offsets.data())) {
    return std::nullopt;
  }
  return MusicBrainzDiscId{discid_get_id(handle.get()), discid_get_submission_url(handle.get())};
}

}  // namespace pelkor
