#pragma once
// Reads the recorded stream back from the WAV or FLAC files it went into,
// for the read-offset search after the recording.

#include "host/file_system.h"
#include "recorder/recording_output.h"
#include "recorder/rip_checks.h"

namespace pelkor {

// A reader over the files the recording went into, in stream order; null
// when there is none, or for another kind of file.
RecordedReader recordedReaderOf(FileSystem& files, const RecordingOutput& output);
// The same over `written`, files of the kind `extension` names.
RecordedReader recordedReaderOf(FileSystem& files, const std::string& extension,
                                std::vector<WrittenFile> written);

}  // namespace pelkor
