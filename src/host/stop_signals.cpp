#include "host/stop_signals.h"

#include <signal.h>

#include <cstring>
#include <initializer_list>

namespace pelkor {

namespace {

volatile sig_atomic_t stopFlag = 0;

void onStopSignal(int signal) { stopFlag = signal; }

}  // namespace

void installStopSignals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART: a write in progress finishes rather than failing with EINTR;
  // the loop sees the flag after the chunk.
  action.sa_flags = SA_RESTART;
  // Ctrl-\ and a closed terminal end the run as Ctrl-C does, so the file
  // gets a true header and the terminal its mode back.
  for (int signal : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) sigaction(signal, &action, nullptr);

  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

bool stopRequested() { return stopFlag != 0; }

int stopSignal() { return stopFlag; }

void clearStopRequest() { stopFlag = 0; }

}  // namespace pelkor
