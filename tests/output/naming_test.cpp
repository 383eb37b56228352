// Names made from outside text: one safe path component each, the naming
// template and its fields, and the names of a rip's files under a folder.

#include <gtest/gtest.h>

#include "output/name_template.h"
#include "output/output_names.h"
#include "output/path_component.h"

namespace pelkor {
namespace {

TEST(PathComponent, OutsideTextBecomesOneHarmlessComponent) {
  const struct {
    std::string text;
    std::string component;
  } cases[] = {
      {"Plain Title", "Plain Title"},
      {"AC/DC", "AC-DC"},
      {"..", "_"},
      {".", "_"},
      {"../../etc/passwd", "-..-etc-passwd"},
      {".hidden", "hidden"},
      {" . .. spaced ", "spaced"},
      {"tab\there\nnew\x1b[31mred\x7f", "tab here new [31mred"},
      {"C1 \xc2\x85 gone", "C1 gone"},
      {"Ørkester – Große Stücke ♪", "Ørkester – Große Stücke ♪"},
      {"caf\xe9", "caf\xc3\xa9"},  // ISO 8859-1, as CD-Text
      {"bad \xed\xa0\x80 surrogate", "bad \xc3\xad\xc2\xa0 surrogate"},
      {"", "_"},
      {std::string("nul\0byte", 8), "nul byte"},
      {"say \"x\"", "say 'x'"},  // as the CUE sheet writes it
      {"OSC \xc2\x9d"
       "0;t\xc2\x9c CSI \x9b"
       "2J",
       "OSC 0;t CSI 2J"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pathComponent(c.text), c.component) << c.text;
  }
}

TEST(PathComponent, TheLengthLimitKeepsCharactersWhole) {
  const std::string snowmen = "\xe2\x98\x83\xe2\x98\x83\xe2\x98\x83";  // 3 bytes each
  EXPECT_EQ(pathComponent(snowmen, 7), "\xe2\x98\x83\xe2\x98\x83");
  EXPECT_EQ(pathComponent(std::string(300, 'x')).size(), kMaxPathComponent_bytes);
  EXPECT_EQ(pathComponent(std::string(300, '.')), "_");
}

TEST(NameTemplate, TemplatesThatCouldLeaveTheFolderAreRefused) {
  for (const char* bad : {"", "/abs/%t", "a//b", "a/", "../%t", "%A/./%t", "%q", "100%"}) {
    EXPECT_FALSE(NameTemplate::parse(bad)) << bad;
  }
  for (const char* good : {"%t", "%A - %d/%n - %t", "..%t", "100%% %t", "a/b/c/%n"}) {
    EXPECT_TRUE(NameTemplate::parse(good)) << good;
  }
}

TEST(NameTemplate, FieldsAreFilledInAndEachComponentMadeSafe) {
  NameFields fields{.albumArtist = "Die Prüfer",
                    .album = "../Up/Out",
                    .year = "2001",
                    .discNumber = 2,
                    .discTotal = 3,
                    .trackNumber = 7,
                    .title = ".secret\n",
                    .artist = "Gast"};
  const struct {
    const char* text;
    std::string path;
  } cases[] = {
      {"%A - %d/%n - %t", "Die Prüfer - ..-Up-Out/07 - .secret"},
      {"%y/%D of %T/%a: %t %%", "2001/2 of 3/Gast: .secret %"},
      {"%d", "-Up-Out"},
      {"%t", "secret"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NameTemplate::parse(c.text)->expand(fields), c.path) << c.text;
  }
  EXPECT_EQ(NameTemplate::parse("%A - %d/%n - %t")->expand(NameFields{.trackNumber = 3}),
            "Unknown Artist - Unknown Album/03 - Track 03");
  EXPECT_EQ(NameTemplate::parse("%a")->expand(NameFields{.albumArtist = "Band"}), "Band");
}

OutputNaming templated(const char* text, bool split) {
  OutputNaming naming{.firstTrack = 1,
                      .split = split,
                      .extension = "flac",
                      .directory = "lib",
                      .nameTemplate = *NameTemplate::parse(text)};
  naming.albumFields = {.albumArtist = "Band", .album = "Album", .discNumber = 2, .discTotal = 2};
  for (unsigned n : {1u, 2u, 3u}) {
    naming.trackFields[n] = naming.albumFields;
    naming.trackFields[n].trackNumber = n;
    naming.trackFields[n].title = "Intro";
  }
  return naming;
}

TEST(OutputNames, ATemplateNamesTheFilesAndTheSheetAfterTheAlbum) {
  const OutputNames split(templated("%A - %d/Disc %D/%n - %t", true));
  EXPECT_EQ(split.firstFile(), "lib/Band - Album/Disc 2/01 - Intro.flac");
  EXPECT_EQ(split.trackFile(3), "lib/Band - Album/Disc 2/03 - Intro.flac");
  EXPECT_EQ(split.cueSheet(), "lib/Band - Album/Disc 2/Band - Album (Disc 2).cue");
  EXPECT_EQ(split.log(), "lib/Band - Album/Disc 2/Band - Album (Disc 2).log");
  EXPECT_EQ(split.folders(),
            (std::vector<std::string>{"lib", "lib/Band - Album", "lib/Band - Album/Disc 2"}));

  // Names that would collide get a number.
  const OutputNames same(templated("%t", true));
  EXPECT_EQ(same.trackFile(1), "lib/Intro.flac");
  EXPECT_EQ(same.trackFile(2), "lib/Intro (2).flac");
  EXPECT_EQ(same.trackFile(3), "lib/Intro (3).flac");

  // One file for the range is the album's.
  const OutputNames single(templated("%A/%d/%n %t", false));
  EXPECT_EQ(single.firstFile(), "lib/Band/Album/Band - Album (Disc 2).flac");
  EXPECT_EQ(single.cueSheet(), "lib/Band/Album/Band - Album (Disc 2).cue");
}

TEST(OutputNames, AFolderAloneKeepsTheTrackNames) {
  const OutputNames names({.firstTrack = 2, .split = true, .directory = "/music/rips/"});
  EXPECT_EQ(names.firstFile(), "/music/rips/track02.wav");
  EXPECT_EQ(names.trackFile(3), "/music/rips/track03.wav");
  EXPECT_EQ(names.cueSheet(), "/music/rips/track02.cue");
  EXPECT_EQ(names.folders(), std::vector<std::string>{"/music/rips/"});
  EXPECT_TRUE(OutputNames({.firstTrack = 1}).folders().empty());
}

}  // namespace
}  // namespace pelkor
