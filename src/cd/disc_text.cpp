#include "cd/disc_text.h"

namespace pelkor {

bool isIsrc(std::string_view text) {
  if (text.size() != 12) return false;
  for (char c : text) {
    if (!(c >= '0' && c <= '9') && !(c >= 'A' && c <= 'Z')) return false;
  }
  return true;
}

void makeTextShowable(DiscLayout& disc) {
  disc.catalog = showableText(disc.catalog);
  disc.title = showableText(disc.title);
  disc.performer = showableText(disc.performer);
  for (TrackInfo& track : disc.tracks) {
    if (!isIsrc(track.isrc)) track.isrc.clear();
    track.title = showableText(track.title);
    track.performer = showableText(track.performer);
  }
}

}  // namespace pelkor
