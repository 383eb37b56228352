#include "host/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

namespace pelkor {

namespace {

volatile sig_atomic_t stopFlag = 0;
void (*volatile forcedEndRestore)() = nullptr;

// Only async-signal-safe calls: the restore hook (one tcsetattr) and _exit.
void onStopSignal(int signal) {
  if (stopFlag != 0) {
    if (forcedEndRestore != nullptr) forcedEndRestore();
    _exit(128 + signal);
  }
  stopFlag = signal;
}

void ignoreSignal(int signal) {
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(signal, &ignore, nullptr);
}

}  // namespace

void installStopSignals(void (*restoreOnForcedEnd)()) {
  forcedEndRestore = restoreOnForcedEnd;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onStopSignal;
  // One handler at a time: a SIGTERM during the first Ctrl-C's handler still
  // counts as the second stop.
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) sigaddset(&action.sa_mask, signal);
  // No SA_RESTART: a call that blocks (an open of a FIFO, a read of a drive
  // that hangs) gives way with EINTR; the loop sees the flag after the chunk.
  action.sa_flags = 0;
  // Ctrl-\ and a closed terminal end the run as Ctrl-C does, so the file
  // gets a true header and the terminal its mode back.
  for (int signal : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) sigaction(signal, &action, nullptr);

  ignoreSignal(SIGPIPE);
  ignoreSignal(SIGXFSZ);
}

bool stopRequested() { return stopFlag != 0; }

int stopSignal() { return stopFlag; }

}  // namespace pelkor
