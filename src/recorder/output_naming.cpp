#include "recorder/output_naming.h"

namespace pelkor {
namespace {

NameFields albumFieldsOf(const Album& album) {
  NameFields fields;
  fields.albumArtist = album.artist;
  fields.album = album.title;
  fields.year = album.year();
  fields.discNumber = album.discNumber;
  fields.discTotal = album.discTotal;
  return fields;
}

// The template the user gave, or the default one for a disc alone or of a set.
NameTemplate templateOf(const RunOptions& options, const Album& album) {
  const std::string text = !options.nameTemplate->empty() ? *options.nameTemplate
                           : album.discTotal > 1          ? std::string(kDefaultSetNameTemplate)
                                                          : std::string(kDefaultNameTemplate);
  // The option's text was parsed when it was taken, and the defaults always parse.
  return *NameTemplate::parse(text);
}

}  // namespace

OutputNaming outputNamingOf(const RunOptions& options, const RipPlan& plan, const DiscFacts* facts,
                            uint8_t firstTrack) {
  OutputNaming naming{.firstTrack = firstTrack,
                      .split = options.split,
                      .hiddenTrack = plan.hiddenTrack,
                      .extension = options.flacLevel ? "flac" : "wav",
                      .directory = options.directory};
  if (!options.nameTemplate || facts == nullptr) return naming;
  const Album album = facts->album ? *facts->album : albumFromCdText(facts->layout);
  naming.nameTemplate = templateOf(options, album);
  naming.albumFields = albumFieldsOf(album);
  for (const PlannedTrack& track : plan.tracks) {
    NameFields fields = naming.albumFields;
    fields.trackNumber = track.number;
    if (const AlbumTrack* known = album.track(track.number)) {
      fields.title = known->title;
      fields.artist = known->artist;
    }
    naming.trackFields[track.number] = fields;
  }
  return naming;
}

}  // namespace pelkor
