#pragma once
// The Linux services the program uses, wired once by main() and by each
// test with its own parts.

#include <string>
#include <vector>

#include "host/environment.h"
#include "host/file_system.h"
#include "host/keyboard.h"
#include "host/text_sink.h"

namespace pelkor {

struct HostServices {
  TextSink& console;   // standard output, CR LF lines
  TextSink& teletype;  // the screen directly: standard error, unbuffered
  const Environment& environment;
  FileSystem& files;
  Keyboard& keyboard;
  std::string programPath;              // from /proc/self/exe, else argv[0]
  std::vector<std::string> parameters;  // argv[1..]
};

}  // namespace pelkor
