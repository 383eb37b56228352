#include "output/cue_sheet.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "cd/red_book.h"
#include "cd/showable_text.h"

namespace pelkor {

namespace {

// The text as it may stand on one line of the sheet: showable, and a quote
// as ', as file names write it too (path_component.h).
std::string cleaned(const std::string& text) {
  std::string clean = showableText(text);
  std::replace(clean.begin(), clean.end(), '"', '\'');
  return clean;
}

std::string quoted(const std::string& text) {
  std::string field(1, '"');
  field += cleaned(text);
  // A backslash before the closing quote would escape it for libcue (and
  // the readers like it): the field would run on into the next line.
  for (std::size_t at = field.size(); at > 1 && field[at - 1] == '\\'; --at) field[at - 1] = ' ';
  field += '"';
  return field;
}

bool allOf(const std::string& text, std::size_t size, int (*accept)(int)) {
  return text.size() == size &&
         std::all_of(text.begin(), text.end(), [&](unsigned char c) { return accept(c) != 0; });
}

std::string twoDigits(unsigned number) {
  char text[8];
  std::snprintf(text, sizeof text, "%02u", number);
  return text;
}

// The file an index at `sector` lies in: the last one starting at or before it.
std::size_t fileOf(const CueSheetData& sheet, int64_t sector) {
  std::size_t index = 0;
  for (std::size_t i = 0; i < sheet.files.size(); ++i) {
    if (sheet.files[i].startSector <= sector) index = i;
  }
  return index;
}

}  // namespace

std::string cueTime(int64_t sectors) { return redBookText(static_cast<int32_t>(sectors)); }

std::string cueSheetText(const CueSheetData& sheet) {
  std::string out;
  auto line = [&out](const std::string& text) { out += text + "\n"; };

  if (allOf(sheet.freedbDiscId, 8, isxdigit)) line("REM DISCID " + sheet.freedbDiscId);
  if (!sheet.musicBrainzDiscId.empty())
    line("REM MUSICBRAINZ_DISCID " + cleaned(sheet.musicBrainzDiscId));
  if (allOf(sheet.catalog, 13, isdigit)) line("CATALOG " + sheet.catalog);
  if (!sheet.performer.empty()) line("PERFORMER " + quoted(sheet.performer));
  if (!sheet.title.empty()) line("TITLE " + quoted(sheet.title));

  std::optional<std::size_t> currentFile;
  auto index = [&](unsigned number, int64_t sector) {
    const std::size_t file = fileOf(sheet, sector);
    if (file < sheet.files.size() && currentFile != file) {
      line("FILE " + quoted(sheet.files[file].name) + " " + sheet.fileType);
      currentFile = file;
    }
    const int64_t fileStart = file < sheet.files.size() ? sheet.files[file].startSector : 0;
    line("    INDEX " + twoDigits(number) + " " + cueTime(sector - fileStart));
  };

  for (const CueTrack& track : sheet.tracks) {
    const bool hasPregap = track.pregapSector && *track.pregapSector < track.startSector;
    const int64_t first = hasPregap ? *track.pregapSector : track.startSector;
    // The FILE line comes before the TRACK whose first index lies in it.
    const std::size_t file = fileOf(sheet, first);
    if (file < sheet.files.size() && currentFile != file) {
      line("FILE " + quoted(sheet.files[file].name) + " " + sheet.fileType);
      currentFile = file;
    }
    line("  TRACK " + twoDigits(track.number) + " AUDIO");
    if (!track.title.empty()) line("    TITLE " + quoted(track.title));
    if (!track.performer.empty()) line("    PERFORMER " + quoted(track.performer));
    std::string flags;
    if (track.flags.preEmphasis) flags += " PRE";
    if (track.flags.copyPermitted) flags += " DCP";
    if (track.flags.fourChannel) flags += " 4CH";
    if (!flags.empty()) line("    FLAGS" + flags);
    if (allOf(track.isrc, 12, isalnum)) line("    ISRC " + track.isrc);
    if (hasPregap) index(0, *track.pregapSector);
    index(1, track.startSector);
  }
  return out;
}

}  // namespace pelkor
