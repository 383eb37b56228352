#pragma once
// The files a run writes beside its audio (the cover, the CUE sheet, the
// log): each is written whole under a temporary name first, and they take
// their final names together once the run is known to have completed, so a
// sheet or a log never tells of a rip that is not there.
//
// A run that failed leaves the files of an earlier rip as they stand, as its
// partial audio does: each of its own takes its name only where nothing
// stands; otherwise it is dropped, or, where it has a name aside (a failed
// run's log), takes that one.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/file_system.h"
#include "output/replacing_file.h"

namespace pelkor {

class CompanionFiles {
 public:
  explicit CompanionFiles(FileSystem& files);
  // Files never placed are removed.
  ~CompanionFiles();
  CompanionFiles(const CompanionFiles&) = delete;
  CompanionFiles& operator=(const CompanionFiles&) = delete;

  // Writes `bytes` for `finalName` under a temporary name, to the disk; false
  // with `reason` when it cannot be written whole (nothing of it stays).
  // `aside`: where it goes when a failed run finds a file under its name;
  // empty to drop it then.
  bool write(const std::string& finalName, std::span<const uint8_t> bytes, std::string& reason,
             const std::string& aside = "");

  // What became of a file at place().
  struct Placed {
    std::string finalName;
    std::string placedAs;  // empty: it stands nowhere
    std::string reason;    // why it could not be placed; empty when nothing failed
  };
  // Gives every file written its name: the final one after a run that
  // completed, otherwise as told above.
  std::vector<Placed> place(bool runCompleted);

 private:
  struct Pending {
    std::unique_ptr<ReplacingFile> file;
    std::string aside;
  };
  FileSystem& files_;
  std::vector<Pending> pending_;
};

}  // namespace pelkor
