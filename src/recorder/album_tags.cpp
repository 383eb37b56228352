#include "recorder/album_tags.h"

#include "recorder/usage.h"

namespace pelkor {
namespace {

void add(std::vector<std::string>& tags, const char* name, const std::string& value) {
  if (!value.empty()) tags.push_back(std::string(name) + "=" + value);
}

void addTrack(std::vector<std::string>& tags, const Album& album, const PlannedTrack& track,
              int trackTotal) {
  const AlbumTrack* known = album.track(track.number);
  tags.push_back("TRACKNUMBER=" + std::to_string(track.number));
  tags.push_back("TRACKTOTAL=" + std::to_string(trackTotal));
  if (known != nullptr) {
    add(tags, "TITLE", known->title);
    add(tags, "ARTIST", known->artist.empty() ? album.artist : known->artist);
  }
  // The disc's own ISRC first: it is what this pressing carries.
  const std::string discIsrc = track.info != nullptr ? track.info->isrc : "";
  add(tags, "ISRC", !discIsrc.empty() ? discIsrc : known != nullptr ? known->isrc : "");
  if (known == nullptr) return;
  add(tags, "MUSICBRAINZ_TRACKID", known->recordingId);
  add(tags, "MUSICBRAINZ_RELEASETRACKID", known->trackId);
  for (const std::string& id : known->artistIds) add(tags, "MUSICBRAINZ_ARTISTID", id);
}

}  // namespace

std::vector<std::string> albumTags(const Album& album, const PlannedTrack* track, int trackTotal,
                                   const std::string& discId) {
  std::vector<std::string> tags;
  if (track != nullptr) addTrack(tags, album, *track, trackTotal);
  add(tags, "ALBUM", album.title);
  add(tags, "ALBUMARTIST", album.artist);
  add(tags, "DATE", album.date);
  tags.push_back("DISCNUMBER=" + std::to_string(album.discNumber));
  tags.push_back("DISCTOTAL=" + std::to_string(album.discTotal));
  add(tags, "LABEL", album.label);
  add(tags, "CATALOGNUMBER", album.catalogNumber);
  add(tags, "BARCODE", album.barcode);
  add(tags, "RELEASECOUNTRY", album.country);
  add(tags, "MUSICBRAINZ_ALBUMID", album.releaseId);
  add(tags, "MUSICBRAINZ_RELEASEGROUPID", album.releaseGroupId);
  for (const std::string& id : album.artistIds) add(tags, "MUSICBRAINZ_ALBUMARTISTID", id);
  add(tags, "MUSICBRAINZ_DISCID", discId);
  tags.push_back("ENCODER=pelkor " + std::string(kProgramVersion));
  return tags;
}

}  // namespace pelkor
