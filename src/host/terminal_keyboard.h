#pragma once
// The keyboard is a terminal, and only a terminal: standard input when it is
// one, otherwise the controlling terminal (/dev/tty) when there is one,
// otherwise there is no keyboard and no key ever waits. A pipe or a file on
// standard input is never read: it belongs to whoever started the program
// (`while read t; do pelkor $t; done < list`), and a closed standard input
// may later name any file the program opens.
// The terminal's mode is set to non-canonical, no-echo while the program
// runs (so single keys arrive at once) and restored on every way out, and
// while the job is stopped (Ctrl-Z; fg sets it again); an extended key's
// escape sequence counts as one key.

#include <cstddef>
#include <cstdint>

#include "host/keyboard.h"

namespace pelkor {

class TerminalKeyboard : public Keyboard {
 public:
  // `fd` is standard input; `controllingTerminal` is opened when `fd` is no
  // terminal (nullptr or "": no second choice).
  explicit TerminalKeyboard(int fd = 0, const char* controllingTerminal = "/dev/tty");
  ~TerminalKeyboard() override;
  TerminalKeyboard(const TerminalKeyboard&) = delete;
  TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;

  bool keyWaiting() override;
  uint16_t readKey() override;

  // Puts back the terminal mode found at construction. Idempotent and
  // async-signal-safe (one tcsetattr), for the signal and fatal paths.
  void restoreTerminal();
  // Restores the terminal of the keyboard alive now, if any; a plain function
  // so it can be handed to the fatal-fault handlers.
  static void restoreActiveTerminal();
  // Sets the single-key mode again after the job was stopped and continued
  // (Ctrl-Z, fg), when standard input is ours to control. Async-signal-safe.
  void reapplyMode();
  static void reapplyActiveMode();

  // True when a terminal is the keyboard (standard input or the controlling
  // terminal); false when there is none.
  bool isTerminal() const { return isTerminal_; }
  // The terminal's descriptor; -1 when there is none.
  int fd() const { return fd_; }

 private:
  // Reads what is waiting without blocking into pending_; false at end of
  // input or when nothing is there.
  bool fill();
  std::size_t keyLength() const;

  int fd_ = -1;
  bool ownsFd_ = false;  // the controlling terminal, opened here
  bool isTerminal_ = false;
  bool modeChanged_ = false;
  alignas(8) unsigned char savedMode_[128]{};  // struct termios, kept opaque to this header
  alignas(8) unsigned char keyMode_[128]{};    // the single-key mode we set
  unsigned char pending_[64]{};
  std::size_t pendingBytes_ = 0;
};

}  // namespace pelkor
