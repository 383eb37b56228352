#pragma once
// The names of a recording's files, all made in one place: the audio files,
// and the CUE sheet and the log named after the first of them. A name made
// from the disc's metadata, or a folder to put the files in, changes only
// what is built here.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "output/name_template.h"

namespace pelkor {

// What the names are made from.
struct OutputNaming {
  unsigned firstTrack = 1;   // the first track recorded
  bool split = false;        // one file per track
  bool hiddenTrack = false;  // a split rip that begins with the audio before track 1
  std::string extension = "wav";
  // Where the files go ("" the current folder); the user's own path, taken as it is.
  std::string directory = "";
  // With a template, the files are named by it rather than trackNN.
  std::optional<NameTemplate> nameTemplate = std::nullopt;
  // The fields of every track a file may be named after (track 0 too),
  // and of the album (track number 0) for the one file of a range, the
  // CUE sheet and the log.
  std::map<unsigned, NameFields> trackFields = {};
  NameFields albumFields = {};
};

class OutputNames {
 public:
  explicit OutputNames(OutputNaming naming);

  // The file the recording is known by: the one file of the range, or the
  // first track's (track 00's, for hidden audio) when split.
  const std::string& firstFile() const { return firstFile_; }
  // A track's own file when split; 0 is the hidden audio before track 1.
  std::string trackFile(unsigned trackNumber) const;
  // Beside the first file: named after it, or with a template after the album.
  std::string cueSheet() const;
  std::string log() const;
  const std::string& extension() const { return extension_; }
  // Every folder a file goes into, each after the one it lies in: made
  // before the files are created. Empty without --dir and a template.
  const std::vector<std::string>& folders() const { return folders_; }

 private:
  void nameTracks(const OutputNaming& naming);
  void addFolders(const std::string& path);

  std::string extension_;
  std::string prefix_;     // the directory and "/", or ""
  std::string firstStem_;  // the first file's name without its extension
  std::string firstFile_;
  std::string sheetStem_;  // the CUE sheet's and the log's name without extension
  std::map<unsigned, std::string> trackStems_;  // with a template
  std::vector<std::string> folders_;
};

// A file as it was written: its name, where it starts in the recorded
// stream, and its content's digest when one was taken as it was written.
// The folder part of a path with its slash; empty for a bare name.
std::string folderPrefixOf(const std::string& path);

struct WrittenFile {
  std::string name;
  uint64_t startByte = 0;
  std::string contentDigest;
  // A file whose writing failed and left nothing, under any name: what
  // stands under its name, if anything, is not this run's.
  bool standsNowhere = false;
};

}  // namespace pelkor
