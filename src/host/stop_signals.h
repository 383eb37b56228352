#pragma once
// Ctrl-C, Ctrl-\, SIGTERM and SIGHUP end a recording like a key: the first
// one only sets a flag that the copy loop reads. The handlers interrupt a
// blocking call (no SA_RESTART), so a wait on a FIFO or a terminal gives way;
// the host layer retries what EINTR cut short. A second stop signal while the
// first is still pending (a drive that hangs) ends the program at once: the
// terminal mode is put back and the exit code is 128 + the signal's number.
// A file being written then stays under its temporary name.
// SIGPIPE is ignored (standard output may be a closed pipe; a failed write is
// reported where it happens), and so is SIGXFSZ: a file size limit
// (ulimit -f) makes the write fail with EFBIG, reported like a full disk,
// instead of killing the program in the middle of a file.

namespace pelkor {

// `restoreOnForcedEnd` runs on the second stop signal before the program
// ends; it must be async-signal-safe (TerminalKeyboard::restoreActiveTerminal).
void installStopSignals(void (*restoreOnForcedEnd)() = nullptr);
bool stopRequested();
// The number of the signal that asked to stop, 0 while none did.
int stopSignal();

}  // namespace pelkor
