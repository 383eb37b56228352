#include "host/fatal_faults.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <regex>
#include <stdexcept>
#include <string>

#include "host/terminal_keyboard.h"
#include "support/fake_host.h"

#if defined(__SANITIZE_ADDRESS__)
#define PELKOR_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELKOR_ASAN 1
#endif
#endif

namespace pelkor {
namespace {

struct FormatCase {
  int fault;
  uint32_t offset;
  const char* text;
};

class InternalErrorText : public ::testing::TestWithParam<FormatCase> {};

TEST_P(InternalErrorText, ThreeDigitsAndSegmentOffset) {
  const FormatCase& c = GetParam();
  char out[kInternalErrorBytes];
  const std::size_t n = formatInternalError(out, c.fault, c.offset);
  EXPECT_EQ(std::string(out, n), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, InternalErrorText,
    ::testing::Values(FormatCase{2, 0,
                                 "Internal error 002 at 0000:0000. Please report to NOLTEK.\r\n"},
                      FormatCase{216, 0x0012ABCD,
                                 "Internal error 216 at 0012:ABCD. Please report to NOLTEK.\r\n"},
                      FormatCase{203, 0xFFFFFFFF,
                                 "Internal error 203 at FFFF:FFFF. Please report to NOLTEK.\r\n"},
                      FormatCase{20, 0x00010000,
                                 "Internal error 020 at 0001:0000. Please report to NOLTEK.\r\n"}));

TEST(FaultNumbers, FromSignalAndCode) {
  struct {
    int signal, code, fault;
  } cases[] = {
      {SIGSEGV, SEGV_MAPERR, 216}, {SIGBUS, BUS_ADRALN, 216}, {SIGILL, ILL_ILLOPC, 216},
      {SIGFPE, FPE_INTDIV, 200},   {SIGFPE, FPE_FLTDIV, 200}, {SIGFPE, FPE_INTOVF, 215},
      {SIGFPE, FPE_FLTOVF, 205},   {SIGFPE, FPE_FLTUND, 206}, {SIGFPE, FPE_FLTINV, 207},
      {SIGFPE, SI_USER, 207},      {SIGABRT, SI_TKILL, 227},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(faultNumberForSignal(c.signal, c.code), c.fault) << c.signal << "/" << c.code;
  }
}

TEST(ImageOffset, OutsideTheProgramIsZero) {
  StringSink sink;
  installFatalFaultHandlers(sink, nullptr);
  // Code of this test program lies inside the image.
  const auto here = reinterpret_cast<uintptr_t>(&faultNumberForSignal);
  EXPECT_NE(imageOffset(here), 0u);
  EXPECT_EQ(imageOffset(0), 0u);
  EXPECT_EQ(imageOffset(UINTPTR_MAX), 0u);
}

struct ChildResult {
  std::string out;
  int exitCode = -1;
  int signal = 0;
};

void markRestored() {
  static const char kMark[] = "<restored>";
  (void)!write(STDOUT_FILENO, kMark, sizeof kMark - 1);
}

// Runs `fault` in a child with the handlers installed; stdout comes back.
ChildResult runChild(const std::function<void()>& fault) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    static FdSink console(STDOUT_FILENO);
    installFatalFaultHandlers(console, markRestored);
    fault();
    _exit(99);  // the fault did not end the program
  }
  close(fds[1]);
  ChildResult r;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
    r.out.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

const std::regex kMessage(
    "<restored>Internal error ([0-9]{3}) at ([0-9A-F]{4}):([0-9A-F]{4})\\. Please report to "
    "NOLTEK\\.\r\n");

void expectFault(const ChildResult& r, int fault, bool addressKnown) {
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.out, m, kMessage))
      << "stdout: " << r.out << " signal " << r.signal;
  EXPECT_EQ(std::stoi(m[1]), fault);
  EXPECT_EQ(r.exitCode, fault);
  if (addressKnown) {
    EXPECT_NE(m[2].str() + m[3].str(), "00000000");
  }
}

[[gnu::noinline]] __attribute__((no_sanitize("undefined"))) void touchNull() {
  volatile int* volatile p = nullptr;
  *p = 1;
}

[[maybe_unused]] char* volatile keptAllocation = nullptr;  // so the allocation cannot be left out

[[gnu::noinline]] void throwUncaught() { throw std::runtime_error("nobody catches this"); }

// The test framework catches what escapes a test; a noexcept frame does not.
void escapeUncaught() noexcept { throwUncaught(); }

#if defined(__x86_64__) || defined(__i386__)
[[gnu::noinline]] __attribute__((no_sanitize("undefined"))) int divide(int a, int b) {
  asm volatile("" : "+r"(a), "+r"(b));  // hide both from the optimizer
  return a / b;
}
#endif

TEST(FatalFaults, ProtectionFaultShowsWhereItHappened) {
  expectFault(runChild(touchNull), 216, true);
}

TEST(FatalFaults, UnhandledException) { expectFault(runChild(escapeUncaught), 217, false); }

TEST(FatalFaults, AbortIsAnAssertionFault) {
  expectFault(runChild([] { abort(); }), 227, false);
}

// Memory that cannot be had (a limit on the address space) is an error the
// program reports where it happens, never an internal error: operator new
// throws, with no handler installed to end the program.
TEST(FatalFaults, OutOfMemoryForReal) {
#ifdef PELKOR_ASAN
  GTEST_SKIP() << "the address sanitizer's allocator reports exhaustion itself";
#else
  const ChildResult r = runChild([] {
    if (std::get_new_handler() != nullptr) _exit(3);
    try {
      volatile std::size_t huge = std::size_t{1} << 46;
      keptAllocation = new char[huge];
    } catch (const std::bad_alloc&) {
      _exit(0);
    }
    _exit(2);
  });
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exitCode, 0);
#endif
}

TEST(FatalFaults, IntegerDivisionByZero) {
#if defined(__x86_64__) || defined(__i386__)
  expectFault(runChild([] {
                volatile int zero = 0;
                volatile int r = divide(1, zero);
                (void)r;
              }),
              200, true);
#else
  GTEST_SKIP() << "integer division by zero does not trap here";
#endif
}

// A crash while the keyboard holds a terminal in its raw mode gives the
// terminal back before the message.
TEST(FatalFaults, TerminalModeIsRestoredOnACrash) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminals";
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);

  const pid_t pid = fork();
  if (pid == 0) {
    static FdSink console(STDOUT_FILENO);
    static TerminalKeyboard keyboard(slave);
    if ((keyboard.isTerminal() ? 1 : 0) == 0) _exit(98);
    installFatalFaultHandlers(console, TerminalKeyboard::restoreActiveTerminal);
    termios raw{};
    tcgetattr(slave, &raw);
    if (raw.c_lflag & ICANON) _exit(97);  // never switched: nothing to prove
    touchNull();
    _exit(99);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 216);
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  close(slave);
  close(master);
}

}  // namespace
}  // namespace pelkor
