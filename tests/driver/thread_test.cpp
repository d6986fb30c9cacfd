#include "driver/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

namespace {

// Every body runs, and RunThreads returns only once the last has finished,
// so what the bodies leave behind (a fatal condition among them) is there
// for the caller to see.
TEST(RunThreads, RunsEveryBodyAndWaitsForAll) {
  struct Case {
    const char* name;
    size_t threads;
    size_t wantBodies;
  };
  const Case cases[] = {
      {"none asked for: one", 0, 1},
      {"one", 1, 1},
      {"four", 4, 4},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::atomic<size_t> started{0};
    std::atomic<size_t> finished{0};
    driver::RunThreads(tc.threads, [&] {
      size_t i = started.fetch_add(1);
      // The later bodies take longer: returning early would miss them.
      std::this_thread::sleep_for(std::chrono::milliseconds(5 * i));
      finished.fetch_add(1);
    });
    EXPECT_EQ(started.load(), tc.wantBodies);
    EXPECT_EQ(finished.load(), tc.wantBodies);
  }
}

}  // namespace
