// Feeds arbitrary PELKOR_DRIVES values to the drive list and checks what a
// parsed entry promises: a path, no negative jitter, ranges that run forwards,
// a reason for every refusal, and one drive or one error line per entry.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "discs/drive_config.h"
#include "support/fake_host.h"
#include "synthetic/in_memory_disc.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace pelkor;
  const std::string text(reinterpret_cast<const char*>(data), size);

  if (Result<DriveEntry> drive = parseDriveEntry(text)) {
    check(!drive->path.empty());
    check(drive->options.jitterFrames >= 0);
    for (const auto& [first, last] : drive->options.badSectors) check(first <= last);
  } else {
    check(!drive.reason().empty());
  }

  FakeEnvironment environment;
  environment.values[kDrivesVariable] = text;
  StringSink errors;
  std::size_t opened = 0;
  auto opener = [&](const std::string&) -> Result<std::unique_ptr<DiscSource>> {
    ++opened;
    return makeSyntheticDisc({{30}});
  };
  auto drives =
      openConfiguredDrives(environment, errors, opener, [] { return std::vector<std::string>{}; });
  check(drives.size() <= opened);
  std::size_t entries = text.empty() ? 0 : 1;
  for (char c : text) entries += c == ':';
  // An entry holding a line feed is echoed with it, so lines are counted only
  // for values without one.
  if (text.find('\n') == std::string::npos) {
    std::size_t lines = 0;
    for (char c : errors.text) lines += c == '\n';
    check(drives.size() + lines == entries);
  }
  return 0;
}
