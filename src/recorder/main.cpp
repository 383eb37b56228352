// Wires every real service of the host into one Platform and runs the
// recording: drives from PELKOR_DRIVES (or the machine's own), the emulated
// CD-ROM extensions in front of them, POSIX files, the terminal keyboard,
// the SmartDrv stand-in, stop signals and the fatal-fault handlers.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cdrom/cd_device.h"
#include "diskcache/disk_cache.h"
#include "platform/dos_heap.h"
#include "platform/drive_config.h"
#include "platform/emulated_cd_driver.h"
#include "platform/emulated_mscdex.h"
#include "platform/emulated_smartdrv.h"
#include "platform/environment.h"
#include "platform/far_call_table.h"
#include "platform/far_memory.h"
#include "platform/fatal_faults.h"
#include "platform/platform.h"
#include "platform/posix_file_system.h"
#include "platform/process.h"
#include "platform/stop_signals.h"
#include "platform/terminal_keyboard.h"
#include "platform/text_sink.h"
#include "recorder/recorder.h"
#include "recorder/usage.h"
#include "settings/settings.h"
#include "stream/cd_stream.h"

int main(int argc, char** argv) {
  using namespace pelkor;

  FdSink console(1);
  FdSink teletype(2);  // the screen itself, beside standard output
  FdSink errors(2);    // Unix diagnostics about the environment
  std::vector<std::string> params = parameters(argc, argv);
  if (answerInfoRequest(params, console)) return kExitDone;

  // Stop signals before the keyboard: once the terminal is in single-key
  // mode, a Ctrl-C must not end the program without putting it back.
  installStopSignals();
  TerminalKeyboard keyboard;
  installFatalFaultHandlers(console, &TerminalKeyboard::restoreActiveTerminal);

  ProcessEnvironment environment;
  PosixFileSystem files;
  FarMemory memory;
  DosHeap heap(memory);
  FarCallTable farCalls;
  std::vector<std::unique_ptr<DiscSource>> drives = openConfiguredDrives(environment, errors);
  std::optional<std::string> driveList = environment.get(kDrivesVariable);
  const bool driveListUnusable = drives.empty() && driveList && !driveList->empty();
  EmulatedCdDriver driver(memory, farCalls, std::move(drives));
  EmulatedMscdex mscdex(driver);
  std::unique_ptr<DiskCacheService> diskCacheService = makeDiskCacheService(environment, errors);

  Platform platform{console,
                    teletype,
                    environment,
                    files,
                    memory,
                    heap,
                    mscdex,
                    farCalls,
                    keyboard,
                    *diskCacheService,
                    programPath(argv[0]),
                    std::move(params)};
  Settings settings;
  CdDevice device(platform, settings);
  CdStream stream(platform, settings, device);
  DiskCacheControl diskCache(platform);

  int exitCode =
      runRecorder(platform, settings, device, stream, diskCache, &stopRequested, driveListUnusable);
  keyboard.restoreTerminal();
  return exitCode;
}
