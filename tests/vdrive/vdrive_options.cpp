#include "vdrive_options.h"

#include <charconv>
#include <limits>

namespace pelkor::vdrive {
namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t from = 0;;) {
    std::size_t at = text.find(separator, from);
    parts.push_back(text.substr(from, at == std::string_view::npos ? at : at - from));
    if (at == std::string_view::npos) return parts;
    from = at + 1;
  }
}

template <class T>
bool parseNumber(std::string_view key, std::string_view text, T low, T high, T& value,
                 std::string& reason) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  T parsed{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || parsed < low ||
      parsed > high) {
    reason = std::string(key) + " needs a number from " + std::to_string(low) + " to " +
             std::to_string(high);
    return false;
  }
  value = parsed;
  return true;
}

bool parseRanges(std::string_view key, std::string_view text, SectorRanges& ranges,
                 std::string& reason) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  ranges.clear();
  for (std::string_view part : split(text, '+')) {
    std::size_t dash = part.find('-');
    int32_t first = 0;
    int32_t last = 0;
    if (!parseNumber(key, part.substr(0, dash), 0, kMax, first, reason)) return false;
    last = first;
    if (dash != std::string_view::npos &&
        !parseNumber(key, part.substr(dash + 1), first, kMax, last, reason))
      return false;
    ranges.emplace_back(first, last);
  }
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

bool parseOption(std::string_view option, VdriveOptions& o, std::string& reason) {
  std::size_t equals = option.find('=');
  if (equals == std::string_view::npos) {
    reason = "option '" + std::string(option) + "' has no value";
    return false;
  }
  std::string_view key = option.substr(0, equals);
  std::string_view value = option.substr(equals + 1);
  constexpr uint32_t kMax32 = std::numeric_limits<uint32_t>::max();
  if (key == "offset")
    return parseNumber<int32_t>(key, value, -5000, 5000, o.offsetSamples, reason);
  if (key == "jitter") return parseNumber<int32_t>(key, value, 0, 100000, o.jitterSamples, reason);
  if (key == "cache") return parseNumber<uint32_t>(key, value, 0, 1u << 20, o.cacheSectors, reason);
  if (key == "prefetch")
    return parseNumber<int64_t>(key, value, 0, 1 << 20, o.prefetchSectors, reason);
  if (key == "seed")
    return parseNumber<uint64_t>(key, value, 0, std::numeric_limits<uint64_t>::max(), o.seed,
                                 reason);
  if (key == "bad") return parseRanges(key, value, o.bad, reason);
  if (key == "flaky") return parseRanges(key, value, o.flaky, reason);
  if (key == "flakyrate") return parseNumber<uint32_t>(key, value, 0, 100, o.flakyPercent, reason);
  if (key == "nodisc") return parseFlag(key, value, o.noDisc, reason);
  if (key == "norawsub") return parseFlag(key, value, o.noRawSubchannel, reason);
  if (key == "changed") return parseNumber<uint32_t>(key, value, 0, kMax32, o.mediaChanges, reason);
  if (key == "speed") return parseNumber<uint32_t>(key, value, 1, 72, o.maxSpeed, reason);
  if (key == "tray") {
    if (value != "open" && value != "closed") {
      reason = "tray needs open or closed";
      return false;
    }
    o.trayOpen = value == "open";
    return true;
  }
  // INQUIRY's fields are space-padded ASCII of fixed widths.
  const std::pair<std::string_view, std::pair<std::string*, std::size_t>> texts[] = {
      {"vendor", {&o.vendor, 8}}, {"model", {&o.model, 16}}, {"revision", {&o.revision, 4}}};
  for (const auto& [name, field] : texts) {
    if (key != name) continue;
    if (value.size() > field.second) {
      reason = std::string(key) + " has at most " + std::to_string(field.second) + " characters";
      return false;
    }
    *field.first = std::string(value);
    return true;
  }
  reason = "unknown option '" + std::string(key) + "'";
  return false;
}

}  // namespace

bool inRanges(const SectorRanges& ranges, int32_t lba) {
  for (const auto& [first, last] : ranges)
    if (lba >= first && lba <= last) return true;
  return false;
}

bool parseVdriveDisc(std::string_view text, VdriveOptions& options, std::string& reason) {
  std::vector<std::string_view> fields = split(text, ',');
  VdriveOptions parsed;
  parsed.discPath = std::string(fields[0]);
  for (std::size_t i = 1; i < fields.size(); ++i)
    if (!parseOption(fields[i], parsed, reason)) return false;
  options = std::move(parsed);
  return true;
}

}  // namespace pelkor::vdrive
