#include "cd/disc_text.h"

#include <gtest/gtest.h>

#include <string>

namespace pelkor {
namespace {

TEST(Isrc, IsTwelveCapitalsAndDigits) {
  for (const char* good : {"USRC17607839", "GBAYE0000351"}) EXPECT_TRUE(isIsrc(good)) << good;
  for (const char* bad :
       {"", "USRC1760783", "USRC176078390", "usrc17607839", "US-RC1760783", "USRC1760783\x1b"})
    EXPECT_FALSE(isIsrc(bad)) << bad;
}

TEST(MakeTextShowable, CleansTheTextAndDropsWhatIsNoIsrc) {
  DiscLayout disc;
  disc.title = "Album\x1b[2J";
  disc.performer = "Band\n";
  disc.catalog = "0012345678905";
  TrackInfo good, bad;
  good.isrc = "USRC17607839";
  good.title = "One\x07";
  bad.isrc = "USRC1760783\x1b";
  bad.performer =
      "\x9b"
      "31m";
  disc.tracks = {good, bad};
  makeTextShowable(disc);
  EXPECT_EQ(disc.title, "Album [2J");
  EXPECT_EQ(disc.performer, "Band ");
  EXPECT_EQ(disc.catalog, "0012345678905");
  EXPECT_EQ(disc.tracks[0].isrc, "USRC17607839");
  EXPECT_EQ(disc.tracks[0].title, "One ");
  EXPECT_EQ(disc.tracks[1].isrc, "");
  EXPECT_EQ(disc.tracks[1].performer, " 31m");
}

}  // namespace
}  // namespace pelkor
