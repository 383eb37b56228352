#pragma once
// A whole Platform for tests: emulated MSCDEX and driver over the given disc
// sources, far memory with a DOS heap, string sinks, a scripted keyboard, no
// disk cache and a file system in which nothing exists.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/disc_source.h"
#include "platform/dos_heap.h"
#include "platform/emulated_cd_driver.h"
#include "platform/emulated_mscdex.h"
#include "platform/environment.h"
#include "platform/far_call_table.h"
#include "platform/far_memory.h"
#include "platform/file_system.h"
#include "platform/keyboard.h"
#include "platform/platform.h"
#include "platform/smartdrv.h"
#include "platform/text_sink.h"

namespace pelkor {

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

// Nothing exists and every open fails.
class NullFileSystem : public FileSystem {
 public:
  bool isRegularFile(const std::string&) const override { return false; }
  std::vector<std::string> listDirectory(const std::string&) const override { return {}; }
  std::unique_ptr<InputFile> openRead(const std::string&, std::string& reason) override {
    reason = "No such file or directory";
    return nullptr;
  }
  std::unique_ptr<OutputStream> createOrTruncate(const std::string&, std::string& reason) override {
    reason = "Read-only file system";
    return nullptr;
  }
};

struct TestPlatform {
  explicit TestPlatform(std::vector<std::unique_ptr<DiscSource>> drives = {},
                        std::size_t heapBytes = DosHeap::kDefaultCapacityBytes)
      : heap(memory, heapBytes), driver(memory, farCalls, std::move(drives)), mscdex(driver) {}

  TestPlatform(const TestPlatform&) = delete;
  TestPlatform& operator=(const TestPlatform&) = delete;

  // Refers to the members; valid while this object lives. `files` may be
  // pointed at a test's own file system before the call.
  Platform platform() {
    return Platform{console, teletype, environment, *files,    memory,      heap,
                    mscdex,  farCalls, keyboard,    diskCache, programPath, parameters};
  }

  StringSink console;
  StringSink teletype;
  FakeEnvironment environment;
  FarMemory memory;
  DosHeap heap;
  FarCallTable farCalls;
  EmulatedCdDriver driver;
  EmulatedMscdex mscdex;
  FakeKeyboard keyboard;
  NoDiskCache diskCache;
  NullFileSystem nullFiles;
  FileSystem* files = &nullFiles;
  std::string programPath = "/usr/bin/pelkor";
  std::vector<std::string> parameters;
};

}  // namespace pelkor
