#pragma once
// The program's run: banner, extensions check, settings, track range, disk
// cache suspension, stream start, the output files and the copy loop with its
// progress line, shut-down, the checks asked for, and the exit code.

#include <cstdint>
#include <optional>
#include <string>

#include "cdrom/cd_device.h"
#include "diskcache/disk_cache.h"
#include "dos/dos_services.h"
#include "host/host_services.h"
#include "recorder/disc_facts.h"
#include "recorder/options.h"
#include "settings/settings.h"

namespace pelkor {

inline constexpr int32_t kTransferBytes = 32768;
inline constexpr int kProgressCountWidth = 11;

inline constexpr int kExitDone = 0;
inline constexpr int kExitNoDrive = 1;
inline constexpr int kExitOutputFailed = 2;
inline constexpr int kExitNotAccurate = 3;
inline constexpr int kExitStreamFailed = 4;
inline constexpr int kExitDamaged = 5;
inline constexpr int kExitSignalBase = 128;

// Asked once per loop turn besides the keyboard: the number of the signal
// that asks the recording to end like a key (Ctrl-C, SIGTERM), 0 while none.
// May be null.
using StopCheck = int (*)();

// "\r" + the 13 status characters + " " + bytesLeft right-aligned in 11.
std::string progressLine(const std::string& statusText, int32_t bytesLeft);

struct RecorderParts {
  HostServices& host;
  Settings& settings;
  CdDevice& device;
  // The machine the stream's buffers and requests live in.
  DosServices& dos;
  DiskCacheControl& diskCache;
  StopCheck stopRequested = nullptr;
  RunOptions options;
  // The sources behind the subunits, for what the driver does not tell.
  DiscLookup discs;
  // PELKOR_DRIVES named drives and none of them opened.
  bool driveListUnusable = false;
  // The address space a limit leaves the process (nullopt: no limit), asked
  // as the files are made, so the encoders fit. May be null: no limit.
  std::optional<uint64_t> (*addressSpaceLeft)() = nullptr;
};

// One whole run; returns the exit code.
int runRecorder(RecorderParts& parts);

}  // namespace pelkor
