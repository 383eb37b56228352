#include "host/memory_limits.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace pelkor {

std::optional<uint64_t> addressSpaceLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<uint64_t>(limit.rlim_cur);
}

uint64_t addressSpaceInUse() {
  // The first field of statm: the pages mapped, reserved ones too.
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long long pages = 0;
  const bool read = std::fscanf(statm, "%llu", &pages) == 1;
  std::fclose(statm);
  const long pageBytes = sysconf(_SC_PAGESIZE);
  return read && pageBytes > 0 ? pages * static_cast<uint64_t>(pageBytes) : 0;
}

std::optional<uint64_t> addressSpaceLeft() {
  const std::optional<uint64_t> limit = addressSpaceLimit();
  if (!limit) return std::nullopt;
  const uint64_t used = addressSpaceInUse();
  return used < *limit ? *limit - used : 0;
}

void fitThreadsToAddressSpace() {
  pthread_attr_t attributes;
  if (pthread_getattr_default_np(&attributes) == 0) {
    if (pthread_attr_setstacksize(&attributes, kThreadStackBytes) == 0) {
      pthread_setattr_default_np(&attributes);
    }
    pthread_attr_destroy(&attributes);
  }
  // A thread's own arena reserves 64 MiB of address space before it holds a
  // byte: under a limit that is room the files need.
  if (addressSpaceLimit()) mallopt(M_ARENA_MAX, 1);
}

}  // namespace pelkor
