#include "subchannel.h"

#include <algorithm>
#include <string>

#include "cd/red_book.h"

namespace pelkor::vdrive {
namespace {

void putMsf(uint8_t* at, int32_t count) {
  RedBookAddress a = redBookOfCount(count);
  at[0] = toBcd(a.minute);
  at[1] = toBcd(a.second);
  at[2] = toBcd(a.frame);
}

void putCrc(QFrame& q) {
  const uint16_t crc = subchannelCrc(q.data(), 10);
  q[10] = static_cast<uint8_t>(crc >> 8);
  q[11] = static_cast<uint8_t>(crc);
}

// The six-bit code of an ISRC's letters and digits.
uint8_t isrcCode(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A' + 0x11);
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 0x11);
  return 0;
}

uint8_t digit(char c) { return c >= '0' && c <= '9' ? static_cast<uint8_t>(c - '0') : 0; }

constexpr int kCatalogSlot = 10;
constexpr int kIsrcSlot = 50;

}  // namespace

uint8_t toBcd(int value) { return static_cast<uint8_t>((value / 10 % 10) << 4 | value % 10); }

uint8_t controlOf(const TrackInfo& track) {
  uint8_t control = track.isAudio ? 0x0 : 0x4;
  if (track.flags.copyPermitted) control |= 0x2;
  if (track.isAudio && track.flags.preEmphasis) control |= 0x1;
  if (track.isAudio && track.flags.fourChannel) control |= 0x8;
  return control;
}

QPosition positionOf(const DiscLayout& disc, int32_t lba) {
  QPosition p;
  if (disc.tracks.empty()) return p;
  if (lba >= disc.leadOutLba) {
    return {0xAA, 1, lba - disc.leadOutLba, controlOf(disc.tracks.back())};
  }
  auto after = std::upper_bound(disc.tracks.begin(), disc.tracks.end(), lba,
                                [](int32_t x, const TrackInfo& t) { return x < t.startLba; });
  if (after == disc.tracks.begin()) {
    const TrackInfo& first = disc.tracks.front();
    return {first.number, 0, first.startLba - lba, controlOf(first)};
  }
  if (after != disc.tracks.end() && after->pregapLba && lba >= *after->pregapLba)
    return {after->number, 0, after->startLba - lba, controlOf(*after)};
  const TrackInfo& track = *std::prev(after);
  return {track.number, 1, lba - track.startLba, controlOf(track)};
}

