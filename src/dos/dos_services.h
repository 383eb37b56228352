#pragma once
// The modelled machine's services: far memory and its heap, the CD-ROM
// extensions, far calls into a driver, and the disk cache.

#include "dos/dos_heap.h"
#include "dos/far_memory.h"
#include "dos/mscdex.h"
#include "dos/smartdrv.h"

namespace pelkor {

struct DosServices {
  FarMemory& memory;
  DosHeap& heap;
  Mscdex& mscdex;
  FarCalls& farCalls;
  DiskCacheService& diskCache;
};

}  // namespace pelkor
