#pragma once
// Helpers for the verification tests: generated audio, WAV files in a
// temporary folder, and running the programs that serve as oracles.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/shell_quote.h"

namespace pelkor::testing {

// Deterministic noise over the whole 16-bit range of both channels.
inline std::vector<uint8_t> noiseAudio(std::size_t samples, uint32_t seed) {
  std::vector<uint8_t> bytes(samples * 4);
  uint32_t state = seed * 2654435761u + 1;
  for (uint8_t& b : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<uint8_t>(state >> 11);
  }
  return bytes;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "pelkor verify XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void put16(std::ofstream& out, uint16_t v) {
  out.put(static_cast<char>(v & 0xFF));
  out.put(static_cast<char>(v >> 8));
}
inline void put32(std::ofstream& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v));
  put16(out, static_cast<uint16_t>(v >> 16));
}

inline void writeWav(const std::filesystem::path& path, const std::vector<uint8_t>& audio) {
  std::ofstream out(path, std::ios::binary);
  out.write("RIFF", 4);
  put32(out, static_cast<uint32_t>(36 + audio.size()));
  out.write("WAVEfmt ", 8);
  put32(out, 16);
  put16(out, 1);
  put16(out, 2);
  put32(out, 44100);
  put32(out, 44100 * 4);
  put16(out, 4);
  put16(out, 16);
  out.write("data", 4);
  put32(out, static_cast<uint32_t>(audio.size()));
  out.write(reinterpret_cast<const char*>(audio.data()),
            static_cast<std::streamsize>(audio.size()));
}

// Standard output of a shell command, its trailing line end removed; the
// exit status goes to `status` when given.
inline std::string runCommand(const std::string& command, int* status = nullptr) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int rc = pclose(pipe);
  if (status != nullptr) *status = rc;
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return output;
}

// The distribution's Python, which has the yaml module and the checksum
// module that accuraterip-checksum uses.
inline std::string systemPython() {
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

}  // namespace pelkor::testing
