#pragma once
// A drive's answer kept for a while: TEST UNIT READY and READ SUB-CHANNEL
// cost a command each, and the DOS driver asks for them around every
// request. An answer younger than its lifetime stands in for a new one.

#include <chrono>
#include <optional>

namespace pelkor {

template <typename T>
class FreshAnswer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit FreshAnswer(Clock::duration lifetime) : lifetime_(lifetime) {}

  // The answer kept, when it was given less than a lifetime before `now`.
  [[nodiscard]] std::optional<T> at(Clock::time_point now) const {
    if (!value_ || now - given_ >= lifetime_ || now < given_) return std::nullopt;
    return value_;
  }
  void keep(T value, Clock::time_point now) {
    value_ = value;
    given_ = now;
  }
  void forget() { value_.reset(); }

 private:
  Clock::duration lifetime_;
  std::optional<T> value_;
  Clock::time_point given_{};
};

}  // namespace pelkor
