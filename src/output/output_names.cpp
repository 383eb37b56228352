#include "output/output_names.h"

#include <utility>

namespace pelkor {
namespace {

// "track" and the number with at least two digits.
std::string trackStem(unsigned trackNumber) {
  std::string digits = std::to_string(trackNumber);
  if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
  return "track" + digits;
}

}  // namespace

OutputNames::OutputNames(OutputNaming naming)
    : extension_(std::move(naming.extension)),
      firstStem_(trackStem(naming.split && naming.hiddenTrack ? 0 : naming.firstTrack)),
      firstFile_(firstStem_ + "." + extension_) {}

std::string OutputNames::trackFile(unsigned trackNumber) const {
  return trackStem(trackNumber) + "." + extension_;
}

std::string OutputNames::cueSheet() const { return firstStem_ + ".cue"; }

std::string OutputNames::log() const { return firstStem_ + ".log"; }

}  // namespace pelkor
