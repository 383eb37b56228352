#pragma once
// The names of a recording's files, all made in one place: the audio files,
// and the CUE sheet and the log named after the first of them. A name made
// from the disc's metadata, or a folder to put the files in, changes only
// what is built here.

#include <cstdint>
#include <string>

namespace pelkor {

// What the names are made from.
struct OutputNaming {
  unsigned firstTrack = 1;   // the first track recorded
  bool split = false;        // one file per track
  bool hiddenTrack = false;  // a split rip that begins with the audio before track 1
  std::string extension = "wav";
};

class OutputNames {
 public:
  explicit OutputNames(OutputNaming naming);

  // The file the recording is known by: the one file of the range, or the
  // first track's (track 00's, for hidden audio) when split.
  const std::string& firstFile() const { return firstFile_; }
  // A track's own file when split; 0 is the hidden audio before track 1.
  std::string trackFile(unsigned trackNumber) const;
  std::string cueSheet() const;
  std::string log() const;
  const std::string& extension() const { return extension_; }

 private:
  std::string extension_;
  std::string firstStem_;  // the first file's name without its extension
  std::string firstFile_;
};

// A file as it was written: its name and where it starts in the recorded stream.
struct WrittenFile {
  std::string name;
  uint64_t startByte = 0;
};

}  // namespace pelkor
