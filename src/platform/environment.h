#pragma once

#include <map>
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

class FakeEnvironment : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) const override {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, std::string> values;
};

}  // namespace pelkor
