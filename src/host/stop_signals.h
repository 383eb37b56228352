#pragma once
// Ctrl-C, Ctrl-\, SIGTERM and SIGHUP end a recording like a key: the handlers only set a flag
// that the copy loop reads. SIGPIPE is ignored (standard output may be a
// closed pipe; a failed write is reported where it happens).

namespace pelkor {

void installStopSignals();
bool stopRequested();
// The number of the signal that asked to stop, 0 while none did.
int stopSignal();
// Clears the flag (tests run several stops in one process).
void clearStopRequest();

}  // namespace pelkor
