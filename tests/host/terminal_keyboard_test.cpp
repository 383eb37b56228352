#include "host/terminal_keyboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace pelkor {
namespace {

class PipeKeyboard : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pipe(fds_), 0); }
  void TearDown() override {
    if (fds_[0] >= 0) close(fds_[0]);
    closeWriter();
  }
  void put(const std::string& bytes) {
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void closeWriter() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }
  int fds_[2] = {-1, -1};
};

// An empty pipe whose writer is still there: a blocking test would hang here.
TEST_F(PipeKeyboard, EmptyPipeHasNoKeyAndDoesNotWait) {
  TerminalKeyboard keyboard(fds_[0]);
  EXPECT_FALSE(keyboard.isTerminal());
  EXPECT_FALSE(keyboard.keyWaiting());
  EXPECT_EQ(keyboard.readKey(), 0);
}

TEST_F(PipeKeyboard, EveryByteIsAKeyAndWaitingRemovesNothing) {
  TerminalKeyboard keyboard(fds_[0]);
  put("q\x1b[A");
  EXPECT_TRUE(keyboard.keyWaiting());
  EXPECT_TRUE(keyboard.keyWaiting());  // still there
  EXPECT_EQ(keyboard.readKey(), 'q');
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(keyboard.keyWaiting()) << i;
    keyboard.readKey();
  }
  EXPECT_FALSE(keyboard.keyWaiting());
}

TEST_F(PipeKeyboard, EndOfInputIsNoKey) {
  TerminalKeyboard keyboard(fds_[0]);
  put("x");
  closeWriter();
  EXPECT_TRUE(keyboard.keyWaiting());
  keyboard.readKey();
  EXPECT_FALSE(keyboard.keyWaiting());
  EXPECT_FALSE(keyboard.keyWaiting());
}

TEST(FileKeyboard, EmptyFileIsNoKey) {
  const int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  {
    TerminalKeyboard keyboard(fd);
    EXPECT_FALSE(keyboard.keyWaiting());
  }
  close(fd);
}

// A pseudo-terminal: the keyboard works on its slave side, the test types on
// the master side.
class PtyKeyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) GTEST_SKIP() << "no pseudo-terminals";
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    ASSERT_TRUE(before_.c_lflag & ICANON);
  }
  void TearDown() override {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  void type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Wait until the line discipline hands the bytes over.
    pollfd p{slave_, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
  }
  tcflag_t lflag() const {
    termios now{};
    tcgetattr(slave_, &now);
    return now.c_lflag;
  }
  int master_ = -1;
  int slave_ = -1;
  termios before_{};
};

TEST_F(PtyKeyboard, ModeIsRawWhileAliveAndRestoredAfter) {
  {
    TerminalKeyboard keyboard(slave_);
    EXPECT_TRUE(keyboard.isTerminal());
    EXPECT_EQ(lflag() & (ICANON | ECHO), 0u);
  }
  EXPECT_EQ(lflag(), before_.c_lflag);
}

TEST_F(PtyKeyboard, RestoreIsIdempotentAndReachableWithoutTheObject) {
  TerminalKeyboard keyboard(slave_);
  TerminalKeyboard::restoreActiveTerminal();
  EXPECT_EQ(lflag(), before_.c_lflag);
  keyboard.restoreTerminal();
  keyboard.restoreTerminal();
  EXPECT_EQ(lflag(), before_.c_lflag);
}

TEST_F(PtyKeyboard, ExitWithTheKeyboardStillAliveRestoresTheMode) {
  const pid_t pid = fork();
  if (pid == 0) {
    static TerminalKeyboard* keyboard = new TerminalKeyboard(slave_);  // never destroyed
    termios raw{};
    tcgetattr(slave_, &raw);
    std::exit(keyboard->isTerminal() && !(raw.c_lflag & ICANON) ? 0 : 3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the child never switched the mode";
  EXPECT_EQ(lflag(), before_.c_lflag);
}

// Ctrl-Z hands the shell its terminal mode; fg brings the single keys back.
TEST_F(PtyKeyboard, StoppedJobGivesTheModeBackAndContinuedTakesItAgain) {
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);  // a group of its own, so that a stop is not discarded
    static TerminalKeyboard* keyboard = new TerminalKeyboard(slave_);
    raise(SIGTSTP);
    termios now{};
    tcgetattr(slave_, &now);
    std::exit(keyboard->isTerminal() && !(now.c_lflag & (ICANON | ECHO)) ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status)) << "the child did not stop";
  EXPECT_EQ(lflag(), before_.c_lflag) << "the mode stayed raw while stopped";
  kill(pid, SIGCONT);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "no single-key mode after continuing";
}

TEST_F(PtyKeyboard, NoKeyWithoutTyping) {
  TerminalKeyboard keyboard(slave_);
  EXPECT_FALSE(keyboard.keyWaiting());
}

struct KeysCase {
  const char* name;
  const char* typed;
  int keys;
};

class PtyKeys : public PtyKeyboard, public ::testing::WithParamInterface<KeysCase> {};

TEST_P(PtyKeys, EachKeyCountsOnce) {
  const KeysCase& c = GetParam();
  TerminalKeyboard keyboard(slave_);
  type(c.typed);
  int keys = 0;
  while (keyboard.keyWaiting() && keys < 100) {
    keyboard.readKey();
    ++keys;
  }
  EXPECT_EQ(keys, c.keys) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Typed, PtyKeys,
                         ::testing::Values(KeysCase{"letter", "x", 1},  // no Enter needed
                                           KeysCase{"cursor up", "\x1b[A", 1},
                                           KeysCase{"F1", "\x1bOP", 1},
                                           KeysCase{"F5", "\x1b[15~", 1},
                                           KeysCase{"Alt-x", "\x1bx", 1},
                                           KeysCase{"umlaut", "\xc3\xa4", 1},
                                           KeysCase{"two cursor keys", "\x1b[A\x1b[B", 2},
                                           KeysCase{"letter then Enter", "a\r", 2}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace pelkor
