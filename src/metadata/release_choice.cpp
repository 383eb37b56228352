#include "metadata/release_choice.h"

#include <algorithm>
#include <cctype>

#include "metadata/musicbrainz_answer.h"

namespace pelkor {
namespace {

bool isNumber(std::string_view text) {
  return !text.empty() && text.size() <= 3 && text.front() != '0' &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

void append(std::string& line, const std::string& part) {
  if (part.empty()) return;
  if (!line.empty()) line += "  ";
  line += part;
}

}  // namespace

bool isReleaseChoice(std::string_view text) { return isNumber(text) || isMbid(text); }

ReleaseChoice chooseRelease(const std::vector<Album>& releases, const std::string& choice) {
  ReleaseChoice chosen;
  if (choice.empty()) {
    if (releases.size() == 1) {
      chosen.album = &releases.front();
    } else {
      chosen.problem = "several releases hold this disc";
    }
    return chosen;
  }
  if (isNumber(choice)) {
    const std::size_t index = std::stoul(choice);
    if (index >= 1 && index <= releases.size()) {
      chosen.album = &releases[index - 1];
    } else {
      chosen.problem = "no release " + choice + " among those that hold this disc";
    }
    return chosen;
  }
  for (const Album& album : releases) {
    if (album.releaseId == choice) chosen.album = &album;
  }
  if (chosen.album == nullptr) {
    chosen.problem = "no release " + choice + " among those that hold this disc";
  }
  return chosen;
}

std::vector<std::string> releaseListLines(const std::vector<Album>& releases) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < releases.size(); ++i) {
    const Album& album = releases[i];
    std::string number = std::to_string(i + 1);
    number.insert(0, number.size() < 3 ? 3 - number.size() : 0, ' ');
    lines.push_back(number + "  " + album.artist + " - " + album.title);
    std::string facts;
    append(facts, album.date);
    append(facts, album.country);
    append(facts, album.label);
    append(facts, album.catalogNumber);
    if (!album.barcode.empty()) append(facts, "barcode " + album.barcode);
    append(facts,
           "disc " + std::to_string(album.discNumber) + " of " + std::to_string(album.discTotal));
    append(facts, album.releaseId);
    lines.push_back("     " + facts);
  }
  return lines;
}

}  // namespace pelkor
