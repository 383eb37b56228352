#include "recorder/album_lookup.h"

#include "metadata/cover_art.h"
#include "metadata/musicbrainz_lookup.h"
#include "metadata/release_choice.h"
#include "recorder/usage.h"

namespace pelkor {
namespace {

std::string userAgent() {
  return "pelkor/" + std::string(kProgramVersion) + " (CD audio recorder)";
}

MusicBrainzLookup lookUp(HostServices& host, const DiscFacts& facts,
                         const std::function<bool()>& stopped) {
  MusicBrainzOptions options;
  options.baseUrl = host.environment.get(kMusicBrainzUrlVariable).value_or(kDefaultMusicBrainzUrl);
  options.userAgent = userAgent();
  options.stopped = stopped;
  if (!facts.musicBrainz) {
    MusicBrainzLookup none;
    none.status = MusicBrainzLookup::Status::failed;
    none.reason = "the disc has no MusicBrainz disc ID";
    return none;
  }
  return lookUpDiscId(facts.musicBrainz->id, options);
}

bool wasStopped(const MusicBrainzLookup& lookup) {
  return lookup.status == MusicBrainzLookup::Status::failed && lookup.reason == kMusicBrainzStopped;
}

// Why no release names the files: the lookup's outcome in a few words.
std::string noReleaseText(const MusicBrainzLookup& lookup) {
  switch (lookup.status) {
    case MusicBrainzLookup::Status::off: return "lookup off";
    case MusicBrainzLookup::Status::notFound: return "the disc is not in the database";
    default: return "no answer (" + lookup.reason + ")";
  }
}

// The front cover of the chosen release; a failure is one line and nothing more.
void fetchCover(HostServices& host, DiscFacts& facts, const std::function<bool()>& stopped) {
  CoverArtOptions options;
  options.baseUrl = host.environment.get(kCoverArtUrlVariable).value_or(kDefaultCoverArtUrl);
  options.userAgent = userAgent();
  options.stopped = stopped;
  Result<CoverImage> cover = fetchFrontCover(facts.album->releaseId, options);
  if (!cover) {
    host.console.writeLine("Cover art: " + cover.reason() + ".");
    return;
  }
  host.console.writeLine("Cover art: " + cover->mimeType + ", " + std::to_string(cover->width) +
                         "x" + std::to_string(cover->height) + ".");
  facts.cover = std::move(*cover);
}

void writeReleases(TextSink& console, const std::vector<Album>& releases) {
  for (const std::string& line : releaseListLines(releases)) console.writeLine(line);
}

}  // namespace

std::optional<int> lookUpAlbumForRip(HostServices& host, const RunOptions& options,
                                     DiscFacts& facts, const std::function<bool()>& stopped) {
  if (!options.metadata) return std::nullopt;
  TextSink& console = host.console;
  MusicBrainzLookup lookup = lookUp(host, facts, stopped);
  // Nothing follows a stop: the run ends before anything is named or read.
  if (wasStopped(lookup)) {
    console.writeLine("MusicBrainz: lookup stopped.");
    return std::nullopt;
  }
  if (lookup.status != MusicBrainzLookup::Status::found) {
    const bool cdText = albumFromCdText(facts.layout).source == Album::Source::cdText;
    console.writeLine("MusicBrainz: " + noReleaseText(lookup) +
                      (cdText ? "; names from CD-Text." : "; no names."));
    if (options.cover) console.writeLine("Cover art: no MusicBrainz release to ask for.");
    return std::nullopt;
  }
  const ReleaseChoice choice = chooseRelease(lookup.releases, options.release);
  if (choice.album == nullptr) {
    console.writeLine("Error - " + choice.problem +
                      ": choose one with --release=N or --release=MBID.");
    writeReleases(console, lookup.releases);
    return kExitUsage;
  }
  facts.album = *choice.album;
  console.writeLine("MusicBrainz: " + facts.album->artist + " - " + facts.album->title +
                    (facts.album->releaseId.empty() ? "" : " (" + facts.album->releaseId + ")"));
  if (options.cover) fetchCover(host, facts, stopped);
  return std::nullopt;
}

void writeAlbumInfo(HostServices& host, const DiscFacts& facts,
                    const std::function<bool()>& stopped) {
  TextSink& console = host.console;
  MusicBrainzLookup lookup = lookUp(host, facts, stopped);
  console.writeLine("");
  if (wasStopped(lookup)) {
    console.writeLine("MusicBrainz: lookup stopped.");
    return;
  }
  if (lookup.status != MusicBrainzLookup::Status::found) {
    console.writeLine("MusicBrainz: " + noReleaseText(lookup) + ".");
    return;
  }
  console.writeLine("MusicBrainz releases:");
  writeReleases(console, lookup.releases);
}

}  // namespace pelkor
