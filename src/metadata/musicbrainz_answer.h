#pragma once
// The answer of a MusicBrainz disc ID lookup (/ws/2/discid/ID?fmt=json with
// artist credits, labels, recordings, release groups and ISRCs), read into
// albums: one for each release that holds the disc, made of the medium whose
// disc list names it.
//
// The answer is outside input. Whatever is not in the service's shape is
// passed over: a field of another type reads as empty, an identifier that is
// not an MBID (8-4-4-4-12 lower-case hex digits) reads as empty, control
// characters in a text become blanks, and a track whose position is not 1 to
// 99 is left out.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/album.h"

namespace pelkor {

// The albums of the answer in the service's order; empty when no release
// holds `discId`. nullopt when the text is not JSON or not an object.
std::optional<std::vector<Album>> parseDiscIdAnswer(std::string_view json, std::string_view discId);

// True for an MBID: 36 characters, lower-case hexadecimal digits in groups
// of 8, 4, 4, 4 and 12 joined by "-".
bool isMbid(std::string_view text);

}  // namespace pelkor
