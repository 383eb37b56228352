#pragma once
// Which of the releases that hold a disc a rip takes: the one the user named
// (`--release=N`, counted from 1 in the lookup's order, or its MBID), or the
// only one. The list the user chooses from is made here too.

#include <string>
#include <string_view>
#include <vector>

#include "metadata/album.h"

namespace pelkor {

// A number from 1 to 999 or an MBID: the shapes --release takes.
bool isReleaseChoice(std::string_view text);

struct ReleaseChoice {
  const Album* album = nullptr;  // null: none chosen
  // Set when none is chosen: "several releases hold this disc", or
  // "no release N" / "no release MBID among those that hold this disc".
  std::string problem;
};

// `choice` empty: the only release, or none when there are several.
ReleaseChoice chooseRelease(const std::vector<Album>& releases, const std::string& choice);

// Two lines a release: "  N  ARTIST - TITLE", then "     DATE  COUNTRY  LABEL
// CATALOGUE  barcode B  disc n of m  MBID", the unknown ones left out.
std::vector<std::string> releaseListLines(const std::vector<Album>& releases);

}  // namespace pelkor
