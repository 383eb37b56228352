#pragma once
// The Vorbis comments of a FLAC file already on disk, read back to tell
// whose rip it is.

#include <optional>
#include <string>
#include <vector>

namespace pelkor {

// "NAME=value" each, as stored; nullopt when `path` is no readable FLAC file.
std::optional<std::vector<std::string>> readFlacTags(const std::string& path);

// The value of the first comment called `name` (in any letter case), or "".
std::string tagValue(const std::vector<std::string>& tags, const std::string& name);

}  // namespace pelkor
