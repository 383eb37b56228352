// Rips into a music library, run end to end against a local MusicBrainz and
// Cover Art Archive: releases looked up by the disc ID of a generated disc,
// the choice among several, the tags and the CUE sheet, and every way the
// service can fail. Tags are read back with metaflac.

#include <set>

#include "e2e_fixture.h"
#include "support/http_server.h"
#include "support/image_headers.h"
#include "support/musicbrainz_json.h"
#include "support/run_command.h"

namespace pelkor_e2e {
namespace {

using pelkor::testing::CannedAnswer;
using pelkor::testing::discIdAnswer;
using pelkor::testing::fakeMbid;
using pelkor::testing::FakeRelease;
using pelkor::testing::haveTool;
using pelkor::testing::HttpServer;
using pelkor::testing::runCommand;

class CollectionRips : public EndToEnd {
 protected:
  static void SetUpTestSuite() {
    EndToEnd::SetUpTestSuite();
    // Three audio tracks, no CD-Text.
    disc_ = new Image(makeImage(*root_ / "images/collection.cue",
                                {{"music", 100}, {"music", 80}, {"noise", 60}}, 33));
  }
  static void TearDownTestSuite() {
    delete disc_;
    disc_ = nullptr;
    EndToEnd::TearDownTestSuite();
  }

  std::map<std::string, std::string> env() const {
    return {{"PELKOR_DRIVES", drive(*disc_)},
            {"PELKOR_ACCURATERIP_URL", ""},
            {"PELKOR_MUSICBRAINZ_URL", server_.origin()},
            {"PELKOR_COVERART_URL", server_.url("/caa")}};
  }

  // The disc's MusicBrainz ID as --info tells it.
  std::string discId() {
    static std::string id;
    if (!id.empty()) return id;
    Outcome info = run({"--info"}, {{"PELKOR_DRIVES", drive(*disc_)}});
    std::smatch m;
    EXPECT_TRUE(std::regex_search(info.out, m, std::regex("MusicBrainz disc ID: (\\S{28})\r\n")))
        << info.out;
    if (!m.empty()) id = m[1];
    return id;
  }

  std::string lookupPath() {
    return "/ws/2/discid/" + discId() +
           "?inc=artist-credits+labels+recordings+release-groups+isrcs&fmt=json";
  }

  // One release of this disc as its only medium, with these titles.
  FakeRelease release(unsigned n, const std::string& title,
                      const std::vector<std::string>& titles) {
    FakeRelease r{fakeMbid(n), title, "Die Prüfer"};
    r.media = {{discId(), {}}};
    for (const std::string& t : titles) r.media[0].tracks.push_back({t});
    return r;
  }

  void serve(const std::vector<FakeRelease>& releases) {
    server_.answer(lookupPath(),
                   CannedAnswer{200, discIdAnswer(discId(), releases), false, "application/json"});
  }

  std::string tags(const std::string& file) {
    auto [status, out] = runCommand("metaflac --export-tags-to=- " +
                                    pelkor::testing::shellQuoted((dir_ / file).string()));
    EXPECT_EQ(status, 0) << out;
    return out;
  }

  static void expectLines(const std::string& text, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    }
  }

  bool dirHoldsOnlyTheRun() const {
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (!entry.path().filename().string().starts_with(".std")) return false;
    }
    return true;
  }

  static std::string tagValueOf(const std::string& tags, const std::string& name) {
    const std::size_t at = tags.find(name + "=");
    if (at == std::string::npos) return "";
    const std::size_t from = at + name.size() + 1;
    return tags.substr(from, tags.find('\n', from) - from);
  }

  HttpServer server_;
  inline static Image* disc_ = nullptr;
};

// Whether `text` holds a control character a terminal acts on, other than
// the console's own CR and LF (line ends, the progress line's returns): C0,
// DEL, or C1 in UTF-8.
bool holdsControls(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') continue;
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0)
      return true;
  }
  return false;
}

