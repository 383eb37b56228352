#include "output/output_names.h"

#include <algorithm>
#include <set>
#include <utility>

#include "output/path_component.h"

namespace pelkor {
namespace {

// "track" and the number with at least two digits.
std::string trackStem(unsigned trackNumber) {
  std::string digits = std::to_string(trackNumber);
  if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
  return "track" + digits;
}

// The album's own name, for the file of a whole range and for the sheet and
// the log: "Artist - Album", with the disc of a set.
std::string albumStem(const NameFields& album) {
  std::string name = (album.albumArtist.empty() ? "Unknown Artist" : album.albumArtist) + " - " +
                     (album.album.empty() ? "Unknown Album" : album.album);
  if (album.discTotal > 1) name += " (Disc " + std::to_string(album.discNumber) + ")";
  return pathComponent(name);
}

}  // namespace

std::string folderPrefixOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

OutputNames::OutputNames(OutputNaming naming)
    : extension_(std::move(naming.extension)),
      prefix_(naming.directory.empty()         ? ""
              : naming.directory.back() == '/' ? naming.directory
                                               : naming.directory + "/") {
  if (!naming.directory.empty()) folders_.push_back(naming.directory);
  if (!naming.nameTemplate) {
    firstStem_ = prefix_ + trackStem(naming.split && naming.hiddenTrack ? 0 : naming.firstTrack);
  } else if (naming.split) {
    nameTracks(naming);
    const unsigned first = naming.hiddenTrack ? 0 : naming.firstTrack;
    firstStem_ = trackStems_.count(first) != 0 ? trackStems_[first] : prefix_ + trackStem(first);
  } else {
    std::string folder = naming.nameTemplate->folder(naming.albumFields);
    firstStem_ = prefix_ + (folder.empty() ? "" : folder + "/") + albumStem(naming.albumFields);
  }
  firstFile_ = firstStem_ + "." + extension_;
  sheetStem_ =
      naming.nameTemplate ? folderPrefixOf(firstFile_) + albumStem(naming.albumFields) : firstStem_;
  addFolders(firstFile_);
}

// Every track's name from the template; a name already taken gets " (2)", " (3)", ...
void OutputNames::nameTracks(const OutputNaming& naming) {
  std::set<std::string> taken;
  for (const auto& [number, fields] : naming.trackFields) {
    const std::string base = prefix_ + naming.nameTemplate->expand(fields);
    std::string stem = base;
    for (unsigned n = 2; taken.count(stem) != 0; ++n) stem = base + " (" + std::to_string(n) + ")";
    taken.insert(stem);
    trackStems_[number] = stem;
    addFolders(stem);
  }
}

void OutputNames::addFolders(const std::string& path) {
  const std::size_t from = prefix_.size();
  for (std::size_t slash = path.find('/', from); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end())
      folders_.push_back(folder);
  }
}

std::string OutputNames::trackFile(unsigned trackNumber) const {
  if (auto it = trackStems_.find(trackNumber); it != trackStems_.end())
    return it->second + "." + extension_;
  return prefix_ + trackStem(trackNumber) + "." + extension_;
}

std::string OutputNames::cueSheet() const { return sheetStem_ + ".cue"; }

std::string OutputNames::log() const { return sheetStem_ + ".log"; }

}  // namespace pelkor
