#pragma once
// A stream with no drive behind it, for the parts that only work on memory:
// the word counter, the overlap search and delivery. Buffers come from a real
// DosHeap so that the far-memory bounds checks stay in force.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cdrom/cd_device.h"
#include "platform/dos_heap.h"
#include "platform/environment.h"
#include "platform/far_memory.h"
#include "platform/file_system.h"
#include "platform/keyboard.h"
#include "platform/mscdex.h"
#include "platform/platform.h"
#include "platform/smartdrv.h"
#include "platform/text_sink.h"
#include "settings/settings.h"
#include "stream/cd_stream.h"

namespace pelkor::testing {

struct NoDrive : Mscdex, FarCalls {
  DriveLetters driveLetters() override { return {}; }
  Version version() override { return {}; }
  void driveList(std::array<uint8_t, 256>&) override {}
  void sendDeviceRequest(uint16_t, FarAddress) override {}
  void farCall(FarAddress, FarAddress) override {}
};

struct NoFiles : FileSystem {
  bool isRegularFile(const std::string&) const override { return false; }
  std::vector<std::string> listDirectory(const std::string&) const override { return {}; }
  std::unique_ptr<InputFile> openRead(const std::string&, std::string&) override { return nullptr; }
  std::unique_ptr<OutputStream> createOrTruncate(const std::string&, std::string&) override {
    return nullptr;
  }
};

struct NoKeys : Keyboard {
  bool keyWaiting() override { return false; }
  uint16_t readKey() override { return 0; }
};

struct BareStream {
  StringSink console, teletype;
  FakeEnvironment environment;
  NoFiles files;
  FarMemory memory;
  DosHeap heap{memory};
  NoDrive drive;
  NoKeys keyboard;
  NoDiskCache diskCache;
  Platform platform{console, teletype, environment, files,     memory, heap,
                    drive,   drive,    keyboard,    diskCache, "",     {}};
  Settings settings;
  CdDevice device{platform, settings};
  CdStream stream{platform, settings, device};

  // Gives `slot` a fresh block buffer and returns its bytes.
  uint8_t* giveBuffer(std::size_t slot) {
    stream.queue.slotBuffer[slot] = *heap.allocate(kBlockBytes);
    return bytes(slot);
  }
  uint8_t* bytes(std::size_t slot) {
    return memory.resolve(stream.queue.slotBuffer[slot], kBlockBytes);
  }
};

}  // namespace pelkor::testing