TEST_F(CollectionRips, TheReleaseTagsTheFilesAndTitlesTheSheet) {
  if (!haveTool("metaflac")) GTEST_SKIP() << "flac is not installed";
  FakeRelease r = release(1, "Große Stücke", {"Erstes", "Zweites", "Drittes"});
  r.media[0].tracks[1].artist = "Gast & Band";
  r.media[0].tracks[1].isrc = "DEAAA0100002";
  serve({r});
  Outcome o = run({"0", "--split", "--flac", "--cue", "--metadata"}, env());
  ASSERT_EQ(o.exitCode, 0) << o.out << o.err;
  expectLines(o.out, {"MusicBrainz: Die Prüfer - Große Stücke (" + fakeMbid(1) + ")\r\n"});
  expectLines(tags("track02.flac"), {"TRACKNUMBER=2\n",
                                     "TRACKTOTAL=3\n",
                                     "TITLE=Zweites\n",
                                     "ARTIST=Gast & Band\n",
                                     "ALBUM=Große Stücke\n",
                                     "ALBUMARTIST=Die Prüfer\n",
                                     "DATE=2001-05-01\n",
                                     "DISCNUMBER=1\n",
                                     "DISCTOTAL=1\n",
                                     "LABEL=Test Records\n",
                                     "CATALOGNUMBER=TEST-001\n",
                                     "BARCODE=0012345678905\n",
                                     "ISRC=DEAAA0100002\n",
                                     "MUSICBRAINZ_ALBUMID=" + fakeMbid(1) + "\n",
                                     "MUSICBRAINZ_RELEASEGROUPID=" + fakeMbid(1, 'f') + "\n",
                                     "MUSICBRAINZ_TRACKID=" + fakeMbid(1102, 'd') + "\n",
                                     "MUSICBRAINZ_RELEASETRACKID=" + fakeMbid(1102, 'c') + "\n",
                                     "MUSICBRAINZ_ARTISTID=" + fakeMbid(1102, 'b') + "\n",
                                     "MUSICBRAINZ_ALBUMARTISTID=" + fakeMbid(1, 'b') + "\n",
                                     "MUSICBRAINZ_DISCID=" + discId() + "\n"});
  const std::string sheet = readFile(dir_ / "track01.cue");
  expectLines(sheet, {"PERFORMER \"Die Prüfer\"\nTITLE \"Große Stücke\"\n",
                      "  TRACK 02 AUDIO\n    TITLE \"Zweites\"\n    PERFORMER \"Gast & Band\"\n"});
  const std::vector<std::string> requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  expectLines(requests[0], {"User-Agent: pelkor/1.0 "});
}

// Several releases hold the disc: --info lists them, a rip without a choice
// ends with the list before reading, and --release takes one by number or ID.
TEST_F(CollectionRips, SeveralReleasesAreListedAndOneIsChosen) {
  if (!haveTool("metaflac")) GTEST_SKIP() << "flac is not installed";
  FakeRelease first = release(1, "Original", {"A", "B", "C"});
  FakeRelease second = release(2, "Remaster", {"A (remastered)", "B", "C"});
  second.date = "2011";
  second.country = "DE";
  serve({first, second});

  Outcome info = run({"--info", "--metadata"}, env());
  EXPECT_EQ(info.exitCode, 0) << info.out;
  expectLines(info.out, {"\r\nMusicBrainz releases:\r\n  1  Die Prüfer - Original\r\n"
                         "     2001-05-01  GB  Test Records  TEST-001  barcode 0012345678905  "
                         "disc 1 of 1  " +
                         fakeMbid(1) + "\r\n  2  Die Prüfer - Remaster\r\n     2011  DE  "});

  Outcome unchosen = run({"0", "--flac", "--metadata"}, env());
  EXPECT_EQ(unchosen.exitCode, 64) << unchosen.out;
  expectLines(unchosen.out,
              {"Error - several releases hold this disc: choose one with --release=N or "
               "--release=MBID.\r\n  1  Die Prüfer - Original\r\n",
               "  2  Die Prüfer - Remaster\r\n"});
  EXPECT_EQ(unchosen.out.find("CD stream initialized"), std::string::npos);
  EXPECT_TRUE(dirHoldsOnlyTheRun());

  Outcome missing = run({"0", "--flac", "--release=3"}, env());
  EXPECT_EQ(missing.exitCode, 64);
  expectLines(missing.out, {"Error - no release 3 among those that hold this disc"});

  for (const std::string& choice : {std::string("2"), fakeMbid(2)}) {
    SCOPED_TRACE(choice);
    Outcome o = run({"1", "--flac", "--release=" + choice}, env());
    ASSERT_EQ(o.exitCode, 0) << o.out;
    expectLines(tags("track01.flac"), {"TITLE=A (remastered)\n", "DATE=2011\n"});
  }
}

