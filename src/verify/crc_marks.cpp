#include "verify/crc_marks.h"

#include <zlib.h>

#include <algorithm>

#include "verify/checksums.h"

namespace pelkor {
namespace {

constexpr uint64_t kBytesPerSample = 4;

}  // namespace

CrcMarks::CrcMarks(std::span<const int64_t> marks, uint32_t reach) {
  std::vector<std::pair<int64_t, int64_t>> spans;  // [first, last], clipped to the stream
  for (int64_t mark : marks) {
    const int64_t first = std::max<int64_t>(0, mark - reach);
    const int64_t last = mark + reach;
    if (last >= first) spans.emplace_back(first, last);
  }
  std::sort(spans.begin(), spans.end());
  for (const auto& [first, last] : spans) {
    if (!windows_.empty() && first <= windows_.back().first + windows_.back().count) {
      Window& back = windows_.back();
      back.count = std::max(back.count, last - back.first + 1);
      continue;
    }
    windows_.push_back({first, last - first + 1, {}});
  }
  for (Window& w : windows_) w.values.reserve(static_cast<std::size_t>(w.count));
  recordDue();
}

// Records R at the stream's position when a window wants it there.
void CrcMarks::recordDue() {
  while (next_ < windows_.size() && windows_[next_].full()) ++next_;
  if (next_ == windows_.size()) return;
  Window& w = windows_[next_];
  const auto position = static_cast<uint64_t>(w.first) + w.values.size();
  if (position * kBytesPerSample == bytes_) w.values.push_back(crc_);
}

CrcMarks::Mark CrcMarks::mark() const {
  const std::size_t filled = next_ < windows_.size() ? windows_[next_].values.size() : 0;
  return {next_, filled, bytes_, crc_};
}

void CrcMarks::rewind(const Mark& mark) {
  // Only the window being filled grows; those after it were empty.
  for (std::size_t i = mark.next; i < windows_.size(); ++i) {
    windows_[i].values.resize(i == mark.next ? mark.filled : 0);
  }
  next_ = mark.next;
  bytes_ = mark.bytes;
  crc_ = mark.crc;
}

void CrcMarks::add(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    uint64_t due = UINT64_MAX;  // the byte at which the next value is wanted
    if (next_ < windows_.size()) {
      const Window& w = windows_[next_];
      due = (static_cast<uint64_t>(w.first) + w.values.size()) * kBytesPerSample;
    }
    const uint64_t take = std::min<uint64_t>(bytes.size(), due - bytes_);
    crc_ = crc32Update(crc_, bytes.first(static_cast<std::size_t>(take)));
    bytes_ += take;
    bytes = bytes.subspan(static_cast<std::size_t>(take));
    recordDue();
  }
}

std::optional<uint32_t> CrcMarks::valueAt(int64_t position) const {
  auto after = std::upper_bound(windows_.begin(), windows_.end(), position,
                                [](int64_t p, const Window& w) { return p < w.first; });
  if (after == windows_.begin()) return std::nullopt;
  const Window& w = *(after - 1);
  const int64_t index = position - w.first;
  if (index >= static_cast<int64_t>(w.values.size())) return std::nullopt;
  return w.values[static_cast<std::size_t>(index)];
}

uint64_t CrcMarks::carryOpFor(int64_t samples) const {
  return crc32_combine_gen64(static_cast<z_off64_t>(samples) * kBytesPerSample);
}

uint32_t CrcMarks::carried(uint32_t crcFrom, uint32_t crcTo, uint64_t carryOp) const {
  // R(to) is R(from) carried over the stretch, xor the stretch's own CRC.
  return crcTo ^ static_cast<uint32_t>(crc32_combine_op(crcFrom, 0, carryOp));
}

std::optional<uint32_t> CrcMarks::crcOf(int64_t from, int64_t to) const {
  if (to < from) return std::nullopt;
  const std::optional<uint32_t> a = valueAt(from);
  const std::optional<uint32_t> b = valueAt(to);
  if (!a || !b) return std::nullopt;
  return carried(*a, *b, carryOpFor(to - from));
}

}  // namespace pelkor
