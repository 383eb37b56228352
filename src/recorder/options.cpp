#include "recorder/options.h"

#include <cctype>
#include <charconv>
#include <string_view>

namespace pelkor {
namespace {

bool isLongOption(std::string_view p) {
  return p.size() > 2 && p.starts_with("--") && std::islower(static_cast<unsigned char>(p[2]));
}

// A whole decimal number with an optional sign; false on anything else.
bool wholeNumber(std::string_view text, long& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size();
}

// Applies one option; false with `error` set.
bool applyOption(std::string_view name, std::optional<std::string_view> value, RunOptions& options,
                 std::string& error) {
  auto flag = [&](bool& field) {
    if (value) {
      error = "Error - --" + std::string(name) + " takes no value.";
      return false;
    }
    field = true;
    return true;
  };
  if (name == "help") return flag(options.help);
  if (name == "version") return flag(options.version);
  if (name == "info") return flag(options.info);
  if (name == "verify") return flag(options.verify);
  if (name == "log") return flag(options.log);
  if (name == "split") return flag(options.split);
  if (name == "cue") return flag(options.cue);
  if (name == "flac") {
    long level = kDefaultFlacLevel;
    if (value && (!wholeNumber(*value, level) || level < 0 || level > 8)) {
      error = "Error - --flac takes a level from 0 to 8.";
      return false;
    }
    options.flacLevel = static_cast<unsigned>(level);
    return true;
  }
  if (name == "offset") {
    long samples = 0;
    if (!value || !wholeNumber(*value, samples) || samples < -kMaxOffsetSamples ||
        samples > kMaxOffsetSamples) {
      error = "Error - --offset needs a number of samples from -5000 to 5000.";
      return false;
    }
    options.offsetSamples = static_cast<int32_t>(samples);
    return true;
  }
  error = "Error - unknown option --" + std::string(name) + ".";
  return false;
}

}  // namespace

bool takeLongOptions(std::vector<std::string>& parameters, RunOptions& options,
                     std::string& error) {
  std::vector<std::string> rest;
  for (const std::string& parameter : parameters) {
    if (!isLongOption(parameter)) {
      rest.push_back(parameter);
      continue;
    }
    std::string_view text(parameter);
    text.remove_prefix(2);
    std::optional<std::string_view> value;
    if (std::size_t equals = text.find('='); equals != std::string_view::npos) {
      value = text.substr(equals + 1);
      text = text.substr(0, equals);
    }
    if (!applyOption(text, value, options, error)) return false;
    options.given.push_back(parameter);
  }
  parameters = std::move(rest);
  return true;
}

}  // namespace pelkor
