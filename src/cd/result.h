#pragma once
// The result of an operation that can fail with a reason: a value, or the
// reason kept until the place that reports it. Nothing is thrown.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace pelkor {

// What a failing operation returns: `return Failure{"why"};`.
struct Failure {
  std::string reason;
};

template <class T>
class Result;

// A type other than T, and no Result, whose values convert to a T.
template <class U, class T>
concept BecomesOther =
    std::is_convertible_v<U&&, T> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
    !std::is_same_v<std::remove_cvref_t<U>, Result<T>>;

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: a value is a success
  // A value of another type that becomes a T, such as a pointer to a derived
  // class: `return std::make_unique<Derived>();` where a base pointer is due.
  template <BecomesOther<T> U>
  Result(U&& value) : value_(std::forward<U>(value)) {}            // NOLINT
  Result(Failure failure) : reason_(std::move(failure.reason)) {}  // NOLINT

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Only after ok().
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  // Empty on success.
  const std::string& reason() const { return reason_; }
  // Passes a failure on to a caller whose result has another type.
  Failure failure() const { return Failure{reason_}; }

 private:
  std::optional<T> value_;
  std::string reason_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : ok_(false), reason_(std::move(failure.reason)) {}  // NOLINT

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& reason() const { return reason_; }
  Failure failure() const { return Failure{reason_}; }

 private:
  bool ok_ = true;
  std::string reason_;
};

}  // namespace pelkor
