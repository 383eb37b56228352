/*
 * Files gather in a list that write() fills and place() empties. An entry enters it only after its
 * bytes were written and synced, so place() has just the naming left to do and reports its outcome
 * per file, in the order written.
 */
#include "output/companion_files.h"

#include <utility>

namespace pelkor {

CompanionFiles::CompanionFiles(FileSystem& files) : files_(files) {}

CompanionFiles::~CompanionFiles() = default;

bool CompanionFiles::write(const std::string& finalName, std::span<const uint8_t> bytes,
                           std::string& reason, const std::string& aside) {
  auto file = std::make_unique<ReplacingFile>(files_);
  if (file->create(finalName)) {
    file->write(bytes.data(), bytes.size());
    file->sync();
  }
  // This one test covers create(), write() and sync(), whose own results are not looked at.
  if (file->failed()) {
    // A text cut short tells untruths: it never takes a name.
    reason = file->reason();
    file->abandon();
    return false;
  }
  pending_.push_back({std::move(file), aside});
  return true;
}

std::vector<CompanionFiles::Placed> CompanionFiles::place(bool runCompleted) {
  std::vector<Placed> placed;
  for (Pending& pending : pending_) {
    ReplacingFile& file = *pending.file;
    if (runCompleted) {
      file.finish(ReplacingFile::Partial::discard);
    } else {
      file.finishUnlessTaken(pending.aside);
    }
    placed.push_back({file.finalName(), file.placedAs(), file.failed() ? file.reason() : ""});
  }
  // A second place() returns nothing.
  pending_.clear();
  return placed;
}

}  // namespace pelkor
