#pragma once
// A small Platform for settings tests: console and environment fakes, a file
// system of the test's choice, and inert stand-ins for the CD services that
// the settings code never touches.

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pelkor::testing {

class StubMscdex : public Mscdex {
 public:
  DriveLetters driveLetters() override { return {}; }
  Version version() override { return {}; }
  void driveList(std::array<uint8_t, 256>&) override {}
  void sendDeviceRequest(uint16_t, FarAddress) override {}
};

class StubFarCalls : public FarCalls {
 public:
  void farCall(FarAddress, FarAddress) override {}
};

class StubKeyboard : public Keyboard {
 public:
  bool keyWaiting() override { return false; }
  uint16_t readKey() override { return 0; }
};

// Files held in memory under the exact paths the code builds ("./" in front
// is dropped). A file can refuse to open, or fail to read after some bytes.
class MemoryFileSystem : public FileSystem {
 public:
  struct File {
    std::string content;
    bool readable = true;
    std::optional<std::size_t> readErrorAfterBytes;
  };

  void add(const std::string& path, std::string content) { files[normal(path)].content = content; }

  bool isRegularFile(const std::string& path) const override {
    return files.count(normal(path)) != 0;
  }

  std::vector<std::string> listDirectory(const std::string& directory) const override {
    std::string prefix = normal(directory);
    if (prefix == ".") prefix.clear();
    if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
    std::vector<std::string> names;
    for (const auto& [path, file] : files) {  // std::map keeps them sorted
      if (!path.starts_with(prefix)) continue;
      std::string rest = path.substr(prefix.size());
      if (!rest.empty() && rest.find('/') == std::string::npos) names.push_back(rest);
    }
    return names;
  }

  std::unique_ptr<InputFile> openRead(const std::string& path, std::string& reason) override {
    opened.push_back(path);
    auto it = files.find(normal(path));
    if (it == files.end() || !it->second.readable) {
      reason = it == files.end() ? "No such file or directory" : "Permission denied";
      return nullptr;
    }
    return std::make_unique<Reader>(it->second);
  }

  std::unique_ptr<OutputStream> createOrTruncate(const std::string&, std::string& reason) override {
    reason = "Read-only file system";
    return nullptr;
  }

  std::map<std::string, File> files;
  std::vector<std::string> opened;

 private:
  class Reader : public InputFile {
   public:
    explicit Reader(const File& file) : file_(file) {}
    long read(uint8_t* buffer, std::size_t bytes) override {
      std::size_t end = file_.content.size();
      if (file_.readErrorAfterBytes) {
        if (position_ >= *file_.readErrorAfterBytes) return -1;
        end = std::min(end, *file_.readErrorAfterBytes);
      }
      std::size_t n = std::min(bytes, end - position_);
      std::memcpy(buffer, file_.content.data() + position_, n);
      position_ += n;
      return static_cast<long>(n);
    }

   private:
    const File& file_;
    std::size_t position_ = 0;
  };

  static std::string normal(std::string path) {
    while (path.starts_with("./")) path.erase(0, 2);
    return path;
  }
};

// Owns everything a Platform refers to; `platform` is wired to `fileSystem`.
struct FakePlatform {
  explicit FakePlatform(FileSystem& fileSystem)
      : platform{console, teletype, environment, fileSystem, memory, heap,
                 mscdex,  farCalls, keyboard,    diskCache,  {},     {}} {}

  StringSink console;
  StringSink teletype;
  FakeEnvironment environment;
  FarMemory memory;
  DosHeap heap{memory, 65536};
  StubMscdex mscdex;
  StubFarCalls farCalls;
  StubKeyboard keyboard;
  NoDiskCache diskCache;
  Platform platform;
};

}  // namespace pelkor::testing
