// How the C library's allocator grows and shrinks its heaps.
#include <cstdlib>  // defines __GLIBC__ where the C library is glibc
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "driver/driver.h"

namespace driver {

void tuneHeap() {
#if defined(__GLIBC__)
  // By default a worker thread's heap grows by the few pages each new
  // allocation needs, one mprotect call each, and gives back all but
  // 128 KiB of its free top at once, to fault the same pages in again
  // moments later. Output trees and file buffers come and go in megabytes;
  // with 2 MiB of slack each way, a run of a document of many small files
  // takes about a fifth fewer page faults, for up to 2 MiB more resident
  // memory.
  mallopt(M_TOP_PAD, 2 << 20);
#endif
}

}  // namespace driver
