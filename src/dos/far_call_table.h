#pragma once
// Far code addresses for routines written in C++: the emulated MSCDEX and
// device driver hand out entry points here, and a far call of one runs it.

#include <cstdint>
#include <functional>
#include <map>

#include "dos/far_memory.h"
#include "dos/mscdex.h"

namespace pelkor {

class FarCallTable : public FarCalls {
 public:
  using Routine = std::function<void(FarAddress esbx)>;

  // A fresh entry point in the table's own code segment.
  FarAddress add(Routine routine);
  // An entry point at a given address, such as a routine inside a device
  // header's segment. The address must not be taken yet.
  void addAt(FarAddress entry, Routine routine);
  // Forgets an entry point; its owner goes away.
  void remove(FarAddress entry);

  bool contains(FarAddress entry) const;
  std::size_t size() const { return routines_.size(); }

  // Calling an address that holds no routine is a programming error: it aborts
  // with a message naming the address.
  void farCall(FarAddress entry, FarAddress esbx) override;

  // Segment of the addresses add() hands out. Code and data never mix here,
  // so it may name a mapped data segment as well.
  static constexpr uint16_t kCodeSegment = 0xF000;

 private:
  static uint32_t key(FarAddress a) { return (uint32_t{a.segment} << 16) | a.offset; }
  std::map<uint32_t, Routine> routines_;
  uint16_t nextOffset_ = 0x0100;
};

}  // namespace pelkor
