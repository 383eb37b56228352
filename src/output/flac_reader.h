#pragma once
// Reads the audio of a FLAC file back as raw CD audio (16-bit little-endian
// stereo), for the checks made after a recording.

#include <cstdint>
#include <string>
#include <vector>

#include "host/file_system.h"

namespace pelkor {

// Appends `count` audio bytes of `name` from byte `offset` of its audio on to
// `out`; fewer where the file ends. False when it cannot be read or decoded.
bool readFlacAudio(FileSystem& files, const std::string& name, uint64_t offset, uint64_t count,
                   std::vector<uint8_t>& out);

}  // namespace pelkor
