// The run's closing warnings: each says what the file holds and where.

#include "recorder/run_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_host.h"

namespace pelkor {
namespace {

// The disc's last bytes a drive kept landing early for are silence: before
// the lead-out, or before an Enhanced CD's data track, where its audio ends.
TEST(RunReport, AnEarlyEndSaysWhereTheAudioEnds) {
  struct Row {
    bool audioEndsAtLeadOut;
    const char* where;
  };
  for (const Row& r : std::vector<Row>{{true, "the lead-out"}, {false, "the data track"}}) {
    SCOPED_TRACE(r.where);
    TestHost host;
    StreamDamage damage;
    damage.earlyEndBytes = 16;
    EXPECT_TRUE(reportDamage(host.console, damage, r.audioEndsAtLeadOut));
    EXPECT_EQ(host.console.text, std::string("Warning - the last 16 bytes before ") + r.where +
                                     " were recorded as silence: the drive's last read landed "
                                     "early at every try.\r\n");
  }
  TestHost host;
  EXPECT_FALSE(reportDamage(host.console, StreamDamage{}, false));
  EXPECT_EQ(host.console.text, "");
}

}  // namespace
}  // namespace pelkor
