// Wires every real service of the host and the modelled machine and runs the
// recording: drives from PELKOR_DRIVES (or the machine's own), the emulated
// CD-ROM extensions in front of them, POSIX files, the terminal keyboard,
// the SmartDrv stand-in, stop signals and the fatal-fault handlers.
// Memory that cannot be had (a limit on the address space) ends the run with
// an error line and exit code 2, its temporary files removed on the way out:
// it is no internal error.

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cdrom/cd_device.h"
#include "discs/drive_config.h"
#include "discs/libcdio_source.h"
#include "diskcache/disk_cache.h"
#include "dos/dos_heap.h"
#include "dos/dos_services.h"
#include "dos/far_call_table.h"
#include "dos/far_memory.h"
#include "emulation/emulated_cd_driver.h"
#include "emulation/emulated_mscdex.h"
#include "emulation/emulated_smartdrv.h"
#include "host/environment.h"
#include "host/fatal_faults.h"
#include "host/host_services.h"
#include "host/memory_limits.h"
#include "host/posix_file_system.h"
#include "host/process.h"
#include "host/stop_signals.h"
#include "host/terminal_keyboard.h"
#include "host/text_sink.h"
#include "recorder/options.h"
#include "recorder/recorder.h"
#include "recorder/run_report.h"
#include "recorder/sheet_check.h"
#include "recorder/usage.h"
#include "settings/settings.h"

namespace {

// The whole run; memory that runs out anywhere in it ends it in main().
int runProgram(int argc, char** argv, pelkor::FdSink& console) {
  using namespace pelkor;

  FdSink teletype(2);  // the screen itself, beside standard output
  FdSink errors(2);    // Unix diagnostics about the environment
  std::vector<std::string> params = parameters(argc, argv);
  if (answerInfoRequest(params, console)) return kExitDone;
  // Long options are read before anything touches a drive.
  RunOptions options;
  std::string optionError;
  if (!takeLongOptions(params, options, optionError)) {
    console.writeLine(optionError);
    return kExitUsage;
  }
  if (const std::string conflict = optionsConflict(options); !conflict.empty() && !options.help) {
    console.writeLine(conflict);
    return kExitUsage;
  }
  if (options.help) {
    writeUsage(console);
    return kExitDone;
  }
  if (options.version) {
    console.writeLine(kBanner);
    return kExitDone;
  }
  if (options.checkLog) {
    PosixFileSystem files;
    return checkRipLogFile(files, console, *options.checkLog);
  }
  if (options.checkSheet) {
    std::optional<std::string> sheet = sheetToCheck(options, params);
    if (!sheet) {
      console.writeLine("Error - --check takes one CUE sheet.");
      return kExitUsage;
    }
    PosixFileSystem files;
    ProcessEnvironment environment;
    return checkRipSheet(files, console, environment, *sheet);
  }

  // Stop signals before the keyboard: once the terminal is in single-key
  // mode, a Ctrl-C must not end the program without putting it back (a
  // second one, which ends it at once, puts the mode back first).
  installStopSignals(&TerminalKeyboard::restoreActiveTerminal);
  TerminalKeyboard keyboard;
  installFatalFaultHandlers(console, &TerminalKeyboard::restoreActiveTerminal);
  fitThreadsToAddressSpace();

  ProcessEnvironment environment;
  PosixFileSystem files;
  FarMemory memory;
  DosHeap heap(memory);
  FarCallTable farCalls;
  std::vector<std::unique_ptr<DiscSource>> drives =
      openConfiguredDrives(environment, errors, openLibcdioSource, detectRealDrives);
  // Drives were named and none of them opened: say that, not that MSCDEX is missing.
  std::optional<std::string> driveList = environment.get(kDrivesVariable);
  const bool driveListUnusable = drives.empty() && driveList && !driveList->empty();
  EmulatedCdDriver driver(memory, farCalls, std::move(drives));
  EmulatedMscdex mscdex(driver);
  std::unique_ptr<DiskCacheService> diskCacheService = makeDiskCacheService(environment, errors);

  HostServices host{console,          teletype, environment, files, keyboard, programPath(argv[0]),
                    std::move(params)};
  DosServices dos{memory, heap, mscdex, farCalls, *diskCacheService};
  Settings settings;
  CdDevice device(console, dos, settings);
  DiskCacheControl diskCache(console, dos.diskCache);

  RecorderParts parts{host,    settings, device,           dos, diskCache, &stopSignal,
                      options, nullptr,  driveListUnusable};
  parts.discs = [&driver](uint8_t subunit) -> DiscSource* {
    return subunit < driver.unitCount() ? &driver.unit(subunit) : nullptr;
  };
  parts.addressSpaceLeft = &addressSpaceLeft;
  const int exitCode = runRecorder(parts);
  keyboard.restoreTerminal();
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  pelkor::FdSink console(1);
  try {
    return runProgram(argc, argv, console);
  } catch (const std::bad_alloc&) {
  } catch (const std::system_error& error) {
    // A thread that could not start; anything else is a fault.
    if (error.code() != std::errc::resource_unavailable_try_again) throw;
  }
  // What was being written is gone with the run's objects, temporaries too.
  console.writeLine("");
  console.writeLine("Error - out of memory.");
  return pelkor::kExitOutputFailed;
}
