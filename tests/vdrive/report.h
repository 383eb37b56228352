#pragma once
// The virtual drive's report of a run, one JSON object on one line: what
// was asked of it (packets by operation code, the program's and the kernel's,
// ioctls by name), the sectors read and where they came from, the seeks,
// the simulated seconds by part and the time a single sequential pass over
// the same sectors would have taken. "toc_reads" counts the tables of
// contents a program asked for: CDROMREADTOCHDR ioctls (libcdio starts every
// reading of the TOC with one) and its own READ TOC packets of format 0.

#include <string>

#include "virtual_drive.h"

namespace pelkor::vdrive {

struct RunFacts {
  std::string program;
  long pid = 0;
  std::string device;
  std::string disc;
  std::string discError;  // why the disc could not be opened, if it could not
};

std::string reportJson(const VirtualDrive& drive, const RunFacts& facts);

// `text` as a JSON string, quotes included.
std::string jsonString(const std::string& text);

}  // namespace pelkor::vdrive
