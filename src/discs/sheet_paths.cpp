#include "discs/sheet_paths.h"

namespace pelkor {

std::string folderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (!name.empty() && name.front() == '/') return name;
  if (folder == ".") return name;
  return folder + (folder.back() == '/' ? "" : "/") + name;
}

Result<void> sectorsOnDisc(const std::string& image, int32_t lba, uint32_t count,
                           int32_t leadOutLba) {
  const int64_t end = static_cast<int64_t>(lba) + count;
  if (count == 0 || (lba >= 0 && end <= leadOutLba)) return {};
  return Failure{image + ": sectors " + std::to_string(lba) + " to " + std::to_string(end - 1) +
                 " lie outside the disc (lead-out at " + std::to_string(leadOutLba) + ")"};
}

Failure noRawSector(const std::string& image, int64_t lba, int track, uint32_t storedBytes,
                    const char* unit) {
  return Failure{image + ": sector " + std::to_string(lba) + " lies in data track " +
                 std::to_string(track) + ", stored as " + std::to_string(storedBytes) + "-byte " +
                 unit + ": it has no raw sector to deliver"};
}

}  // namespace pelkor
