#include "recorder/disc_facts.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "cd/disc_text.h"
#include "cd/red_book.h"
#include "cd/sizes.h"
#include "recorder/rip_plan.h"

namespace pelkor {
namespace {

// Same tracks at the same places: the source describes the disc the driver reads.
bool sameTracks(const DiscLayout& a, const DiscLayout& b) {
  if (a.tracks.size() != b.tracks.size() || a.leadOutLba != b.leadOutLba) return false;
  for (std::size_t i = 0; i < a.tracks.size(); ++i) {
    if (a.tracks[i].number != b.tracks[i].number || a.tracks[i].startLba != b.tracks[i].startLba ||
        a.tracks[i].isAudio != b.tracks[i].isAudio) {
      return false;
    }
  }
  return true;
}

// "mm:ss.ff" of a length in sectors.
std::string lengthText(int32_t sectors) {
  std::string text = redBookText(sectors);
  text[text.size() - 3] = '.';
  return text;
}

}  // namespace

std::optional<DiscLayout> layoutFromToc(const CdDevice& device) {
  // The table just read, also of a disc without audio (its table is shown).
  const DiscLayout& read = device.lastTableRead();
  if (read.tracks.empty()) return std::nullopt;
  return read;
}

std::optional<DiscFacts> discFactsOf(const CdDevice& device, const DiscLookup& lookup,
                                     uint8_t subunit, bool identifiers) {
  std::optional<DiscLayout> toc = layoutFromToc(device);
  if (!toc) return std::nullopt;
  DiscFacts facts;
  facts.layout = *toc;
  if (DiscSource* source = lookup ? lookup(subunit) : nullptr) {
    facts.driveName = source->name();
    facts.driveModel = source->model();
    facts.drive = source->identity();
    std::optional<DiscLayout> own = source->layout();
    if (own && sameTracks(*own, *toc)) {
      if (identifiers) source->addIdentifiers(*own);
      facts.layout = *own;
    }
  }
  // Whatever reads the facts shows or writes the disc's text as it is.
  makeTextShowable(facts.layout);
  facts.accurateRip = accurateRipDiscId(facts.layout);
  facts.freedb = freedbDiscId(facts.layout);
  facts.musicBrainz = musicBrainzDiscId(facts.layout);
  return facts;
}

int32_t hiddenAudioSectors(const DiscLayout& disc, SectorReader& reader, std::span<uint8_t> block) {
  const int32_t sectors = hiddenTrackSectors(disc);
  constexpr auto kChunk = static_cast<int32_t>(kBlockSectors);
  if (block.size() < kBlockBytes) return 0;
  for (int32_t lba = 0; lba < sectors; lba += kChunk) {
    const auto count = static_cast<uint16_t>(std::min(kChunk, sectors - lba));
    const std::span<uint8_t> into = block.first(std::size_t{count} * kSectorBytes);
    if (!reader.read(lba, count, into).ok) continue;
    if (std::any_of(into.begin(), into.end(), [](uint8_t b) { return b != 0; })) return sectors;
  }
  return 0;
}

void writeDiscInfo(TextSink& console, const DiscFacts& facts) {
  const DiscLayout& disc = facts.layout;
  const int32_t audioEnd = audioEndLba(disc);
  console.writeLine("");
  console.writeLine("Track  Type     Start  Sectors  Length    Pregap  ISRC");
  for (std::size_t i = 0; i < disc.tracks.size(); ++i) {
    const TrackInfo& t = disc.tracks[i];
    const int32_t end = i + 1 < disc.tracks.size() ? disc.tracks[i + 1].startLba : disc.leadOutLba;
    int32_t length = t.isAudio ? trackLength_sectors(disc, t.number) : end - t.startLba;
    if (!t.isAudio && length < 0) length = 0;
    std::string pregap = "-";
    if (t.pregapLba && *t.pregapLba < t.startLba)
      pregap = std::to_string(t.startLba - *t.pregapLba);
    char line[160];
    std::snprintf(line, sizeof line, "%5u  %-5s  %8d  %7d  %s  %6s  %s", t.number,
                  t.isAudio ? "audio" : "data", t.startLba, length, lengthText(length).c_str(),
                  pregap.c_str(), t.isrc.c_str());
    std::string text = line;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    console.writeLine(text);
  }
  console.writeLine("Lead-out at " + std::to_string(disc.leadOutLba) +
                    (audioEnd != disc.leadOutLba ? ", audio ends at " + std::to_string(audioEnd)
                                                 : std::string()));
  if (!disc.catalog.empty()) console.writeLine("Media catalogue number: " + disc.catalog);
  if (!disc.performer.empty()) console.writeLine("Performer: " + disc.performer);
  if (!disc.title.empty()) console.writeLine("Title: " + disc.title);
  console.writeLine("");
  console.writeLine("AccurateRip disc ID: " + facts.accurateRip.text());
  console.writeLine("FreeDB disc ID: " + hex8(facts.freedb));
  if (facts.musicBrainz) {
    console.writeLine("MusicBrainz disc ID: " + facts.musicBrainz->id);
    console.writeLine(facts.musicBrainz->submissionUrl);
  } else {
    console.writeLine("MusicBrainz disc ID: none (libdiscid takes no such table of contents)");
  }
}

}  // namespace pelkor
