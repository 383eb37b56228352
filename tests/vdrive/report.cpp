#include "report.h"

#include <cstdio>

namespace pelkor::vdrive {
namespace {

std::string number(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", x);
  return text;
}

std::string number(uint64_t x) { return std::to_string(x); }

}  // namespace

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string reportJson(const VirtualDrive& drive, const RunFacts& facts) {
  const Counters& c = drive.counters();
  const ClockParts& t = drive.clock().parts();
  std::string j = "{";
  j += "\"program\": " + jsonString(facts.program) + ", \"pid\": " + std::to_string(facts.pid);
  j += ", \"device\": " + jsonString(facts.device) + ", \"disc\": " + jsonString(facts.disc);
  if (!facts.discError.empty()) j += ", \"disc_error\": " + jsonString(facts.discError);
  j += ", \"packets\": {";
  bool first = true;
  uint64_t programTocReads = 0;
  for (const auto& [code, count] : c.packets) {
    char key[8];
    std::snprintf(key, sizeof key, "0x%02x", code);
    j += std::string(first ? "" : ", ") + "\"" + key +
         "\": {\"name\": " + jsonString(opcodeName(code)) + ", \"count\": " + number(count.count) +
         ", \"failed\": " + number(count.failed) +
         ", \"from_kernel\": " + number(count.fromKernel) + "}";
    first = false;
  }
  j += "}, \"ioctls\": {";
  first = true;
  for (const auto& [name, count] : c.ioctls) {
    j += std::string(first ? "" : ", ") + jsonString(name) + ": " + number(count);
    first = false;
  }
  auto tocHeaders = c.ioctls.find("CDROMREADTOCHDR");
  programTocReads += tocHeaders == c.ioctls.end() ? 0 : tocHeaders->second;
  programTocReads += c.programTocReads;
  j += "}, \"toc_reads\": " + number(programTocReads);
  j += ", \"sectors\": {\"requested\": " + number(c.sectorsRequested) +
       ", \"from_disc\": " + number(c.sectorsFromDisc) +
       ", \"from_cache\": " + number(c.sectorsFromCache) +
       ", \"read_ahead\": " + number(c.sectorsReadAhead) +
       ", \"from_read_ahead\": " + number(c.sectorsFromReadAhead) +
       ", \"with_c2\": " + number(c.sectorsWithC2) +
       ", \"distinct\": " + number(drive.distinctSectors()) + "}";
  j += ", \"medium_errors\": " + number(c.mediumErrors) + ", \"seeks\": " + number(c.seeks) +
       ", \"backward_seeks\": " + number(c.backwardSeeks);
  j += ", \"searches\": {\"isrc\": " + number(c.isrcSearches) +
       ", \"catalog\": " + number(c.catalogSearches) + "}";
  j += ", \"seconds\": {\"command\": " + number(t.command) + ", \"seek\": " + number(t.seek) +
       ", \"latency\": " + number(t.latency) + ", \"transfer\": " + number(t.transfer) +
       ", \"search\": " + number(t.search) + ", \"total\": " + number(t.total()) + "}";
  j += ", \"sequential_seconds\": " + number(drive.sequentialSeconds());
  j += "}\n";
  return j;
}

}  // namespace pelkor::vdrive
