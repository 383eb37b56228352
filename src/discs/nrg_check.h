#pragma once
// A look at a Nero (NRG) image before libcdio parses it: libcdio trusts the
// chunk lengths in the file and crashes on one that points outside it.

#include <string>

#include "cd/result.h"

namespace pelkor {

// True when `path` ends in a Nero footer (NERO or NER5).
bool hasNrgFooter(const std::string& path);

// Walks the chunk list that the footer points to; fails (the reason without
// the path) unless every chunk, up to END!, lies inside the file.
Result<void> checkNrgChunks(const std::string& path);

}  // namespace pelkor