// C1 controls in the service's text (CSI, OSC, NEL in UTF-8) are blanked as
// C0 ones are, in the list of releases and in the line of the one chosen.
TEST_F(CollectionRips, ControlCharactersFromTheServiceAreBlanked) {
  FakeRelease first = release(1,
                              "Orig\xc2\x9b"
                              "2J",
                              {"A", "B", "C"});
  first.artist =
      "Band\xc2\x9d"
      "0;owned\xc2\x9c\xc2\x85\x1b[0m";
  first.label = "Label\xc2\x9f";
  FakeRelease second = release(2, "Remaster", {"A", "B", "C"});
  serve({first, second});
  Outcome info = run({"--info", "--metadata"}, env());
  EXPECT_EQ(info.exitCode, 0) << info.out;
  expectLines(info.out, {"\r\n  1  Band 0;owned   [0m - Orig 2J\r\n"
                         "     2001-05-01  GB  Label   TEST-001  "});
  EXPECT_FALSE(holdsControls(info.out)) << info.out;

  serve({first});
  Outcome o = run({"1", "--metadata"}, env());
  EXPECT_EQ(o.exitCode, 0) << o.out;
  expectLines(o.out, {"MusicBrainz: Band 0;owned   [0m - Orig 2J (" + fakeMbid(1) + ")\r\n"});
  EXPECT_FALSE(holdsControls(o.out)) << o.out;
}

// When the service does not know the disc, or gives no usable answer, one
// line says so and the rip goes on as without --metadata.
TEST_F(CollectionRips, NoMatchOrNoAnswerIsOneLineAndTheRipGoesOn) {
  server_.answer("/broken" + lookupPath(), CannedAnswer{200, "{\"releases\":[{\"id\":"});
  server_.answer("/cut" + lookupPath(), CannedAnswer{200, "{}", true});
  struct Case {
    std::string url;
    std::string line;
  };
  const Case cases[] = {
      {server_.origin(), "MusicBrainz: the disc is not in the database; no names.\r\n"},
      {server_.url("/broken"),
       "MusicBrainz: no answer (unreadable MusicBrainz answer); no names.\r\n"},
      {server_.url("/cut"), "MusicBrainz: no answer ("},
      {"http://127.0.0.1:" + std::to_string(HttpServer::closedPort()),
       "MusicBrainz: no answer (cannot reach 127.0.0.1:"},
      {"", "MusicBrainz: lookup off; no names.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto e = env();
    e["PELKOR_MUSICBRAINZ_URL"] = c.url;
    Outcome o = run({"2", "--metadata"}, e);
    EXPECT_EQ(o.exitCode, 0) << o.out;
    expectLines(o.out, {c.line});
    std::string wav = readFile(dir_ / "track02.wav");
    EXPECT_TRUE(wav.compare(kHeaderBytes, std::string::npos, disc_->tracks(2, 2)) == 0);
  }
}

// The files of every run, as paths below the run's folder.
std::set<std::string> treeOf(const fs::path& root) {
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = fs::relative(entry.path(), root).string();
    if (!path.starts_with(".std")) paths.insert(path);
  }
  return paths;
}

