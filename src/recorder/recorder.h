#pragma once
// The program's run: banner, extensions check, settings, track range, disk
// cache suspension, stream start, the output file and the copy loop with its
// progress line, shut-down and the exit code.

#include <cstdint>
#include <string>

#include "cdrom/cd_device.h"
#include "diskcache/disk_cache.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "stream/cd_stream.h"

namespace pelkor {

inline constexpr int32_t kTransferBytes = 32768;
inline constexpr int kProgressCountWidth = 11;

inline constexpr int kExitDone = 0;
inline constexpr int kExitNoDrive = 1;
inline constexpr int kExitOutputFailed = 2;

// Asked once per loop turn besides the keyboard; true ends the recording like
// a key (Ctrl-C, SIGTERM). May be null.
using StopCheck = bool (*)();

// "\r" + the 13 status characters + " " + bytesLeft right-aligned in 11.
std::string progressLine(const std::string& statusText, int32_t bytesLeft);

// One whole run over the given parts; returns the exit code.
// `driveListUnusable`: the user named drives (PELKOR_DRIVES) and none of them
// opened, so a missing drive is reported as that, not as missing extensions.
int runRecorder(Platform& platform, Settings& settings, CdDevice& device, CdStream& stream,
                DiskCacheControl& diskCache, StopCheck stopRequested = nullptr,
                bool driveListUnusable = false);

}  // namespace pelkor
