#pragma once
// Shared pieces of the output tests: a temporary directory, shell commands
// (flac, metaflac, soxi, cuebreakpoints) on files in it, reproducible audio,
// and a file system in memory whose writes can fail.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/file_system.h"
#include "support/fake_host.h"
#include "support/run_command.h"

namespace pelkor::testing {

namespace fs = std::filesystem;

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Audio that compresses like music rather than silence: a tone plus noise,
// the same every run.
inline std::vector<uint8_t> testAudio(std::size_t bytes, uint32_t seed = 1) {
  std::vector<uint8_t> audio(bytes);
  uint32_t state = seed;
  for (std::size_t i = 0; i + 1 < bytes; i += 2) {
    state = state * 1664525u + 1013904223u;
    const int tone = static_cast<int>(8000.0 * std::sin(static_cast<double>(i / 4) * 0.031));
    const int sample = tone + static_cast<int>(state >> 22) - 512;
    audio[i] = static_cast<uint8_t>(sample & 0xFF);
    audio[i + 1] = static_cast<uint8_t>((sample >> 8) & 0xFF);
  }
  if (bytes % 2 == 1) audio.back() = 0x5A;
  return audio;
}

inline std::string asString(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pelkor output XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }
  // The names in the directory, hidden ones included, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  }

  fs::path dir_;
};

using MemoryFiles = MemoryFileSystem;

}  // namespace pelkor::testing
