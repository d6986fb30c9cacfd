#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <stdexcept>

#include "driver/exit.h"
#include "driver/thread.h"

namespace {

struct Thrown : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST(RunThreads, CarriesAnExceptionToTheCaller) {
  struct Case {
    const char* name;
    size_t threads;
    size_t throwing;  // how many of the bodies throw
  };
  const Case cases[] = {
      {"nothing thrown", 3, 0},
      {"the only thread throws", 1, 1},
      {"one of four throws", 4, 1},
      {"every thread throws", 4, 4},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::atomic<size_t> started{0};
    std::atomic<size_t> finished{0};
    auto run = [&] {
      driver::RunThreads(tc.threads, [&] {
        size_t i = started.fetch_add(1);
        if (i < tc.throwing) throw Thrown("body " + std::to_string(i));
        finished.fetch_add(1);
      });
    };
    if (tc.throwing > 0) {
      EXPECT_THROW(run(), Thrown);
    } else {
      EXPECT_NO_THROW(run());
    }
    // The rethrow waits for every thread: the others ran to their end.
    EXPECT_EQ(started.load(), tc.threads);
    EXPECT_EQ(finished.load(), tc.threads - tc.throwing);
  }
}

struct Exited {
  int status;
};

TEST(ExitProcess, RunsTheHookFirst) {
  driver::setExitHook([](int status) { throw Exited{status}; });
  try {
    driver::exitProcess(7);
    ADD_FAILURE() << "exitProcess returned";
  } catch (const Exited& e) {
    EXPECT_EQ(e.status, 7);
  }
  driver::setExitHook(nullptr);
}

}  // namespace
