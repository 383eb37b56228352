#pragma once
// A libcdio handle owned as a unique_ptr: cdio_destroy when it goes.

#include <cdio/cdio.h>

#include <memory>

namespace pelkor {

struct CdioCloser {
  void operator()(CdIo_t* p) const { cdio_destroy(p); }
};
using CdioHandle = std::unique_ptr<CdIo_t, CdioCloser>;

}  // namespace pelkor
