// A stop signal while a lookup waits on a server that never answers: every
// lookup ends at once, the run with 128 + N, and nothing is written but what
// a stop writes. The signal comes once the server has the request.

#include <set>

#include "e2e_fixture.h"
#include "support/http_server.h"
#include "support/musicbrainz_json.h"

namespace pelkor_e2e {
namespace {

using pelkor::testing::CannedAnswer;
using pelkor::testing::discIdAnswer;
using pelkor::testing::fakeMbid;
using pelkor::testing::FakeRelease;
using pelkor::testing::HttpServer;

class StoppedLookups : public EndToEnd {
 protected:
  static void SetUpTestSuite() {
    EndToEnd::SetUpTestSuite();
    disc_ = new Image(makeImage(*root_ / "images/stopped.cue",
                                {{"music", 100}, {"music", 80}, {"noise", 60}}, 41));
  }
  static void TearDownTestSuite() {
    delete disc_;
    disc_ = nullptr;
    EndToEnd::TearDownTestSuite();
  }

  // Every lookup asks the server, none answers unless told.
  std::map<std::string, std::string> env(const HttpServer& server) const {
    return {{"PELKOR_DRIVES", drive(*disc_)},
            {"PELKOR_ACCURATERIP_URL", server.url("/ar")},
            {"PELKOR_CTDB_URL", server.url("/ctdb")},
            {"PELKOR_MUSICBRAINZ_URL", server.origin()},
            {"PELKOR_COVERART_URL", server.url("/caa")}};
  }

  // The disc's MusicBrainz ID as --info tells it.
  std::string discId() {
    Outcome info = run({"--info"}, {{"PELKOR_DRIVES", drive(*disc_)}});
    std::smatch m;
    EXPECT_TRUE(std::regex_search(info.out, m, std::regex("MusicBrainz disc ID: (\\S{28})\r\n")))
        << info.out;
    return m.empty() ? "" : std::string(m[1]);
  }

  // A release of this disc, for a lookup after MusicBrainz's.
  void serveRelease(HttpServer& server) {
    const std::string id = discId();
    FakeRelease release{fakeMbid(1), "Stopped", "The Testers"};
    release.media = {{id, {{"One"}, {"Two"}, {"Three"}}}};
    server.answer("/ws/2/discid/" + id +
                      "?inc=artist-credits+labels+recordings+release-groups+isrcs&fmt=json",
                  CannedAnswer{200, discIdAnswer(id, {release}), false, "application/json"});
  }

  std::set<std::string> filesLeft() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with(".std")) names.insert(name);
    }
    return names;
  }

  inline static Image* disc_ = nullptr;
};

TEST_F(StoppedLookups, AStopSignalEndsEveryLookupAtOnceAndTheRunWith128PlusN) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string stalled;  // the path prefix of the lookup that waits
    bool release;         // MusicBrainz answers, so the cover is asked for
    int signal;
    std::string line;  // what the console says of the stopped lookup
    std::set<std::string> files;
  };
  // After the recording a stop keeps what a key does: the files, the sheet
  // and the log. Before it nothing is recorded, so nothing is written.
  const std::set<std::string> ripped = {"track01.wav", "track02.wav", "track03.wav", "track01.cue",
                                        "track01.log"};
  const std::vector<Case> cases = {
      {"AccurateRip",
       {"1-", "--split", "--cue", "--log", "--verify"},
       "/ar/",
       false,
       SIGINT,
       "AccurateRip: not checked (lookup stopped).\r\n",
       ripped},
      {"CTDB",
       {"1-", "--split", "--cue", "--log", "--verify"},
       "/ctdb/",
       false,
       SIGINT,
       "CTDB: not checked: lookup stopped\r\n",
       ripped},
      {"MusicBrainz",
       {"1-", "--split", "--cue", "--log", "--metadata"},
       "/ws/2/",
       false,
       SIGINT,
       "MusicBrainz: lookup stopped.\r\n",
       {}},
      {"MusicBrainz of --info",
       {"--info", "--metadata"},
       "/ws/2/",
       false,
       SIGTERM,
       "MusicBrainz: lookup stopped.\r\n",
       {}},
      {"cover",
       {"1-", "--split", "--flac", "--cue", "--log", "--cover"},
       "/caa/",
       true,
       SIGINT,
       "Cover art: lookup stopped.\r\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
    // A lookup that is not the one stalled gets "not found".
    HttpServer server;
    server.stall(c.stalled);
    if (c.release) serveRelease(server);
    BackgroundRun rip(dir_, c.args, env(server));
    ASSERT_TRUE(rip.waitUntil([&] {
      for (const std::string& request : server.requests()) {
        if (request.starts_with("GET " + c.stalled)) return true;
      }
      return false;
    })) << rip.console();
    ASSERT_EQ(kill(rip.pid(), c.signal), 0);
    const Outcome o = rip.finish();
    EXPECT_EQ(o.exitCode, 128 + c.signal) << o.out;
    // Ended by the signal, not by the lookup's own time limit.
    EXPECT_NE(o.out.find(c.line), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find(" within "), std::string::npos) << o.out;
    EXPECT_EQ(filesLeft(), c.files) << o.out;
    if (c.files.count("track01.log") != 0) {
      EXPECT_NE(readFile(dir_ / "track01.log").find("exit_code: " + std::to_string(128 + c.signal)),
                std::string::npos);
    }
  }
}

}  // namespace
}  // namespace pelkor_e2e
