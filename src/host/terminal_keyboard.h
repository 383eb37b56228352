#pragma once
// The keyboard on standard input. On a terminal the mode is set to
// non-canonical, no-echo while the program runs (so single keys arrive at
// once) and restored on every way out, and while the job is stopped (Ctrl-Z;
// fg sets it again); an extended key's escape sequence
// counts as one key. On a pipe or file, every byte that can be read is a key;
// end of input is no key.

#include <cstddef>
#include <cstdint>

#include "host/keyboard.h"

namespace pelkor {

class TerminalKeyboard : public Keyboard {
 public:
  explicit TerminalKeyboard(int fd = 0);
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

  bool isTerminal() const { return isTerminal_; }

 private:
  // Reads what is waiting without blocking into pending_; false at end of
  // input or when nothing is there.
  bool fill();
  std::size_t keyLength() const;

  int fd_;
  bool isTerminal_ = false;
  bool modeChanged_ = false;
  alignas(8) unsigned char savedMode_[128]{};  // struct termios, kept opaque to this header
  alignas(8) unsigned char keyMode_[128]{};    // the single-key mode we set
  unsigned char pending_[64]{};
  std::size_t pendingBytes_ = 0;
};

}  // namespace pelkor
