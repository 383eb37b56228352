#pragma once
// Test doubles for the host services: sinks that collect what is written, an
// environment from a map, a keyboard with keys typed in advance, and a file
// system held in memory.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/environment.h"
#include "host/file_system.h"
#include "host/host_services.h"
#include "host/keyboard.h"
#include "host/text_sink.h"

namespace pelkor {

// Collects everything written in `text`, and each write on its own in
// `pieces`, so a test can see a line grow call by call.
class StringSink : public TextSink {
 public:
  void write(std::string_view t) override {
    text.append(t);
    pieces.emplace_back(t);
  }
  std::string text;
  std::vector<std::string> pieces;
};

class FakeEnvironment : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) const override {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, std::string> values;
};

// Keys typed in advance; readKey() on an empty queue answers 0.
class FakeKeyboard : public Keyboard {
 public:
  bool keyWaiting() override {
    ++polls;
    if (pressAfterPolls > 0 && polls >= pressAfterPolls) {
      keys.push_back(pressKey);
      pressAfterPolls = 0;
    }
    return !keys.empty();
  }
  uint16_t readKey() override {
    if (keys.empty()) return 0;
    uint16_t key = keys.front();
    keys.pop_front();
    return key;
  }

  std::deque<uint16_t> keys;
  // When non-zero, `pressKey` arrives at that poll of keyWaiting().
  std::size_t pressAfterPolls = 0;
  uint16_t pressKey = 0x011B;  // Esc
  std::size_t polls = 0;
};

// Files held in memory under the paths the code builds ("./" in front is
// dropped). A file can refuse to open or fail to read after some bytes; a
// create can be refused, the disk can fill up, and a close can fail.
class MemoryFileSystem : public FileSystem {
 public:
  struct File {
    std::string content;
    // The room given back from the file's start (OutputStream::release):
    // those bytes count no more against capacityBytes.
    std::size_t releasedBytes = 0;
    bool readable = true;
    std::optional<std::size_t> readErrorAfterBytes;
  };

  void add(const std::string& path, std::string content) {
    files[normal(path)].content = std::move(content);
  }
  // The bytes of a file; empty when there is none.
  std::vector<uint8_t> bytes(const std::string& path) const {
    auto it = files.find(normal(path));
    if (it == files.end()) return {};
    return {it->second.content.begin(), it->second.content.end()};
  }
  bool exists(const std::string& path) const { return files.count(normal(path)) != 0; }
  std::size_t usedBytes() const {
    std::size_t n = 0;
    for (const auto& entry : files) {
      const File& file = entry.second;
      n += file.content.size() - std::min(file.releasedBytes, file.content.size());
    }
    return n;
  }

  bool isRegularFile(const std::string& path) const override { return exists(path); }