// Titles from the network name files and folders only inside --dir: a "/"
// cannot add a folder, ".." cannot climb, control characters cannot reach
// a name, and two tracks of one title do not overwrite each other.
TEST_F(CollectionRips, TheTreeIsNamedFromTheReleaseAndNothingLeavesTheFolder) {
  if (!haveTool("metaflac")) GTEST_SKIP() << "flac is not installed";
  FakeRelease r = release(1, "../../Escape", {"AC/DC", "..", "Bell\a\nRing"});
  r.artist = "Ørkester\x1b[2J";
  serve({r});
  Outcome o = run({"0", "--split", "--flac", "--cue", "--log", "--name", "--dir=lib"}, env());
  ASSERT_EQ(o.exitCode, 0) << o.out;
  const std::string album = "lib/Ørkester [2J - ..-..-Escape";
  EXPECT_EQ(treeOf(dir_),
            (std::set<std::string>{"lib", album, album + "/01 - AC-DC.flac",
                                   album + "/02 - ...flac", album + "/03 - Bell Ring.flac",
                                   album + "/Ørkester [2J - ..-..-Escape.cue",
                                   album + "/Ørkester [2J - ..-..-Escape.log"}));
  const std::string sheet = readFile(dir_ / album / "Ørkester [2J - ..-..-Escape.cue");
  expectLines(sheet, {"FILE \"01 - AC-DC.flac\" WAVE\n", "FILE \"03 - Bell Ring.flac\" WAVE\n",
                      "    TITLE \"AC/DC\"\n"});
  expectLines(tags(album + "/01 - AC-DC.flac"), {"TITLE=AC/DC\n"});
}

// Titles of every shape a title may take name the files, and the sheet
// names those files as they are: --check of the rip's own sheet finds every
// one of them, for WAV and FLAC. No control character reaches the console.
TEST_F(CollectionRips, EveryTitleNamesAFileItsSheetFinds) {
  if (!haveTool("metaflac")) GTEST_SKIP() << "flac is not installed";
  const std::vector<std::string> titles[] = {
      {"say \"x\"", "\"", "back\\slash\\"},
      {"-leading dash", "trailing dot.", "trailing space "},
      {"Ünïcødé ♪ 日本語", "'single' quotes", "..."},
      {"tab\tnew\nline\x1b[2J\x7f",
       "C1 \xc2\x9b"
       "2J \xc2\x9d"
       "0;t\xc2\x9c NEL\xc2\x85",
       "FILE \"evil.wav\" WAVE"},
      {"*?<>|:", ".hidden", "   "},
  };
  int n = 0;
  for (const std::vector<std::string>& three : titles) {
    FakeRelease r = release(1, "Album \"" + three[0] + "\"", three);
    serve({r});
    for (const char* format : {"wav", "flac"}) {
      const std::string folder = "t" + std::to_string(n++);
      SCOPED_TRACE(folder + ": " + three[0] + " | " + three[1] + " | " + three[2]);
      std::vector<std::string> args = {"0",          "--split", "--cue",
                                       "--metadata", "--name",  "--dir=" + folder};
      if (std::string(format) == "flac") args.push_back("--flac");
      Outcome o = run(args, env());
      ASSERT_EQ(o.exitCode, 0) << o.out;
      EXPECT_FALSE(holdsControls(o.out)) << o.out;
      std::vector<fs::path> sheets;
      for (const auto& entry : fs::recursive_directory_iterator(dir_ / folder)) {
        if (entry.path().extension() == ".cue") sheets.push_back(entry.path());
        EXPECT_EQ(entry.path().filename().string().find('"'), std::string::npos) << entry.path();
      }
      ASSERT_EQ(sheets.size(), 1u);
      Outcome check =
          run({"--check", sheets.front().string()},
              {{"PELKOR_DRIVES", ""}, {"PELKOR_ACCURATERIP_URL", ""}, {"PELKOR_CTDB_URL", ""}});
      EXPECT_EQ(check.exitCode, 0) << readFile(sheets.front()) << check.out;
      EXPECT_FALSE(holdsControls(check.out)) << check.out;
    }
  }
}

