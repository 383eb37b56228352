#pragma once
// Marks a section that runs with hardware interrupts disabled. Everything runs
// on one thread here, so it does nothing; a threaded consumer would take a lock
// in its place.

namespace pelkor {

class InterruptsDisabled {
 public:
  InterruptsDisabled() = default;
  InterruptsDisabled(const InterruptsDisabled&) = delete;
  InterruptsDisabled& operator=(const InterruptsDisabled&) = delete;
};

}  // namespace pelkor
