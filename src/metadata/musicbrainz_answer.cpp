#include "metadata/musicbrainz_answer.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "cd/showable_text.h"

namespace pelkor {
namespace {

using nlohmann::json;

// The text at `key`, control characters as blanks; empty when it is no string.
std::string textAt(const json& object, const char* key) {
  if (!object.is_object()) return "";
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return "";
  return showableText(it->get<std::string>());
}

std::string idAt(const json& object, const char* key) {
  std::string id = textAt(object, key);
  return isMbid(id) ? id : "";
}

const json& memberAt(const json& object, const char* key) {
  static const json none;
  if (!object.is_object()) return none;
  const auto it = object.find(key);
  return it == object.end() ? none : *it;
}

const json& arrayAt(const json& object, const char* key) {
  static const json empty = json::array();
  const json& member = memberAt(object, key);
  return member.is_array() ? member : empty;
}

long numberAt(const json& object, const char* key) {
  const json& member = memberAt(object, key);
  return member.is_number_integer() ? member.get<long>() : 0;
}

// "Name & Other feat. Third": each credited name and its join phrase.
std::string creditText(const json& credits) {
  std::string text;
  if (!credits.is_array()) return text;
  for (const json& credit : credits) text += textAt(credit, "name") + textAt(credit, "joinphrase");
  return text;
}

std::vector<std::string> creditIds(const json& credits) {
  std::vector<std::string> ids;
  if (!credits.is_array()) return ids;
  for (const json& credit : credits) {
    if (std::string id = idAt(memberAt(credit, "artist"), "id"); !id.empty()) ids.push_back(id);
  }
  return ids;
}

bool isIsrc(const std::string& text) {
  return text.size() == 12 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c); });
}

bool holdsDisc(const json& medium, std::string_view discId) {
  for (const json& disc : arrayAt(medium, "discs")) {
    if (textAt(disc, "id") == discId) return true;
  }
  return false;
}

AlbumTrack trackOf(const json& track, const json& releaseCredits) {
  const json& recording = memberAt(track, "recording");
  AlbumTrack out;
  out.title = textAt(track, "title");
  if (out.title.empty()) out.title = textAt(recording, "title");
  const json* credits = &memberAt(track, "artist-credit");
  if (!credits->is_array()) credits = &memberAt(recording, "artist-credit");
  if (!credits->is_array()) credits = &releaseCredits;
  out.artist = creditText(*credits);
  out.artistIds = creditIds(*credits);
  out.trackId = idAt(track, "id");
  out.recordingId = idAt(recording, "id");
  for (const json& isrc : arrayAt(recording, "isrcs")) {
    if (isrc.is_string() && isIsrc(isrc.get<std::string>())) {
      out.isrc = isrc.get<std::string>();
      break;
    }
  }
  return out;
}

void takeLabel(const json& release, Album& album) {
  for (const json& info : arrayAt(release, "label-info")) {
    if (album.label.empty()) album.label = textAt(memberAt(info, "label"), "name");
    if (album.catalogNumber.empty()) album.catalogNumber = textAt(info, "catalog-number");
  }
}

std::optional<Album> albumOf(const json& release, std::string_view discId) {
  const json& media = arrayAt(release, "media");
  for (const json& medium : media) {
    if (!holdsDisc(medium, discId)) continue;
    Album album;
    album.source = Album::Source::musicBrainz;
    album.title = textAt(release, "title");
    const json& credits = memberAt(release, "artist-credit");
    album.artist = creditText(credits);
    album.artistIds = creditIds(credits);
    album.date = textAt(release, "date");
    album.country = textAt(release, "country");
    album.barcode = textAt(release, "barcode");
    takeLabel(release, album);
    album.releaseId = idAt(release, "id");
    album.releaseGroupId = idAt(memberAt(release, "release-group"), "id");
    const long position = numberAt(medium, "position");
    album.discNumber = position >= 1 && position <= 999 ? static_cast<unsigned>(position) : 1;
    album.discTotal = static_cast<unsigned>(std::max<std::size_t>(media.size(), album.discNumber));
    for (const json& track : arrayAt(medium, "tracks")) {
      const long number = numberAt(track, "position");
      if (number < 1 || number > 99) continue;
      album.tracks.push_back(trackOf(track, credits));
      album.tracks.back().number = static_cast<uint8_t>(number);
    }
    return album;
  }
  return std::nullopt;
}

}  // namespace

bool isMbid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (c == '-')) return false;
    if (!dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::vector<Album>> parseDiscIdAnswer(std::string_view text,
                                                    std::string_view discId) {
  const json answer = json::parse(text, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) return std::nullopt;
  std::vector<Album> albums;
  for (const json& release : arrayAt(answer, "releases")) {
    if (std::optional<Album> album = albumOf(release, discId)) albums.push_back(std::move(*album));
  }
  return albums;
}

}  // namespace pelkor
