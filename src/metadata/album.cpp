#include "metadata/album.h"

#include <algorithm>
#include <cctype>

namespace pelkor {

const AlbumTrack* Album::track(uint8_t number) const {
  for (const AlbumTrack& t : tracks) {
    if (t.number == number) return &t;
  }
  return nullptr;
}

std::string Album::year() const {
  if (date.size() < 4 ||
      !std::all_of(date.begin(), date.begin() + 4, [](unsigned char c) { return std::isdigit(c); }))
    return "";
  return date.substr(0, 4);
}

Album albumFromCdText(const DiscLayout& disc) {
  Album album;
  album.title = disc.title;
  album.artist = disc.performer;
  bool anyText = !disc.title.empty() || !disc.performer.empty();
  for (const TrackInfo& info : disc.tracks) {
    if (!info.isAudio) continue;
    AlbumTrack track;
    track.number = info.number;
    track.title = info.title;
    track.artist = info.performer.empty() ? disc.performer : info.performer;
    track.isrc = info.isrc;
    anyText = anyText || !info.title.empty() || !info.performer.empty();
    album.tracks.push_back(std::move(track));
  }
  album.source = anyText ? Album::Source::cdText : Album::Source::none;
  return album;
}

}  // namespace pelkor
