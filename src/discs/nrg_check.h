#pragma once
// A look at a Nero (NRG) image before libcdio parses it: libcdio trusts the
// chunk lengths in the file and crashes on one that points outside it.

#include <string>

namespace pelkor {

// True when `path` ends in a Nero footer (NERO or NER5).
bool hasNrgFooter(const std::string& path);

// Walks the chunk list that the footer points to; false with `reason` set
// (without the path) unless every chunk, up to END!, lies inside the file.
bool checkNrgChunks(const std::string& path, std::string& reason);

}  // namespace pelkor