// A disc of a set goes into a folder of its own; a template of the user's
// own names what it says, numbering names that would collide.
TEST_F(CollectionRips, ADiscOfASetGetsItsFolderAndCollisionsANumber) {
  FakeRelease set{fakeMbid(4), "Box", "Band"};
  set.media = {{"first-disc-of-the-set-0000000", {{"x"}}},
               {discId(), {{"Same"}, {"Same"}, {"Other"}}}};
  serve({set});
  Outcome o = run({"0", "--split", "--name", "--dir=lib"}, env());
  ASSERT_EQ(o.exitCode, 0) << o.out;
  EXPECT_TRUE(fs::exists(dir_ / "lib/Band - Box/Disc 2/01 - Same.wav"));
  EXPECT_TRUE(fs::exists(dir_ / "lib/Band - Box/Disc 2/02 - Same.wav"));

  Outcome own = run({"0", "--split", "--name=%y/%t", "--dir=own"}, env());
  ASSERT_EQ(own.exitCode, 0) << own.out;
  EXPECT_EQ(treeOf(dir_ / "own"), (std::set<std::string>{"2001", "2001/Same.wav",
                                                         "2001/Same (2).wav", "2001/Other.wav"}));
  const std::string wav = readFile(dir_ / "own/2001/Same (2).wav");
  EXPECT_TRUE(wav.compare(kHeaderBytes, std::string::npos, disc_->tracks(2, 2)) == 0);

  Outcome bad = run({"0", "--name=../%t"}, env());
  EXPECT_EQ(bad.exitCode, 64);
  EXPECT_EQ(bad.out, "Error - --name: the template must not name \".\" or \"..\".\r\n");
}

// A second disc ripped into the same folder must not replace the first one's
// files; the same disc again may, and --force replaces anything.
TEST_F(CollectionRips, AnotherRipsFileIsNeverReplacedWithoutForce) {
  if (!haveTool("metaflac")) GTEST_SKIP() << "flac is not installed";
  serve({release(1, "Album", {"A", "B", "C"})});
  ASSERT_EQ(run({"0", "--split", "--flac", "--name=%n"}, env()).exitCode, 0);
  const std::string first = readFile(dir_ / "02.flac");
  EXPECT_EQ(run({"0", "--split", "--flac", "--name=%n"}, env()).exitCode, 0);  // the same disc

  auto other = env();
  other["PELKOR_DRIVES"] = drive(*second_);
  other["PELKOR_MUSICBRAINZ_URL"] = "";
  Outcome refused = run({"0", "--split", "--flac", "--name=%n"}, other);
  EXPECT_EQ(refused.exitCode, 2) << refused.out;
  expectLines(refused.out, {"Error - 01.flac belongs to another rip; --force replaces it.\r\n"});
  EXPECT_EQ(refused.out.find("PosErr"), std::string::npos);  // nothing was recorded
  EXPECT_EQ(readFile(dir_ / "02.flac"), first);

  fs::create_directories(dir_ / "lib");
  writeFile(dir_ / "lib/track01.wav", "someone's");
  EXPECT_EQ(run({"1", "--dir=lib"}, other).exitCode, 2);
  EXPECT_EQ(readFile(dir_ / "lib/track01.wav"), "someone's");

  EXPECT_EQ(run({"0", "--split", "--flac", "--name=%n", "--force"}, other).exitCode, 0);
  EXPECT_EQ(tagValueOf(tags("01.flac"), "TRACKTOTAL"), "2");
  EXPECT_EQ(run({"1", "--dir=lib", "--force"}, other).exitCode, 0);
  // Without --name or --dir a file is replaced as ever.
  EXPECT_EQ(run({"1"}, other).exitCode, 0);
}

