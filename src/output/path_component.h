#pragma once
// One component of a path made from outside text (a title from MusicBrainz or
// the disc's CD-Text): it can name a file or a folder inside the output
// folder and nothing else.

#include <cstddef>
#include <string>
#include <string_view>

namespace pelkor {

inline constexpr std::size_t kMaxPathComponent_bytes = 180;

// `text` as one path component: "/" becomes "-", a double quote ' (as a
// CUE sheet, which cannot quote one, writes it: the sheet names the file as
// it is), control characters (C0, DEL and C1: showable_text.h) become
// blanks, runs of blanks one, leading blanks and dots and trailing blanks go
// (so never "." or ".." or a hidden file), bytes that are not UTF-8 are
// taken as ISO 8859-1, as CD-Text is; at most `maxBytes` bytes, cut between
// characters. Empty text gives "_".
std::string pathComponent(std::string_view text, std::size_t maxBytes = kMaxPathComponent_bytes);

}  // namespace pelkor
