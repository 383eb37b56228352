#pragma once
// The process environment, behind an interface so that tests can set it.

#include <optional>
#include <string>

namespace pelkor {

class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value; nullopt when it is not set (an empty value is set).
  virtual std::optional<std::string> get(const std::string& name) const = 0;
};

class ProcessEnvironment : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) const override;
};

}  // namespace pelkor
