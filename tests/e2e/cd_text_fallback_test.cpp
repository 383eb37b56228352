// Where MusicBrainz has nothing to say of a disc, run end to end against the
// local server: a disc that carries CD-Text is named and tagged from it, with
// one line saying so, whether the service does not know the disc or cannot be
// reached; a disc without CD-Text gets that line and the default names.

#include "e2e_fixture.h"
#include "support/http_server.h"
#include "support/musicbrainz_json.h"
#include "support/run_command.h"

namespace pelkor_e2e {
namespace {

using pelkor::testing::CannedAnswer;
using pelkor::testing::discIdAnswer;
using pelkor::testing::haveTool;
using pelkor::testing::HttpServer;
using pelkor::testing::runCommand;

class CdTextFallback : public EndToEnd {
 protected:
  static void SetUpTestSuite() {
    EndToEnd::SetUpTestSuite();
    disc_ = new Image(makeImage(*root_ / "images/cdtext.cue", {{"music", 90}, {"noise", 70}}, 41));
    writeFile(disc_->cue, R"(PERFORMER "The Testers"
TITLE "Generated Album"
FILE "cdtext.bin" BINARY
  TRACK 01 AUDIO
    TITLE "Opening"
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    TITLE "Second Song"
    PERFORMER "A Guest"
    INDEX 01 00:01:15
)");
  }
  static void TearDownTestSuite() {
    delete disc_;
    disc_ = nullptr;
    EndToEnd::TearDownTestSuite();
  }

  std::map<std::string, std::string> env(const Image& image, const std::string& url) const {
    return {{"PELKOR_DRIVES", drive(image)},
            {"PELKOR_ACCURATERIP_URL", ""},
            {"PELKOR_CTDB_URL", ""},
            {"PELKOR_MUSICBRAINZ_URL", url}};
  }

  // The disc's MusicBrainz ID as --info tells it.
  std::string discIdOf(const Image& image) {
    Outcome info = run({"--info"}, {{"PELKOR_DRIVES", drive(image)}});
    std::smatch m;
    EXPECT_TRUE(std::regex_search(info.out, m, std::regex("MusicBrainz disc ID: (\\S{28})\r\n")))
        << info.out;
    return m.empty() ? "" : m[1].str();
  }

  // Where the service answers for the disc that it holds no release of it.
  std::string emptyAnswerUrl(const Image& image) {
    const std::string id = discIdOf(image);
    server_.answer("/empty/ws/2/discid/" + id +
                       "?inc=artist-credits+labels+recordings+release-groups+isrcs&fmt=json",
                   CannedAnswer{200, discIdAnswer(id, {}), false, "application/json"});
    return server_.url("/empty");
  }

  std::string tags(const fs::path& file) {
    auto [status, out] =
        runCommand("metaflac --export-tags-to=- " + pelkor::testing::shellQuoted(file.string()));
    EXPECT_EQ(status, 0) << out;
    return out;
  }

  static std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
      ++n;
    }
    return n;
  }

  struct Source {
    std::string name;
    std::string url;
    std::string line;  // the one line, up to the source of the names
  };

  std::vector<Source> sources(const Image& image) {
    return {
        {"not in the database", server_.origin(), "MusicBrainz: the disc is not in the database"},
        {"no release", emptyAnswerUrl(image), "MusicBrainz: the disc is not in the database"},
        {"unreachable", "http://127.0.0.1:" + std::to_string(HttpServer::closedPort()),
         "MusicBrainz: no answer (cannot reach 127.0.0.1:"},
    };
  }

  const std::vector<std::string> rip_ = {"0", "--split", "--flac", "--cue", "--name", "--dir=lib"};
  HttpServer server_;
  inline static Image* disc_ = nullptr;
};

TEST_F(CdTextFallback, ADiscTheServiceHasNothingOfIsNamedAndTaggedFromItsCdText) {
  if (!haveTool("metaflac")) GTEST_SKIP() << "flac is not installed";
  for (const Source& source : sources(*disc_)) {
    SCOPED_TRACE(source.name);
    fs::remove_all(dir_ / "lib");
    Outcome o = run(rip_, env(*disc_, source.url));
    ASSERT_EQ(o.exitCode, 0) << o.out;
    EXPECT_EQ(count(o.out, "MusicBrainz: "), 1u) << o.out;
    const std::size_t at = o.out.find(source.line);
    ASSERT_NE(at, std::string::npos) << o.out;
    EXPECT_EQ(o.out.substr(o.out.find("; ", at), 23), "; names from CD-Text.\r\n");

    const fs::path album = dir_ / "lib/The Testers - Generated Album";
    const std::string first = tags(album / "01 - Opening.flac");
    const std::string second = tags(album / "02 - Second Song.flac");
    for (const char* tag : {"TITLE=Opening\n", "ARTIST=The Testers\n", "ALBUM=Generated Album\n",
                            "TRACKNUMBER=1\n"}) {
      EXPECT_NE(first.find(tag), std::string::npos) << tag << " in\n" << first;
    }
    for (const char* tag : {"TITLE=Second Song\n", "ARTIST=A Guest\n", "TRACKNUMBER=2\n"}) {
      EXPECT_NE(second.find(tag), std::string::npos) << tag << " in\n" << second;
    }
    const std::string sheet = readFile(album / "The Testers - Generated Album.cue");
    for (const char* line : {"TITLE \"Generated Album\"\n", "    TITLE \"Second Song\"\n",
                             "FILE \"02 - Second Song.flac\" WAVE\n"}) {
      EXPECT_NE(sheet.find(line), std::string::npos) << line << " in\n" << sheet;
    }
  }
}

TEST_F(CdTextFallback, ADiscWithNeitherGetsTheLineAndTheDefaultNames) {
  for (const Source& source : sources(*second_)) {
    SCOPED_TRACE(source.name);
    fs::remove_all(dir_ / "lib");
    Outcome o = run({"0", "--split", "--name", "--dir=lib"}, env(*second_, source.url));
    ASSERT_EQ(o.exitCode, 0) << o.out;
    EXPECT_EQ(count(o.out, "MusicBrainz: "), 1u) << o.out;
    const std::size_t at = o.out.find(source.line);
    ASSERT_NE(at, std::string::npos) << o.out;
    EXPECT_EQ(o.out.substr(o.out.find("; ", at), 13), "; no names.\r\n");
    const fs::path album = dir_ / "lib/Unknown Artist - Unknown Album";
    const std::pair<int, const char*> files[] = {{1, "01 - Track 01.wav"},
                                                 {2, "02 - Track 02.wav"}};
    for (const auto& [track, name] : files) {
      const std::string wav = readFile(album / name);
      EXPECT_TRUE(wav.size() > kHeaderBytes &&
                  wav.compare(kHeaderBytes, std::string::npos, second_->tracks(track, track)) == 0)
          << name;
    }
  }
}

}  // namespace
}  // namespace pelkor_e2e
