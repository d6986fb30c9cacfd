#include "driver/thread.h"

#include "driver/driver.h"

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

// Pages get one thread per MiB begun, between one and one per processor,
// unless a number is asked for; a pool never grows past its bound.
TEST(PageThreads, Table) {
  constexpr uint64_t MiB = uint64_t{1} << 20;
  struct Case {
    uint64_t pageBytes, asked;
    unsigned processors;
    size_t want;
  } cases[] = {
      {0, 0, 8, 1},           {300 << 10, 0, 8, 1},   {MiB, 0, 8, 1},
      {MiB + 1, 0, 8, 2},     {7 * MiB / 4, 0, 2, 2}, {60 * MiB, 0, 2, 2},
      {60 * MiB, 0, 0, 1},    {60 * MiB, 0, 1000, 60}, {uint64_t{1} << 40, 0, 1000, 256},
      {300 << 10, 2, 1, 2},   {60 * MiB, 1, 8, 1},    {0, 1000, 8, 256},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(testing::Message() << tc.pageBytes << " bytes, " << tc.asked << " asked, "
                                    << tc.processors << " processors");
    EXPECT_EQ(driver::PageThreads(tc.pageBytes, tc.asked, tc.processors), tc.want);
  }
}

}  // namespace
