#include "recorder/rip_guard.h"

#include "output/flac_tags.h"

namespace pelkor {
namespace {

// The files the recording is to write, with the track each holds (0: several).
std::vector<std::pair<std::string, unsigned>> plannedFiles(const RunOptions& options,
                                                           const RunRecord& run) {
  const OutputNames& names = run.output.names();
  std::vector<std::pair<std::string, unsigned>> files;
  if (!options.split) {
    files.emplace_back(names.firstFile(), 0);
    return files;
  }
  for (const PlannedTrack& track : run.plan.tracks) {
    files.emplace_back(names.trackFile(track.number), track.number);
  }
  return files;
}

bool isThisRips(const std::string& file, unsigned track, const DiscFacts& facts) {
  std::optional<std::vector<std::string>> tags = readFlacTags(file);
  if (!tags || !facts.musicBrainz) return false;
  if (tagValue(*tags, "MUSICBRAINZ_DISCID") != facts.musicBrainz->id) return false;
  return track == 0 || tagValue(*tags, "TRACKNUMBER") == std::to_string(track);
}

}  // namespace

std::optional<std::string> fileOfAnotherRip(FileSystem& files, const RunOptions& options,
                                            const RunRecord& run) {
  if (options.force || (!options.nameTemplate && options.directory.empty())) return std::nullopt;
  for (const auto& [file, track] : plannedFiles(options, run)) {
    if (files.isRegularFile(file) && !isThisRips(file, track, run.facts)) return file;
  }
  return std::nullopt;
}

}  // namespace pelkor
