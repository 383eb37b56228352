#include "discs/drive_config.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

#include "cd/showable_text.h"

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
Result<uint64_t> parseCount(std::string_view key, std::string_view text, uint64_t max) {
  if (text.size() > 1 && text[0] == '-' &&
      text.find_first_not_of("0123456789", 1) == std::string_view::npos) {
    return Failure{std::string(key) + " must not be negative"};
  }
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return Failure{std::string(key) + " needs a number"};
  }
  uint64_t value = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc{} ||
      value > max) {
    return Failure{std::string(key) + " is too large"};
  }
  return value;
}

// A read offset in samples: a signed decimal number of -5000 to 5000.
Result<int32_t> parseOffset(std::string_view text) {
  constexpr uint64_t kMaxOffset = 5000;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  Result<uint64_t> magnitude = parseCount("offset", text, std::numeric_limits<uint32_t>::max());
  if (!magnitude) return magnitude.failure();
  if (*magnitude > kMaxOffset) return Failure{"offset must lie within -5000..5000"};
  return static_cast<int32_t>(negative ? -static_cast<int64_t>(*magnitude) : *magnitude);
}

Result<bool> parseFlag(std::string_view key, std::string_view text) {
  if (text != "0" && text != "1") return Failure{std::string(key) + " needs 0 or 1"};
  return text == "1";
}

using SectorRanges = std::vector<std::pair<int32_t, int32_t>>;

// A-B+C: inclusive LBA ranges and single sectors joined by "+".
Result<SectorRanges> parseSectorRanges(std::string_view key, std::string_view text) {
  constexpr uint64_t kMaxLba = std::numeric_limits<int32_t>::max();
  SectorRanges ranges;
  for (std::string_view part : split(text, '+')) {
    if (part.empty()) return Failure{std::string(key) + " needs sectors such as 100-200+350"};
    std::size_t dash = part.find('-', 1);  // a leading "-" is a negative number, not a range
    Result<uint64_t> first = parseCount(key, part.substr(0, dash), kMaxLba);
    if (!first) return first.failure();
    Result<uint64_t> last =
        dash == std::string_view::npos ? first : parseCount(key, part.substr(dash + 1), kMaxLba);
    if (!last) return last.failure();
    if (*last < *first) {
      return Failure{std::string(key) + " range " + std::string(part) + " runs backwards"};
    }
    ranges.emplace_back(static_cast<int32_t>(*first), static_cast<int32_t>(*last));
  }
  return ranges;
}

// Sets `field` to a parsed value, or passes the failure on.
template <class Field, class Value>
Result<void> store(Result<Value> parsed, Field& field) {
  if (!parsed) return parsed.failure();
  field = static_cast<Field>(std::move(parsed).value());
  return {};
}

Result<void> parseOption(std::string_view option, DriveModelOptions& options) {
  if (option.empty()) return Failure{"empty option"};
  std::size_t equals = option.find('=');
  if (equals == std::string_view::npos) {
    return Failure{"option '" + std::string(option) + "' has no value"};
  }
  std::string_view key = option.substr(0, equals);
  std::string_view value = option.substr(equals + 1);
  constexpr uint64_t kMax31 = std::numeric_limits<int32_t>::max();
  constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();
  constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();
  if (key == "jitter") return store(parseCount(key, value, kMax31), options.jitterFrames);
  if (key == "jitterkind") {
    static const std::pair<std::string_view, JitterKind> kinds[] = {{"even", JitterKind::even},
                                                                    {"rare", JitterKind::rare},
                                                                    {"early", JitterKind::early},
                                                                    {"late", JitterKind::late}};
    for (const auto& [name, kind] : kinds) {
      if (value == name) {
        options.jitterKind = kind;
        return {};
      }
    }
    return Failure{"jitterkind '" + std::string(value) + "' is not even, rare, early or late"};
  }
  if (key == "missrate") return store(parseCount(key, value, 100), options.missPercent);
  if (key == "streaming") return store(parseFlag(key, value), options.streaming);
  if (key == "readahead") return store(parseCount(key, value, kMax32), options.readAheadSectors);
  if (key == "offset") return store(parseOffset(value), options.offsetSamples);
  if (key == "cache") return store(parseCount(key, value, kMax32), options.cacheSectors);
  if (key == "seed") return store(parseCount(key, value, kMax64), options.seed);
  if (key == "changed") return store(parseCount(key, value, kMax32), options.changedCount);
  if (key == "bad") return store(parseSectorRanges(key, value), options.badSectors);
  if (key == "flaky") return store(parseSectorRanges(key, value), options.flakySectors);
  if (key == "flakyrate") return store(parseCount(key, value, 100), options.flakyPercent);
  if (key == "playing") return store(parseFlag(key, value), options.playing);
  if (key == "paused") return store(parseFlag(key, value), options.paused);
  if (key == "nodisc") return store(parseFlag(key, value), options.noDisc);
  if (key == "noraw") return store(parseFlag(key, value), options.noRaw);
  return Failure{"unknown option '" + std::string(key) + "'"};
}

// A path and the reason may hold what an image's sheet or a folder holds:
// shown through the one rule for outside text.
void reportLeftOut(TextSink& errors, std::string_view what, std::string_view reason) {
  std::string line = "pelkor: ";
  line.append(what).append(": ").append(reason);
  errors.write(showableText(line) + "\n");
}

}  // namespace

Result<DriveEntry> parseDriveEntry(std::string_view entry) {
  std::vector<std::string_view> fields = split(entry, ',');
  DriveEntry drive;
  drive.path = std::string(fields[0]);
  if (drive.path.empty()) return Failure{"empty path"};
  // A later option overrides an earlier one of the same name.
  for (std::size_t i = 1; i < fields.size(); ++i) {
    if (Result<void> set = parseOption(fields[i], drive.options); !set) return set.failure();
  }
  return drive;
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
    Result<std::unique_ptr<DiscSource>> source = opener(drive.path);
    if (!source) {
      reportLeftOut(errors, what, source.reason().empty() ? "cannot open it" : source.reason());
      return;
    }
    drives.push_back(std::make_unique<DriveModel>(std::move(source).value(), drive.options));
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
    Result<DriveEntry> drive = parseDriveEntry(entry);
    if (!drive) {
      reportLeftOut(errors, what, drive.reason());
      continue;
    }
    open(*drive, what);
  }
  return drives;
}

}  // namespace pelkor