// The done-when rip: a tagged, named tree with the front cover beside the
// files and in them; a cover that cannot be had is one line and the rip goes on.
TEST_F(CollectionRips, TheCoverGoesBesideTheFilesAndIntoThem) {
  if (!haveTool("metaflac")) GTEST_SKIP() << "flac is not installed";
  serve({release(1, "Album", {"A", "B", "C"})});
  const std::string jpeg = pelkor::testing::jpegHeader(320, 240);
  server_.answer("/caa/release/" + fakeMbid(1) + "/front",
                 CannedAnswer{307, "", false, "text/plain", {"Location: /images/front.jpg"}});
  server_.answer("/images/front.jpg", CannedAnswer{200, jpeg, false, "image/jpeg"});
  Outcome o = run({"0", "--split", "--flac", "--cue", "--verify", "--log", "--metadata", "--cover",
                   "--name=%A - %d/%n - %t"},
                  env());
  ASSERT_EQ(o.exitCode, 0) << o.out;
  expectLines(o.out, {"Cover art: image/jpeg, 320x240.\r\n"});
  const fs::path album = dir_ / "Die Prüfer - Album";
  EXPECT_EQ(readFile(album / "cover.jpg"), jpeg);
  auto [status, list] = runCommand("metaflac --list --block-type=PICTURE " +
                                   pelkor::testing::shellQuoted((album / "02 - B.flac").string()));
  ASSERT_EQ(status, 0) << list;
  expectLines(list, {"type: 3 (Cover (front))", "MIME type: image/jpeg", "width: 320",
                     "height: 240", "depth: 24", "data length: " + std::to_string(jpeg.size())});
  expectLines(tags("Die Prüfer - Album/02 - B.flac"), {"TITLE=B\n", "ALBUM=Album\n"});
  EXPECT_TRUE(fs::exists(album / "Die Prüfer - Album.cue"));
  EXPECT_TRUE(fs::exists(album / "Die Prüfer - Album.log"));

  server_.answer("/images/front.jpg", CannedAnswer{200, "<html>oops</html>", false, "text/html"});
  Outcome notAnImage = run({"1", "--flac", "--cover", "--dir=b"}, env());
  EXPECT_EQ(notAnImage.exitCode, 0);
  expectLines(notAnImage.out, {"Cover art: the cover is no JPEG or PNG image.\r\n"});
  server_.answer("/images/front.jpg",
                 CannedAnswer{200, pelkor::testing::pngHeader(320, 240, 8, 2).substr(0, 40), false,
                              "image/png"});
  Outcome cut = run({"1", "--flac", "--cover", "--dir=e"}, env());
  EXPECT_EQ(cut.exitCode, 0);
  expectLines(cut.out, {"Cover art: the cover is a damaged PNG image (cut short or changed).\r\n"});
  EXPECT_FALSE(fs::exists(dir_ / "e/cover.png"));
  auto [cutStatus, cutList] =
      runCommand("metaflac --list --block-type=PICTURE " +
                 pelkor::testing::shellQuoted((dir_ / "e/track01.flac").string()));
  EXPECT_EQ(cutStatus, 0);
  EXPECT_EQ(cutList, "");  // nothing embedded
  server_.answer("/images/front.jpg", CannedAnswer{200, std::string(5 << 20, 'x')});
  Outcome huge = run({"1", "--cover", "--dir=c"}, env());
  EXPECT_EQ(huge.exitCode, 0);
  expectLines(huge.out, {"Cover art: the cover is larger than 4194304 bytes.\r\n"});
  auto e = env();
  e["PELKOR_COVERART_URL"] = server_.url("/nothing");
  Outcome missing = run({"1", "--cover", "--dir=d"}, e);
  EXPECT_EQ(missing.exitCode, 0);
  expectLines(missing.out, {"Cover art: no front cover for this release.\r\n"});
  for (const char* folder : {"b", "c", "d"}) {
    EXPECT_FALSE(fs::exists(dir_ / folder / "cover.jpg")) << folder;
    EXPECT_TRUE(
        fs::exists(dir_ / folder / (std::string(folder) == "b" ? "track01.flac" : "track01.wav")));
  }
}

TEST_F(CollectionRips, ProgressGoesToStandardErrorAndTheConsoleStaysAsItWas) {
  auto e = env();
  e["PELKOR_MUSICBRAINZ_URL"] = "";
  Outcome plain = run({"0", "--split"}, e);
  Outcome o = run({"0", "--split", "--progress"}, e);
  ASSERT_EQ(o.exitCode, 0) << o.out;
  EXPECT_EQ(o.out, plain.out);
  ASSERT_EQ(o.err.rfind(plain.err, 0), 0u) << o.err;  // the screen's own lines come first
  EXPECT_TRUE(std::regex_match(
      o.err.substr(plain.err.size()),
      std::regex("(track [1-3]/3  [0-9.]+%  speed [0-9.]+x  ETA [0-9]+:[0-5][0-9]\n)*"
                 "track 3/3  100.0%  speed [0-9.]+x  ETA 0:00\n")))
      << o.err;
}

}  // namespace
}  // namespace pelkor_e2e
