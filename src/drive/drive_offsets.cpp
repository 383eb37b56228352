#include "drive/drive_offsets.h"

#include <cctype>
#include <string>
#include <string_view>

namespace pelkor {
namespace {

constexpr std::size_t kNameAt = 2;
constexpr std::size_t kNameBytes = 32;

// Upper case, blanks at the ends dropped, every run of blanks one space.
std::string normalized(std::string_view text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == '\0') break;
    if (std::isspace(static_cast<unsigned char>(c))) {
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return out;
}

}  // namespace

std::optional<int32_t> offsetInList(std::span<const uint8_t> list, const DriveIdentity& drive) {
  const std::string vendor = normalized(drive.vendor);
  const std::string model = normalized(drive.model);
  if (model.empty()) return std::nullopt;
  // The list writes a drive without a vendor as "- MODEL".
  const std::string wanted = vendor.empty() ? "- " + model : vendor + " - " + model;
  for (std::size_t at = 0; at + kDriveOffsetRecordBytes <= list.size();
       at += kDriveOffsetRecordBytes) {
    const std::span<const uint8_t> record = list.subspan(at, kDriveOffsetRecordBytes);
    const std::string_view name(reinterpret_cast<const char*>(record.data() + kNameAt), kNameBytes);
    if (normalized(name) != wanted) continue;
    return static_cast<int16_t>(record[0] | (record[1] << 8));
  }
  return std::nullopt;
}

}  // namespace pelkor
