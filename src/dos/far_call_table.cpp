#include "dos/far_call_table.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace pelkor {

namespace {

[[noreturn]] void badEntry(const char* what, FarAddress entry) {
  std::fprintf(stderr, "FarCallTable: %s %04X:%04X\n", what, entry.segment, entry.offset);
  std::abort();
}

}  // namespace

FarAddress FarCallTable::add(Routine routine) {
  FarAddress entry{nextOffset_, kCodeSegment};
  while (contains(entry)) entry.offset = static_cast<uint16_t>(entry.offset + 0x10);
  if (entry.offset < nextOffset_) badEntry("code segment full at", entry);
  nextOffset_ = static_cast<uint16_t>(entry.offset + 0x10);
  routines_.emplace(key(entry), std::move(routine));
  return entry;
}

void FarCallTable::addAt(FarAddress entry, Routine routine) {
  if (entry.isNull() || !routines_.emplace(key(entry), std::move(routine)).second) {
    badEntry("entry point taken or null:", entry);
  }
}

void FarCallTable::remove(FarAddress entry) { routines_.erase(key(entry)); }

bool FarCallTable::contains(FarAddress entry) const { return routines_.count(key(entry)) != 0; }

void FarCallTable::farCall(FarAddress entry, FarAddress esbx) {
  auto it = routines_.find(key(entry));
  if (it == routines_.end()) badEntry("far call of an address without code:", entry);
  // A copy: the routine may add or remove entries while it runs.
  Routine routine = it->second;
  routine(esbx);
}

}  // namespace pelkor
