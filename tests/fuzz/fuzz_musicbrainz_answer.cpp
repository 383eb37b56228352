// Feeds arbitrary bytes to the MusicBrainz disc ID answer parser, and checks
// what it accepts: every album holds tracks numbered 1 to 99, IDs that are
// MBIDs or empty, and texts without control characters.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cd/showable_text.h"
#include "metadata/musicbrainz_answer.h"

namespace {

// No C0, DEL or C1 control: the one rule has nothing left to blank.
bool clean(const std::string& text) { return pelkor::showableText(text) == text; }

bool idOrEmpty(const std::string& id) { return id.empty() || pelkor::isMbid(id); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto albums = pelkor::parseDiscIdAnswer(text, "lwHl8fGzJyLXQR33ug60E8jhf4k-");
  if (!albums) return 0;
  for (const pelkor::Album& album : *albums) {
    if (!clean(album.title) || !clean(album.artist) || !idOrEmpty(album.releaseId) ||
        !idOrEmpty(album.releaseGroupId) || album.discNumber < 1 ||
        album.discTotal < album.discNumber) {
      std::abort();
    }
    for (const pelkor::AlbumTrack& track : album.tracks) {
      if (track.number < 1 || track.number > 99 || !clean(track.title) || !clean(track.artist) ||
          !idOrEmpty(track.recordingId) || !idOrEmpty(track.trackId) ||
          (!track.isrc.empty() && track.isrc.size() != 12)) {
        std::abort();
      }
    }
  }
  return 0;
}
