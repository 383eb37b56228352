#pragma once
// What the process may take of the machine: the address space a limit
// (ulimit -v, RLIMIT_AS) leaves it, and threads started within it.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace pelkor {

// The stack each thread gets once fitThreadsToAddressSpace ran: the
// program's threads keep small frames, and a stack is reserved whole.
inline constexpr std::size_t kThreadStackBytes = std::size_t{2} << 20;

// The soft RLIMIT_AS in bytes; nullopt when there is none.
std::optional<uint64_t> addressSpaceLimit();
// The address space the process maps now (VmSize); 0 when it cannot be read.
uint64_t addressSpaceInUse();
// What the limit leaves beyond what the process maps now; nullopt without one.
std::optional<uint64_t> addressSpaceLeft();

// Every thread started from now on gets kThreadStackBytes of stack rather
// than the 8 MiB default, and, under a limit, the threads share the
// allocator's arenas instead of reserving 64 MiB of address space each.
void fitThreadsToAddressSpace();

}  // namespace pelkor
