#include "host/terminal_keyboard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pelkor {

namespace {

static_assert(sizeof(termios) <= 128, "savedMode_ must hold a struct termios");

constexpr unsigned char kEscape = 0x1B;

std::atomic<TerminalKeyboard*> activeKeyboard{nullptr};
static_assert(std::atomic<TerminalKeyboard*>::is_always_lock_free);

// Length of the key at the front of `bytes`: an escape sequence (CSI or SS3)
// of a cursor or function key, a UTF-8 character, or a single byte.
std::size_t keyLengthOf(const unsigned char* bytes, std::size_t count) {
  if (count == 0) return 0;
  const unsigned char first = bytes[0];
  if (first == kEscape && count >= 2) {
    if (bytes[1] == '[') {
      // Parameters and intermediates run up to a final byte 40h-7Eh.
      for (std::size_t i = 2; i < count; ++i) {
        if (bytes[i] >= 0x40 && bytes[i] <= 0x7E) return i + 1;
      }
      return count;  // cut short: what arrived is one key
    }
    if (bytes[1] == 'O') return count >= 3 ? 3 : count;
    return 2;  // Alt plus a key
  }
  std::size_t length = 1;
  if (first >= 0xC0 && first < 0xF8) length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
  std::size_t i = 1;
  while (i < length && i < count && (bytes[i] & 0xC0) == 0x80) ++i;
  return i;
}

// Ctrl-Z: the shell gets its own terminal mode back while the job is stopped.
void onStopKey(int) {
  const int savedErrno = errno;
  TerminalKeyboard::restoreActiveTerminal();
  // Stop as the default action would, and carry on here once continued.
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  struct sigaction ours {};
  ::sigaction(SIGTSTP, &stop, &ours);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  ::raise(SIGTSTP);
  ::sigaction(SIGTSTP, &ours, nullptr);
  // Also when the stop was discarded (an orphaned process group).
  TerminalKeyboard::reapplyActiveMode();
  errno = savedErrno;
}

// fg (or kill -CONT after kill -STOP): single keys again.
void onContinue(int) {
  const int savedErrno = errno;
  TerminalKeyboard::reapplyActiveMode();
  errno = savedErrno;
}

void installJobControlHandlers() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = onStopKey;
  ::sigaction(SIGTSTP, &action, nullptr);
  action.sa_handler = onContinue;
  ::sigaction(SIGCONT, &action, nullptr);
}

}  // namespace

TerminalKeyboard::TerminalKeyboard(int fd, const char* controllingTerminal) {
  if (::isatty(fd) == 1) {
    fd_ = fd;
  } else if (controllingTerminal != nullptr && *controllingTerminal != '\0') {
    // O_NONBLOCK: a terminal line without carrier must not hold up the open;
    // keys are polled anyway.
    int opened;
    do {
      opened = ::open(controllingTerminal, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    } while (opened < 0 && errno == EINTR);
    if (opened >= 0 && ::isatty(opened) == 1) {
      fd_ = opened;
      ownsFd_ = true;
    } else if (opened >= 0) {
      ::close(opened);
    }
  }
  if (fd_ < 0) return;  // no terminal: no keyboard
  isTerminal_ = true;
  // A background job must not touch the terminal: changing its mode would
  // stop the job (SIGTTOU), and reading it too (SIGTTIN).
  // (A terminal that is not ours to control has no foreground group to ask.)
  const pid_t foreground = ::tcgetpgrp(fd_);
  if (foreground != -1 && foreground != ::getpgrp()) return;
  termios mode{};
  if (::tcgetattr(fd_, &mode) != 0) return;
  std::memcpy(savedMode_, &mode, sizeof mode);
  mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
  if (::tcsetattr(fd_, TCSANOW, &mode) != 0) return;
  std::memcpy(keyMode_, &mode, sizeof mode);
  modeChanged_ = true;
  activeKeyboard.store(this);
  static const bool jobControl = (installJobControlHandlers(), true);
  (void)jobControl;
  // std::exit skips the destructors of objects on the stack; the terminal
  // must come back on that way out too.
  static const bool restoreAtExit = std::atexit(restoreActiveTerminal) == 0;
  (void)restoreAtExit;
}

TerminalKeyboard::~TerminalKeyboard() {
  restoreTerminal();
  TerminalKeyboard* self = this;
  activeKeyboard.compare_exchange_strong(self, nullptr);
  if (ownsFd_) ::close(fd_);
}

void TerminalKeyboard::restoreTerminal() {
  if (!modeChanged_) return;
  termios mode;
  std::memcpy(&mode, savedMode_, sizeof mode);
  ::tcsetattr(fd_, TCSANOW, &mode);
}

void TerminalKeyboard::restoreActiveTerminal() {
  TerminalKeyboard* keyboard = activeKeyboard.load();
  if (keyboard != nullptr) keyboard->restoreTerminal();
}

void TerminalKeyboard::reapplyMode() {
  if (!modeChanged_) return;
  // Continued in the background (bg): touching the mode would stop us again.
  const pid_t foreground = ::tcgetpgrp(fd_);
  if (foreground != -1 && foreground != ::getpgrp()) return;
  termios mode;
  std::memcpy(&mode, keyMode_, sizeof mode);
  ::tcsetattr(fd_, TCSANOW, &mode);
}

void TerminalKeyboard::reapplyActiveMode() {
  TerminalKeyboard* keyboard = activeKeyboard.load();
  if (keyboard != nullptr) keyboard->reapplyMode();
}

bool TerminalKeyboard::fill() {
  if (pendingBytes_ == sizeof pending_) return true;
  // No terminal, or one we could not switch (a background job): never read.
  if (!modeChanged_) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return false;
  // All it holds, so that an escape sequence that arrived together stays
  // together. With VMIN and VTIME 0 the read never waits.
  const ssize_t n = ::read(fd_, pending_ + pendingBytes_, sizeof pending_ - pendingBytes_);
  if (n <= 0) return false;  // a hang-up, an error, or a signal: no key
  pendingBytes_ += static_cast<std::size_t>(n);
  return true;
}

bool TerminalKeyboard::keyWaiting() { return pendingBytes_ > 0 || fill(); }

std::size_t TerminalKeyboard::keyLength() const { return keyLengthOf(pending_, pendingBytes_); }

uint16_t TerminalKeyboard::readKey() {
  if (pendingBytes_ == 0 && !fill()) return 0;  // nothing waiting: never block
  // The rest of a lone escape's sequence may have come in since.
  if (pendingBytes_ == 1 && pending_[0] == kEscape) fill();
  const std::size_t length = keyLength();
  uint16_t key = pending_[0];
  if (length > 1) key = static_cast<uint16_t>(pending_[length - 1] << 8);  // extended key
  std::memmove(pending_, pending_ + length, pendingBytes_ - length);
  pendingBytes_ -= length;
  return key;
}

}  // namespace pelkor
