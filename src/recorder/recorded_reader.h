#pragma once
// Reads the recorded stream back from the WAV or FLAC files it went into,
// for the read-offset search after the recording.

#include <vector>

#include "host/file_system.h"
#include "recorder/recording_output.h"
#include "recorder/rip_checks.h"

namespace pelkor {

// A reader over the files in stream order; null for another kind of file.
RecordedReader recordedReaderOf(FileSystem& files,
                                std::vector<RecordingOutput::WrittenFile> written,
                                const std::string& extension);

}  // namespace pelkor
