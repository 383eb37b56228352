#include "recorder/rip_guard.h"

#include <algorithm>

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

bool isThisRips(const std::string& file, unsigned track, const RunRecord& run) {
  if (run.resume && std::find(run.resume->loggedFiles.begin(), run.resume->loggedFiles.end(),
                              file) != run.resume->loggedFiles.end()) {
    return true;
  }
  const DiscFacts& facts = run.facts;
  std::optional<std::vector<std::string>> tags = readFlacTags(file);
  if (!tags || !facts.musicBrainz) return false;
  if (tagValue(*tags, "MUSICBRAINZ_DISCID") != facts.musicBrainz->id) return false;
  return track == 0 || tagValue(*tags, "TRACKNUMBER") == std::to_string(track);
}

bool guarded(const RunOptions& options) {
  return options.nameTemplate || !options.directory.empty();
}

}  // namespace

std::optional<std::string> fileOfAnotherRip(FileSystem& files, const RunOptions& options,
                                            const RunRecord& run) {
  if (options.force || !guarded(options)) return std::nullopt;
  for (const auto& [file, track] : plannedFiles(options, run)) {
    if (files.isRegularFile(file) && !isThisRips(file, track, run)) return file;
  }
  return std::nullopt;
}

std::optional<std::string> linkBelow(const FileSystem& files, const std::string& root,
                                     const std::vector<std::string>& paths) {
  const std::string prefix = root.empty() || root.back() == '/' ? root : root + "/";
  for (const std::string& path : paths) {
    if (!path.starts_with(prefix) || path.size() == prefix.size()) continue;
    for (std::size_t slash = path.find('/', prefix.size());; slash = path.find('/', slash + 1)) {
      const std::string step = path.substr(0, slash);
      if (files.isSymbolicLink(step)) return step;
      if (slash == std::string::npos) break;
    }
  }
  return std::nullopt;
}

std::optional<std::string> linkInTree(const FileSystem& files, const RunOptions& options,
                                      const RunRecord& run) {
  if (!guarded(options)) return std::nullopt;
  const OutputNames& names = run.output.names();
  std::vector<std::string> paths = names.folders();
  const RipPlan& range = run.rangePlan();
  if (options.split) {
    for (const PlannedTrack& track : range.tracks) paths.push_back(names.trackFile(track.number));
  } else {
    paths.push_back(names.firstFile());
  }
  paths.push_back(names.cueSheet());
  paths.push_back(names.log());
  const std::string& first = names.firstFile();
  const std::string folder = first.substr(0, first.rfind('/') + 1);
  for (const char* cover : {"cover.jpg", "cover.png"}) paths.push_back(folder + cover);
  return linkBelow(files, options.directory, paths);
}

}  // namespace pelkor
