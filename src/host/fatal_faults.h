#pragma once
// Fatal run-time faults end the program with "Internal error NNN at
// SSSS:OOOO. Please report to NOLTEK." on standard output and exit code NNN.

#include <cstddef>
#include <cstdint>

#include "host/text_sink.h"

namespace pelkor {

// Fault numbers: the three digits of the message and the exit code.
inline constexpr int kFaultDivisionByZero = 200;
// Not raised: memory that cannot be had throws std::bad_alloc, an error the
// program reports as such (a limit on the address space is no fault).
inline constexpr int kFaultHeapOverflow = 203;
inline constexpr int kFaultFloatOverflow = 205;
inline constexpr int kFaultFloatUnderflow = 206;
inline constexpr int kFaultInvalidFloat = 207;        // any other floating-point fault
inline constexpr int kFaultArithmeticOverflow = 215;  // integer overflow
inline constexpr int kFaultProtection = 216;          // memory access: SIGSEGV, SIGBUS, SIGILL
inline constexpr int kFaultUnhandledException = 217;  // std::terminate
inline constexpr int kFaultAssertion = 227;           // SIGABRT: abort(), a failed assert

// Installs std::set_terminate and handlers for SIGSEGV,
// SIGBUS, SIGFPE, SIGILL and SIGABRT. Each fault first calls `restore` (may be
// null; it must be async-signal-safe), then writes the message and _exits.
void installFatalFaultHandlers(TextSink& console, void (*restore)());

// The fault number for a crash signal and its si_code.
int faultNumberForSignal(int signal, int code);
// Segment (bits 16-31) and offset (bits 0-15) of a code address's offset into
// the program image; 0 when the address lies outside it.
uint32_t imageOffset(uintptr_t address);
// Writes the message for `fault` at `imageOffset` into `out` (at least
// kInternalErrorBytes long) without allocating; returns its length.
inline constexpr std::size_t kInternalErrorBytes = 64;
std::size_t formatInternalError(char* out, int fault, uint32_t imageOffset);

}  // namespace pelkor
