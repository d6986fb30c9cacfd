#include "driver/exit.h"

#include <unistd.h>

#include <atomic>

namespace driver {
namespace {

// Read by whichever worker meets a fatal condition.
std::atomic<ExitHook> exitHook{nullptr};

}  // namespace

void exitProcess(int status) {
  if (ExitHook hook = exitHook.load(std::memory_order_acquire)) hook(status);
  ::_exit(status);
}

void setExitHook(ExitHook hook) { exitHook.store(hook, std::memory_order_release); }

}  // namespace driver
