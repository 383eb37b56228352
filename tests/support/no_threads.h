#pragma once
// Runs a piece of a test in a child process where no thread can start, as
// when a limit on the address space leaves no room for a thread's stack:
// every thread started there asks for a stack no machine can map (a stack
// kept from an earlier thread is too small for it), so std::thread throws.

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace pelkor::testing {

// ThreadSanitizer does not start threads in a child of a threaded process.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

// True when `body` returned true in the child; false when it returned
// false or threw, or the child ended otherwise (std::terminate, a crash).
inline bool holdsWithoutThreads(const std::function<bool()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) != 0) _exit(3);
    if (pthread_attr_setstacksize(&attributes, std::size_t{1} << 46) != 0) _exit(3);
    if (pthread_setattr_default_np(&attributes) != 0) _exit(3);
    try {
      _exit(body() ? 0 : 1);
    } catch (...) {
      _exit(4);
    }
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace pelkor::testing