uint16_t subchannelCrc(const uint8_t* bytes, std::size_t count) {
  uint16_t crc = 0;
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= static_cast<uint16_t>(bytes[i] << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return static_cast<uint16_t>(~crc);
}

QFrame positionQ(const DiscLayout& disc, int32_t lba) {
  const QPosition p = positionOf(disc, lba);
  QFrame q{};
  q[0] = static_cast<uint8_t>(p.control << 4 | 1);
  q[1] = p.track == 0xAA ? 0xAA : toBcd(p.track);
  q[2] = toBcd(p.index);
  putMsf(&q[3], p.relative);
  putMsf(&q[7], countOfLba(lba));
  putCrc(q);
  return q;
}

QFrame catalogQ(const DiscLayout& disc, int32_t lba) {
  QFrame q{};
  q[0] = static_cast<uint8_t>(positionOf(disc, lba).control << 4 | 2);
  for (std::size_t i = 0; i < 13 && i < disc.catalog.size(); ++i)
    q[1 + i / 2] |= static_cast<uint8_t>(digit(disc.catalog[i]) << (i % 2 == 0 ? 4 : 0));
  q[9] = toBcd(countOfLba(lba) % kSectorsPerSecond);
  putCrc(q);
  return q;
}

QFrame isrcQ(const DiscLayout& disc, int32_t lba) {
  const QPosition p = positionOf(disc, lba);
  const TrackInfo* track = trackOf(disc, p.track);
  const std::string isrc = track != nullptr ? track->isrc : std::string();
  QFrame q{};
  q[0] = static_cast<uint8_t>(p.control << 4 | 3);
  // Five six-bit characters, then seven BCD digits.
  uint64_t bits = 0;
  for (std::size_t i = 0; i < 5; ++i) bits = bits << 6 | (i < isrc.size() ? isrcCode(isrc[i]) : 0);
  bits <<= 2;
  for (std::size_t i = 5; i < 12; ++i) bits = bits << 4 | (i < isrc.size() ? digit(isrc[i]) : 0);
  bits <<= 4;
  for (int i = 0; i < 8; ++i) q[1 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  q[9] = toBcd(countOfLba(lba) % kSectorsPerSecond);
  putCrc(q);
  return q;
}

QFrame qAt(const DiscLayout& disc, int32_t lba) {
  const int slot = (countOfLba(lba) % 100 + 100) % 100;
  if (slot == kCatalogSlot && !disc.catalog.empty()) return catalogQ(disc, lba);
  if (slot == kIsrcSlot) {
    const QPosition p = positionOf(disc, lba);
    const TrackInfo* track = trackOf(disc, p.track);
    if (p.index == 1 && track != nullptr && !track->isrc.empty()) return isrcQ(disc, lba);
  }
  return positionQ(disc, lba);
}

std::array<uint8_t, 96> rawSubchannel(const DiscLayout& disc, int32_t lba) {
  const QFrame q = qAt(disc, lba);
  const bool pause = positionOf(disc, lba).index == 0 || lba >= disc.leadOutLba;
  std::array<uint8_t, 96> raw{};
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const bool qBit = (q[i / 8] >> (7 - i % 8)) & 1;
    raw[i] = static_cast<uint8_t>((pause ? 0x80 : 0) | (qBit ? 0x40 : 0));
  }
  return raw;
}

std::vector<uint8_t> cdTextPacks(const DiscLayout& disc) {
  constexpr uint8_t kTitle = 0x80;
  constexpr uint8_t kPerformer = 0x81;
  constexpr uint8_t kSizeInfo = 0x8F;
  constexpr std::size_t kPayload = 12;
  struct Kind {
    uint8_t type;
    std::string TrackInfo::*track;
    const std::string* album;
  };
  const Kind kinds[] = {{kTitle, &TrackInfo::title, &disc.title},
                        {kPerformer, &TrackInfo::performer, &disc.performer}};
  std::vector<uint8_t> packs;
  uint8_t counts[16] = {};
  int sequence = 0;
  auto addPack = [&](uint8_t type, uint8_t track, uint8_t position, const uint8_t* text) {
    uint8_t pack[18] = {type, track, static_cast<uint8_t>(sequence++), position};
    std::copy(text, text + kPayload, pack + 4);
    const uint16_t crc = subchannelCrc(pack, 16);
    pack[16] = static_cast<uint8_t>(crc >> 8);
    pack[17] = static_cast<uint8_t>(crc);
    packs.insert(packs.end(), pack, pack + 18);
    ++counts[type & 0x0F];
  };
  for (const Kind& kind : kinds) {
    bool any = !kind.album->empty();
    for (const TrackInfo& t : disc.tracks) any = any || !(t.*kind.track).empty();
    if (!any) continue;
    // The strings of the album (track 0) and every track, each ended by a
    // zero, run on through packs of twelve characters; a pack names the
    // track whose string it starts in and how many of its characters went before.
    std::vector<std::pair<uint8_t, std::string>> strings = {{0, *kind.album}};
    for (const TrackInfo& t : disc.tracks) strings.emplace_back(t.number, t.*kind.track);
    std::vector<uint8_t> text;
    std::vector<std::pair<uint8_t, std::size_t>> owner;  // per byte: track, index in its string
    for (const auto& [track, s] : strings) {
      for (std::size_t i = 0; i <= s.size(); ++i) {
        text.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
        owner.emplace_back(track, i);
      }
    }
    for (std::size_t at = 0; at < text.size(); at += kPayload) {
      uint8_t chunk[kPayload] = {};
      std::copy(text.begin() + at, text.begin() + std::min(at + kPayload, text.size()), chunk);
      addPack(kind.type, owner[at].first,
              static_cast<uint8_t>(std::min<std::size_t>(owner[at].second, 15)), chunk);
    }
  }
  if (packs.empty()) return packs;
  counts[kSizeInfo & 0x0F] = 3;
  const int lastSequence = sequence + 2;
  uint8_t size[36] = {0x00, disc.firstTrack, disc.lastTrack, 0x00};
  std::copy(counts, counts + 16, size + 4);
  size[20] = static_cast<uint8_t>(lastSequence);
  size[28] = 0x09;  // English
  for (uint8_t i = 0; i < 3; ++i) addPack(kSizeInfo, i, 0, size + kPayload * i);
  return packs;
}

}  // namespace pelkor::vdrive
