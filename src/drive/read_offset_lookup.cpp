#include "drive/read_offset_lookup.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "drive/drive_offsets.h"
#include "net/http_client.h"

namespace pelkor {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDefaultUrl = "http://www.accuraterip.com/accuraterip";
constexpr const char* kListName = "DriveOffsets.bin";
constexpr std::size_t kMaxListBytes = std::size_t{4} << 20;

std::string signedText(int32_t n) {
  std::string text = std::to_string(n);
  if (n > 0) text.insert(text.begin(), '+');
  return text;
}

std::string nameOf(const DriveIdentity& drive) {
  return drive.vendor.empty() ? drive.model : drive.vendor + " " + drive.model;
}

std::optional<std::vector<uint8_t>> keptList(const std::string& file) {
  std::error_code error;
  if (file.empty() || !fs::is_regular_file(file, error)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (!in.eof() && in.fail()) return std::nullopt;
  return bytes;
}

// Written beside its place and renamed over it, so that a reader never sees
// half a list.
void keepList(const std::string& file, const std::vector<uint8_t>& bytes) {
  if (file.empty()) return;
  std::error_code error;
  fs::create_directories(fs::path(file).parent_path(), error);
  const std::string part = file + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) return;
  }
  fs::rename(part, file, error);
}

Result<std::vector<uint8_t>> listOf(const OffsetListPlace& place, const FetchBytes& fetch) {
  if (std::optional<std::vector<uint8_t>> kept = keptList(place.cacheFile)) return *kept;
  Result<std::vector<uint8_t>> fetched = fetch(place.url + "/" + kListName);
  if (fetched) keepList(place.cacheFile, fetched.value());
  return fetched;
}

}  // namespace

OffsetListPlace offsetListPlace(const Environment& environment) {
  OffsetListPlace place;
  place.url = environment.get("PELKOR_ACCURATERIP_URL").value_or(kDefaultUrl);
  while (!place.url.empty() && place.url.back() == '/') place.url.pop_back();
  const std::optional<std::string> cache = environment.get("XDG_CACHE_HOME");
  const std::optional<std::string> home = environment.get("HOME");
  // A relative XDG_CACHE_HOME is to be ignored, as the base directory rules say.
  if (cache && cache->starts_with('/')) {
    place.cacheFile = *cache + "/pelkor/" + kListName;
  } else if (home && home->starts_with('/')) {
    place.cacheFile = *home + "/.cache/pelkor/" + kListName;
  }
  return place;
}

Result<std::vector<uint8_t>> httpGetBytes(const std::string& url) {
  HttpRequest request;
  request.url = url;
  request.maxBody_bytes = kMaxListBytes;
  Result<HttpAnswer> answer = httpGet(request);
  if (!answer) return Failure{answer.reason()};
  if (answer.value().status == 404) return Failure{urlHost(url) + " has no list of drives"};
  return std::move(answer).value().body;
}

OffsetLookup lookUpReadOffset(DriveCommands* drive, const OffsetListPlace& place,
                              const FetchBytes& fetch) {
  OffsetLookup lookup;
  const std::string fallback = ": recording with read offset 0.";
  if (drive == nullptr) {
    lookup.line = "Read offset: no drive to look up in AccurateRip's list" + fallback;
    return lookup;
  }
  const DriveIdentity identity = drive->identity();
  if (place.url.empty()) {
    lookup.line = "Read offset: AccurateRip's list of drives is off" + fallback;
    return lookup;
  }
  const Result<std::vector<uint8_t>> list = listOf(place, fetch);
  if (!list) {
    lookup.line = "Read offset: AccurateRip's list of drives cannot be read (" + list.reason() +
                  ")" + fallback;
    return lookup;
  }
  const std::optional<int32_t> offset = offsetInList(list.value(), identity);
  if (!offset) {
    lookup.line =
        "Read offset: AccurateRip's list of drives does not know " + nameOf(identity) + fallback;
    return lookup;
  }
  lookup.samples = *offset;
  lookup.found = true;
  lookup.line = "Read offset: " + signedText(*offset) +
                " samples, from AccurateRip's list of drives (" + nameOf(identity) + ").";
  return lookup;
}

}  // namespace pelkor
