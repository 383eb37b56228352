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

// What is left in a pipe: the keyboard must not have taken any of it.
std::string drain(int fd) {
  std::string bytes;
  char buffer[256];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// Standard input that is a pipe or a file, and no controlling terminal: no
// keyboard at all, and standard input is never read.
TEST_F(PipeKeyboard, PipeIsNoKeyboardAndItsBytesStayUnread) {
  TerminalKeyboard keyboard(fds_[0], nullptr);
  EXPECT_FALSE(keyboard.isTerminal());
  EXPECT_EQ(keyboard.fd(), -1);
  EXPECT_FALSE(keyboard.keyWaiting());  // an empty pipe: and no wait either
  put("q\x1b[A");
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(keyboard.keyWaiting()) << i;
    EXPECT_EQ(keyboard.readKey(), 0) << "readKey never waits and takes nothing";
  }
  EXPECT_EQ(drain(fds_[0]), "q\x1b[A");
}

TEST_F(PipeKeyboard, EndOfInputIsNoKey) {
  TerminalKeyboard keyboard(fds_[0], nullptr);
  closeWriter();
  EXPECT_FALSE(keyboard.keyWaiting());
  EXPECT_EQ(keyboard.readKey(), 0);
}

TEST(FileKeyboard, FileIsNoKeyboardAndItsOffsetStays) {
  char name[] = "/tmp/pelkor-keys-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  unlink(name);
  ASSERT_EQ(write(fd, "qqqq", 4), 4);
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  {
    TerminalKeyboard keyboard(fd, nullptr);
    EXPECT_FALSE(keyboard.keyWaiting());
    EXPECT_EQ(keyboard.readKey(), 0);
  }
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0) << "the file was read";
  close(fd);
}

// A path that is no terminal is no second choice either.
TEST_F(PipeKeyboard, ControllingTerminalThatIsNoTerminalIsNoKeyboard) {
  TerminalKeyboard keyboard(fds_[0], "/dev/null");
  EXPECT_FALSE(keyboard.isTerminal());
  TerminalKeyboard missing(fds_[0], "/nonexistent/tty");
  EXPECT_FALSE(missing.isTerminal());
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

// Standard input a pipe: the keys come from the controlling terminal, and
// the pipe keeps its bytes.
TEST_F(PtyKeyboard, PipeOnStandardInputTakesKeysFromTheControllingTerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "piped", 5), 5);
  {
    TerminalKeyboard keyboard(fds[0], ptsname(master_));
    ASSERT_TRUE(keyboard.isTerminal());
    EXPECT_NE(keyboard.fd(), fds[0]);
    EXPECT_EQ(lflag() & (ICANON | ECHO), 0u) << "the terminal is in single-key mode";
    EXPECT_FALSE(keyboard.keyWaiting());
    type("x");
    EXPECT_TRUE(keyboard.keyWaiting());
    EXPECT_EQ(keyboard.readKey(), 'x');
    EXPECT_FALSE(keyboard.keyWaiting());
  }
  EXPECT_EQ(lflag(), before_.c_lflag) << "the mode is restored";
  EXPECT_EQ(drain(fds[0]), "piped");
  close(fds[0]);
  close(fds[1]);
}

// The default second choice is the process's own controlling terminal: a
// child in a session of its own takes the pty as that, with a pipe on its
// standard input.
TEST_F(PtyKeyboard, DevTtyIsTheControllingTerminalAndWithoutOneThereIsNoKeyboard) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "p", 1), 1);
  const std::string slaveName = ptsname(master_);
  const pid_t pid = fork();
  if (pid == 0) {
    if (setsid() < 0) _exit(10);
    {
      TerminalKeyboard none(fds[0]);  // no controlling terminal yet
      if (none.isTerminal() || none.keyWaiting()) _exit(11);
    }
    const int tty = open(slaveName.c_str(), O_RDWR);  // becomes the controlling terminal
    if (tty < 0) _exit(12);
    TerminalKeyboard keyboard(fds[0]);
    if (!keyboard.isTerminal()) _exit(13);
    // The parent types once it sees the single-key mode.
    for (int i = 0; i < 500 && !keyboard.keyWaiting(); ++i) usleep(10000);
    if (keyboard.readKey() != 'k') _exit(16);
    char byte = 0;
    if (read(fds[0], &byte, 1) != 1 || byte != 'p') _exit(17);
    _exit(0);
  }
  // Wait for the child's single-key mode before typing: in line mode the key
  // would wait for an Enter.
  for (int i = 0; i < 500 && (lflag() & ICANON) != 0; ++i) usleep(10000);
  ASSERT_EQ(write(master_, "k", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(fds[0]);
  close(fds[1]);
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
