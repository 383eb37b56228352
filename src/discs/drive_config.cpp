#include "discs/drive_config.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

namespace pelkor {
namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  while (true) {
    std::size_t at = text.find(separator, from);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(from));
      return parts;
    }
    parts.push_back(text.substr(from, at - from));
    from = at + 1;
  }
}

// A decimal number of 0 to `max`, nothing before or after it.
bool parseCount(std::string_view key, std::string_view text, uint64_t max, uint64_t& value,
                std::string& reason) {
  if (text.size() > 1 && text[0] == '-' &&
      text.find_first_not_of("0123456789", 1) == std::string_view::npos) {
    reason = std::string(key) + " must not be negative";
    return false;
  }
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    reason = std::string(key) + " needs a number";
    return false;
  }
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || value > max) {
    reason = std::string(key) + " is too large";
    return false;
  }
  (void)end;
  return true;
}

// A read offset in samples: a signed decimal number of -5000 to 5000.
bool parseOffset(std::string_view text, int32_t& samples, std::string& reason) {
  constexpr uint64_t kMaxOffset = 5000;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  uint64_t magnitude = 0;
  if (!parseCount("offset", text, std::numeric_limits<uint32_t>::max(), magnitude, reason)) {
    return false;
  }
  if (magnitude > kMaxOffset) {
    reason = "offset must lie within -5000..5000";
    return false;
  }
  samples = static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude) : magnitude);
  return true;
}

bool parseFlag(std::string_view key, std::string_view text, bool& value, std::string& reason) {
  if (text != "0" && text != "1") {
    reason = std::string(key) + " needs 0 or 1";
    return false;
  }
  value = text == "1";
  return true;
}

// A-B+C: inclusive LBA ranges and single sectors joined by "+".
bool parseBadSectors(std::string_view text, std::vector<std::pair<int32_t, int32_t>>& ranges,
                     std::string& reason) {
  constexpr uint64_t kMaxLba = std::numeric_limits<int32_t>::max();
  ranges.clear();
  for (std::string_view part : split(text, '+')) {
    std::size_t dash = part.find('-', 1);  // a leading "-" is a negative number, not a range
    uint64_t first = 0;
    uint64_t last = 0;
    if (part.empty()) {
      reason = "bad needs sectors such as 100-200+350";
      return false;
    }
    if (dash == std::string_view::npos) {
      if (!parseCount("bad", part, kMaxLba, first, reason)) return false;
      last = first;
    } else if (!parseCount("bad", part.substr(0, dash), kMaxLba, first, reason) ||
               !parseCount("bad", part.substr(dash + 1), kMaxLba, last, reason)) {
      return false;
    } else if (last < first) {
      reason = "bad range " + std::string(part) + " runs backwards";
      return false;
    }
    ranges.emplace_back(static_cast<int32_t>(first), static_cast<int32_t>(last));
  }
  return true;
}

bool parseOption(std::string_view option, DriveModelOptions& options, std::string& reason) {
  if (option.empty()) {
    reason = "empty option";
    return false;
  }
  std::size_t equals = option.find('=');
  if (equals == std::string_view::npos) {
    reason = "option '" + std::string(option) + "' has no value";
    return false;
  }
  std::string_view key = option.substr(0, equals);
  std::string_view value = option.substr(equals + 1);
  constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();
  uint64_t number = 0;
  if (key == "jitter") {
    if (!parseCount(key, value, std::numeric_limits<int32_t>::max(), number, reason)) return false;
    options.jitterFrames = static_cast<int32_t>(number);
  } else if (key == "offset") {
    return parseOffset(value, options.offsetSamples, reason);
  } else if (key == "cache") {
    if (!parseCount(key, value, kMax32, number, reason)) return false;
    options.cacheSectors = static_cast<uint32_t>(number);
  } else if (key == "seed") {
    if (!parseCount(key, value, std::numeric_limits<uint64_t>::max(), number, reason)) return false;
    options.seed = number;
  } else if (key == "changed") {
    if (!parseCount(key, value, kMax32, number, reason)) return false;
    options.changedCount = static_cast<uint32_t>(number);
  } else if (key == "bad") {
    return parseBadSectors(value, options.badSectors, reason);
  } else if (key == "playing") {
    return parseFlag(key, value, options.playing, reason);
  } else if (key == "paused") {
    return parseFlag(key, value, options.paused, reason);
  } else if (key == "nodisc") {
    return parseFlag(key, value, options.noDisc, reason);
  } else if (key == "noraw") {
    return parseFlag(key, value, options.noRaw, reason);
  } else {
    reason = "unknown option '" + std::string(key) + "'";
    return false;
  }
  return true;
}

void reportLeftOut(TextSink& errors, std::string_view what, std::string_view reason) {
  std::string line = "pelkor: ";
  line.append(what).append(": ").append(reason).append("\n");
  errors.write(line);
}

}  // namespace

bool parseDriveEntry(std::string_view entry, DriveEntry& drive, std::string& reason) {
  std::vector<std::string_view> fields = split(entry, ',');
  DriveEntry parsed;
  parsed.path = std::string(fields[0]);
  if (parsed.path.empty()) {
    reason = "empty path";
    return false;
  }
  // A later option overrides an earlier one of the same name.
  for (std::size_t i = 1; i < fields.size(); ++i)
    if (!parseOption(fields[i], parsed.options, reason)) return false;
  drive = std::move(parsed);
  return true;
}

std::vector<std::unique_ptr<DiscSource>> openConfiguredDrives(const Environment& env,
                                                              TextSink& errors,
                                                              const SourceOpener& opener,
                                                              const DriveDetector& detect) {
  std::vector<std::unique_ptr<DiscSource>> drives;
  // Checked before an entry is even parsed or opened: past Z: it cannot be
  // used, whatever it holds.
  auto lettersLeft = [&](const std::string& what) {
    if (drives.size() < kMaxDrives) return true;
    reportLeftOut(errors, what, "no drive letter left (D: to Z: are taken)");
    return false;
  };
  auto open = [&](const DriveEntry& drive, const std::string& what) {
    std::string reason;
    std::unique_ptr<DiscSource> source = opener(drive.path, reason);
    if (!source) {
      reportLeftOut(errors, what, reason.empty() ? "cannot open it" : reason);
      return;
    }
    drives.push_back(std::make_unique<DriveModel>(std::move(source), drive.options));
  };

  std::optional<std::string> value = env.get(kDrivesVariable);
  if (!value) {
    for (const std::string& path : detect()) {
      const std::string what = "drive '" + path + "'";
      if (lettersLeft(what)) open({path, {}}, what);
    }
    return drives;
  }
  if (value->empty()) return drives;
  for (std::string_view entry : split(*value, ':')) {
    std::string what = std::string(kDrivesVariable) + " entry '" + std::string(entry) + "'";
    if (!lettersLeft(what)) continue;
    DriveEntry drive;
    std::string reason;
    if (!parseDriveEntry(entry, drive, reason)) {
      reportLeftOut(errors, what, reason);
      continue;
    }
    open(drive, what);
  }
  return drives;
}

}  // namespace pelkor