  std::vector<std::string> listDirectory(const std::string& directory) const override {
    std::string prefix = normal(directory);
    if (prefix == ".") prefix.clear();
    if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
    std::vector<std::string> names;
    for (const auto& entry : files) {  // std::map keeps them sorted
      const std::string& path = entry.first;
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

  std::unique_ptr<OutputStream> createTemporaryBeside(const std::string& finalName,
                                                      std::string& temporaryName,
                                                      std::string& reason) override {
    auto it = refused.find(normal(finalName));
    if (!refuseEveryCreate.empty() || it != refused.end()) {
      reason = it != refused.end() ? it->second : refuseEveryCreate;
      return nullptr;
    }
    const std::string path = normal(finalName);
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    temporaryName = directory + "." + base + ".tmp" + std::to_string(++temporaries);
    File& file = files[temporaryName];
    file.content.clear();
    file.releasedBytes = 0;
    return std::make_unique<Writer>(*this, file);
  }
  bool renameReplacing(const std::string& from, const std::string& to,
                       std::string& reason) override {
    auto node = files.extract(normal(from));
    if (node.empty()) {
      reason = "No such file or directory";
      return false;
    }
    files.erase(normal(to));
    node.key() = normal(to);
    files.insert(std::move(node));  // the same File: a writer's reference stays good
    return true;
  }
  bool renameIfFree(const std::string& from, const std::string& to, std::string& reason) override {
    if (exists(to)) {
      reason = "File exists";
      return false;
    }
    return renameReplacing(from, to, reason);
  }
  bool removeFile(const std::string& path, std::string& reason) override {
    if (files.erase(normal(path)) == 0) {
      reason = "No such file or directory";
      return false;
    }
    return true;
  }

  // Directories are not kept: every path may hold files.
  bool makeDirectory(const std::string& path, std::string&) override {
    madeDirectories.push_back(normal(path));
    return true;
  }

  std::map<std::string, File> files;
  std::vector<std::string> madeDirectories;
  int temporaries = 0;
  std::vector<std::string> opened;             // every openRead, in order
  std::map<std::string, std::string> refused;  // path -> the reason its create fails
  std::string refuseEveryCreate;               // non-empty: every create fails with it
  std::size_t capacityBytes = SIZE_MAX;        // shared by all files
  bool failClose = false;
  int openStreams = 0;
  int closes = 0;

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

  class Writer : public OutputStream {
   public:
    Writer(MemoryFileSystem& owner, File& file)
        : owner_(owner), file_(file), content_(file.content) {
      ++owner_.openStreams;
    }
    ~Writer() override { --owner_.openStreams; }
    std::size_t write(const uint8_t* data, std::size_t n, std::string& reason) override {
      const std::size_t used = owner_.usedBytes();
      const std::size_t room = owner_.capacityBytes > used ? owner_.capacityBytes - used : 0;
      const std::size_t taken = std::min(room, n);
      content_.append(reinterpret_cast<const char*>(data), taken);
      if (taken < n) reason = "No space left on device";
      return taken;
    }
    bool writeAt(uint64_t offset, const uint8_t* data, std::size_t n,
                 std::string& reason) override {
      if (offset + n > content_.size()) {
        reason = "beyond the end";
        return false;
      }
      content_.replace(offset, n, reinterpret_cast<const char*>(data), n);
      return true;
    }
    bool truncate(uint64_t bytes, std::string& reason) override {
      if (bytes > content_.size()) {
        reason = "beyond the end";
        return false;
      }
      content_.resize(bytes);
      return true;
    }
    // Releases from the file's start: the room before the range's end.
    bool release(uint64_t offset, uint64_t bytes, std::string&) override {
      file_.releasedBytes = std::max<std::size_t>(
          file_.releasedBytes, std::min<std::size_t>(offset + bytes, content_.size()));
      return true;
    }
    bool close(std::string& reason) override {
      ++owner_.closes;
      if (owner_.failClose) {
        reason = "Input/output error";
        return false;
      }
      return true;
    }

   private:
    MemoryFileSystem& owner_;
    File& file_;
    std::string& content_;
  };

  static std::string normal(std::string path) {
    while (path.starts_with("./")) path.erase(0, 2);
    return path;
  }
};

// Every host service as a fake; `services()` refers to the members and is
// valid while this object lives.
struct TestHost {
  HostServices services() { return services(files); }
  // The same services over another file system (a real one, for instance).
  HostServices services(FileSystem& fileSystem) {
    return HostServices{console,  teletype,    environment, fileSystem,
                        keyboard, programPath, parameters};
  }

  StringSink console;
  StringSink teletype;
  FakeEnvironment environment;
  MemoryFileSystem files;
  FakeKeyboard keyboard;
  std::string programPath = "/usr/bin/pelkor";
  std::vector<std::string> parameters;
};

// The fakes and, in `host`, the services over a file system of the test's
// choice; a test sets `host.parameters` and `host.programPath` directly.
struct HostOver : TestHost {
  explicit HostOver(FileSystem& fileSystem) : host(services(fileSystem)) {}
  HostServices host;
};

}  // namespace pelkor
