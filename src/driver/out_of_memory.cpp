// Running out of memory ends the run like any other fatal condition: one
// error record and exit status 1, never an abort from an uncaught
// std::bad_alloc.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "driver/driver.h"
#include "driver/exit.h"
#include "support/log.h"

namespace driver {

const support::Error ErrOutOfMemory = support::Sentinel("cannot allocate memory");

namespace {

std::atomic<bool> exhausted{false};
// Freed when memory runs out, so that the record can still be built.
void* reserve = nullptr;

void onOutOfMemory() {
  // The first thread to run out reports; any other waits for the exit.
  if (exhausted.exchange(true)) {
    for (;;) ::pause();
  }
  std::free(reserve);
  reserve = nullptr;
  (void)logging::Error("out of memory", ErrOutOfMemory);
  exitProcess(1);
}

}  // namespace

void installOutOfMemoryHandler() {
  // Main may run more than once in a process (the whole-run fuzz target);
  // one reserve serves them all.
  if (!reserve) reserve = std::malloc(std::size_t{1} << 20);
  std::set_new_handler(onOutOfMemory);
}

}  // namespace driver
