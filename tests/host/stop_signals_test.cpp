#include "host/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace pelkor {
namespace {

TEST(StopSignals, InterruptQuitTerminateAndHangupRequestAStop) {
  installStopSignals();
  for (int signal : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) {
    clearStopRequest();
    EXPECT_FALSE(stopRequested());
    ASSERT_EQ(raise(signal), 0);
    EXPECT_TRUE(stopRequested()) << signal;
  }
  clearStopRequest();
}

TEST(StopSignals, BrokenPipeDoesNotEndTheProgram) {
  installStopSignals();
  ASSERT_EQ(raise(SIGPIPE), 0);
  EXPECT_FALSE(stopRequested());
}

}  // namespace
}  // namespace pelkor
