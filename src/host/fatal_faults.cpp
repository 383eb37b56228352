#include "host/fatal_faults.h"

#include <link.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

// What each fault number means here, and what raises it:
//   200 division by zero          SIGFPE FPE_INTDIV, FPE_FLTDIV
//   203 out of memory             not raised: operator new throws std::bad_alloc,
//                                 which the program reports as an error
//   205 floating-point overflow   SIGFPE FPE_FLTOVF
//   206 floating-point underflow  SIGFPE FPE_FLTUND
//   207 invalid floating point    any other SIGFPE (FPE_FLTINV, FPE_FLTRES, ...)
//   215 integer overflow          SIGFPE FPE_INTOVF
//   216 memory access fault       SIGSEGV, SIGBUS, SIGILL
//   217 unhandled exception       std::terminate
//   227 abort                     SIGABRT (abort(), a failed assert)
//
// The code address is shown as segment:offset counted from the start of the
// program image: the faulting instruction's address (the program counter of
// the signal context; the return address of the handler for terminate) less
// the load address of the program's first loadable segment gives a 32-bit
// image offset; its bits 16-31 are the segment and bits 0-15 the offset,
// each printed as four upper-case hex digits. An address outside the
// program image (a shared library, or no address at all) is 0000:0000.

namespace pelkor {

namespace {

TextSink* faultConsole = nullptr;
void (*faultRestore)() = nullptr;
uintptr_t imageStart = 0;
uintptr_t imageEnd = 0;
volatile sig_atomic_t faulting = 0;

alignas(16) unsigned char alternateStack[64 * 1024];

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

int findProgramImage(dl_phdr_info* info, std::size_t, void*) {
  // The first object listed is the program itself.
  uintptr_t low = UINTPTR_MAX;
  uintptr_t high = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (start < low) low = start;
    if (start + ph.p_memsz > high) high = start + ph.p_memsz;
  }
  if (low < high) {
    imageStart = low;
    imageEnd = high;
  }
  return 1;  // stop after the first
}

uintptr_t programCounter(void* context) {
  if (context == nullptr) return 0;
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return 0;
#endif
}

void writeAll(const char* text, std::size_t bytes) {
  while (bytes > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, text, bytes);
    if (n < 0 && errno == EINTR) continue;  // a stop signal does not restart it
    if (n <= 0) return;
    text += n;
    bytes -= static_cast<std::size_t>(n);
  }
}

// Everything here is async-signal-safe: the restore hook, write and _exit.
[[noreturn]] void endWithFault(int fault, uintptr_t address, bool viaConsole) {
  if (faulting) _exit(fault);  // a fault while reporting one
  faulting = 1;
  if (faultRestore != nullptr) faultRestore();
  char message[kInternalErrorBytes];
  const std::size_t bytes = formatInternalError(message, fault, imageOffset(address));
  if (viaConsole && faultConsole != nullptr) {
    faultConsole->write(std::string_view(message, bytes));
  } else {
    writeAll(message, bytes);
  }
  _exit(fault);
}

void onCrashSignal(int signal, siginfo_t* info, void* context) {
  endWithFault(faultNumberForSignal(signal, info != nullptr ? info->si_code : 0),
               programCounter(context), false);
}

[[noreturn]] void onTerminate() {
  endWithFault(kFaultUnhandledException, reinterpret_cast<uintptr_t>(__builtin_return_address(0)),
               true);
}

}  // namespace

int faultNumberForSignal(int signal, int code) {
  if (signal == SIGFPE) {
    switch (code) {
      case FPE_INTDIV:
      case FPE_FLTDIV: return kFaultDivisionByZero;
      case FPE_INTOVF: return kFaultArithmeticOverflow;
      case FPE_FLTOVF: return kFaultFloatOverflow;
      case FPE_FLTUND: return kFaultFloatUnderflow;
      default: return kFaultInvalidFloat;
    }
  }
  if (signal == SIGABRT) return kFaultAssertion;
  return kFaultProtection;
}

uint32_t imageOffset(uintptr_t address) {
  if (address < imageStart || address >= imageEnd) return 0;
  return static_cast<uint32_t>(address - imageStart);
}

std::size_t formatInternalError(char* out, int fault, uint32_t offset) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t n = 0;
  auto put = [&](const char* text) {
    while (*text != '\0') out[n++] = *text++;
  };
  auto putHex16 = [&](uint32_t value) {
    for (int shift = 12; shift >= 0; shift -= 4) out[n++] = kHex[(value >> shift) & 0xF];
  };
  const auto number = static_cast<unsigned>(fault < 0 ? 0 : fault % 1000);
  put("Internal error ");
  out[n++] = static_cast<char>('0' + number / 100);
  out[n++] = static_cast<char>('0' + number / 10 % 10);
  out[n++] = static_cast<char>('0' + number % 10);
  put(" at ");
  putHex16(offset >> 16);
  out[n++] = ':';
  putHex16(offset & 0xFFFF);
  put(". Please report to NOLTEK.\r\n");
  return n;
}

void installFatalFaultHandlers(TextSink& console, void (*restore)()) {
  faultConsole = &console;
  faultRestore = restore;
  faulting = 0;
  dl_iterate_phdr(findProgramImage, nullptr);

  std::set_terminate(onTerminate);

  // A stack overflow leaves no stack to report it on.
  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  sigaltstack(&stack, nullptr);

  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = onCrashSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : kCrashSignals) sigaction(signal, &action, nullptr);
}

}  // namespace pelkor
