#pragma once
// Every host service that the system uses, wired once by main() and by each
// test with its own parts.

#include <string>
#include <vector>

#include "platform/dos_heap.h"
#include "platform/environment.h"
#include "platform/far_memory.h"
#include "platform/file_system.h"
#include "platform/keyboard.h"
#include "platform/mscdex.h"
#include "platform/smartdrv.h"
#include "platform/text_sink.h"

namespace pelkor {

struct Platform {
  TextSink& console;   // standard output, CR LF lines
  TextSink& teletype;  // the screen directly: standard error, unbuffered
  const Environment& environment;
  FileSystem& files;
  FarMemory& memory;
  DosHeap& heap;
  Mscdex& mscdex;
  FarCalls& farCalls;
  Keyboard& keyboard;
  DiskCacheService& diskCache;
  std::string programPath;              // from /proc/self/exe, else argv[0]
  std::vector<std::string> parameters;  // argv[1..]
};

}  // namespace pelkor
