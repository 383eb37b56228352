#pragma once
// A sheet reader's fuzz run: the input is written as a sheet beside three
// small files it may name (a raw audio file, a WAVE file, a data file), and
// what the reader opens of it is held to what every opened image promises.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "cd/result.h"
#include "cd/sizes.h"
#include "opened_image_checks.h"

namespace pelkor::fuzzing {

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string le32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}

// The folder with the files a sheet may name, made once a run.
inline const std::filesystem::path& sheetFolder() {
  static const std::filesystem::path dir = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "pelkor-fuzz-sheet-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr);
    std::filesystem::path d = pattern;
    writeFile(d / "a.bin", std::string(20 * kSectorBytes, '\x11'));
    std::string pcm(10 * kSectorBytes + 1000, '\x22');
    std::string fmt = "fmt " + le32(16) + std::string("\x01\x00\x02\x00", 4) + le32(44100) +
                      le32(176400) + std::string("\x04\x00\x10\x00", 4);
    std::string body = "WAVE" + fmt + "data" + le32(static_cast<uint32_t>(pcm.size())) + pcm;
    writeFile(d / "b.wav", "RIFF" + le32(static_cast<uint32_t>(body.size())) + body);
    writeFile(d / "c.iso", std::string(5 * 2048, '\x33'));
    std::atexit([] { std::filesystem::remove_all(sheetFolder()); });
    return d;
  }();
  return dir;
}

using SheetOpener = Result<std::unique_ptr<DiscSource>> (*)(const std::string& sheetPath);

inline int fuzzSheet(const uint8_t* data, std::size_t size, const char* sheetName,
                     SheetOpener open) {
  const std::filesystem::path sheet = sheetFolder() / sheetName;
  writeFile(sheet, std::string(reinterpret_cast<const char*>(data), size));
  Result<std::unique_ptr<DiscSource>> image = open(sheet.string());
  if (!image) {
    check(!image.reason().empty());
    return 0;
  }
  checkOpenedImage(**image);
  return 0;
}

}  // namespace pelkor::fuzzing
