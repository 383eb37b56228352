#include "host/stop_signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/posix_file_system.h"
#include "support/process_state.h"

namespace pelkor {
namespace {

using testing::processState;

TEST(StopSignals, BrokenPipeDoesNotEndTheProgram) {
  installStopSignals();
  ASSERT_EQ(raise(SIGPIPE), 0);
  EXPECT_FALSE(stopRequested());
}

// Runs `body` in a child and returns its wait status.
template <typename Body>
int inChild(Body body) {
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// Each in a process of its own: a stop once requested stays requested.
TEST(StopSignals, InterruptQuitTerminateAndHangupRequestAStop) {
  for (int signal : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) {
    SCOPED_TRACE(signal);
    const int status = inChild([signal] {
      installStopSignals();
      if (stopRequested()) _exit(2);
      raise(signal);
      _exit(stopRequested() && stopSignal() == signal ? 0 : 3);
    });
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

int restoredPipe[2] = {-1, -1};
void noteRestore() {
  const char mark = 'r';
  if (write(restoredPipe[1], &mark, 1) != 1) _exit(99);
}

// A second stop while the first is still pending ends the program at once,
// after the restore hook, with 128 + the signal.
TEST(StopSignals, SecondStopEndsAtOnceAfterTheRestoreHook) {
  for (int second : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) {
    SCOPED_TRACE(second);
    ASSERT_EQ(pipe(restoredPipe), 0);
    const int status = inChild([second] {
      installStopSignals(noteRestore);
      raise(SIGINT);
      if (!stopRequested()) _exit(2);
      raise(second);
      _exit(3);  // not reached
    });
    close(restoredPipe[1]);
    char mark = 0;
    EXPECT_EQ(read(restoredPipe[0], &mark, 1), 1);
    EXPECT_EQ(mark, 'r');
    close(restoredPipe[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + second);
  }
}

// A call that blocks gives way to the stop (no restart): here a read of a
// pipe that nobody writes, as an open of a FIFO or a hanging drive would.
TEST(StopSignals, StopInterruptsABlockingCall) {
  int ready[2];
  int never[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(never), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    installStopSignals();
    close(ready[0]);
    close(ready[1]);  // the parent sees the end: set up
    char byte;
    const ssize_t n = read(never[0], &byte, 1);
    _exit(n < 0 && errno == EINTR && stopRequested() ? 0 : 1);
  }
  close(ready[1]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 0);
  close(ready[0]);
  for (int i = 0; i < 500 && processState(pid) != 'S'; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(kill(pid, SIGINT), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(never[0]);
  close(never[1]);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the read was not interrupted";
}

// A file size limit must not kill the program: the write fails with EFBIG
// and says so, like a full disk.
TEST(StopSignals, FileSizeLimitFailsTheWriteInsteadOfKilling) {
  char name[] = "/tmp/pelkor-fsize-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string path = name;
  const int status = inChild([path] {
    installStopSignals();
    rlimit limit{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    PosixFileSystem files;
    std::string reason;
    auto out = files.createOrTruncate(path, reason);
    if (!out) _exit(3);
    const std::vector<uint8_t> bytes(10000, 0x5A);
    const std::size_t written = out->write(bytes.data(), bytes.size(), reason);
    _exit(written == 4096 && reason == "File too large" ? 0 : 4);
  });
  unlink(name);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace pelkor
