#pragma once

#include <cstdint>

namespace pelkor {

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // True when a keystroke is waiting; never waits and removes nothing.
  virtual bool keyWaiting() = 0;
  // Removes one keystroke (an extended key counts as one).
  virtual uint16_t readKey() = 0;
};

}  // namespace pelkor
