#pragma once
// A spy on the emulated driver: every answered request, in order.

#include <vector>

#include "emulation/emulated_cd_driver.h"

namespace pelkor {

class RequestLog : public RequestObserver {
 public:
  void requestDone(const RequestLogEntry& entry) override { entries_.push_back(entry); }
  const std::vector<RequestLogEntry>& log() const { return entries_; }
  void clearLog() { entries_.clear(); }

 private:
  std::vector<RequestLogEntry> entries_;
};

}  // namespace pelkor
