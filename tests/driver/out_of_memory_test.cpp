// Running out of memory for real: a forked child installs the handler with
// a logger on a pipe, lowers its address-space limit to a little above what
// it already uses and allocates until nothing is left. The child must end
// with status 1 having written exactly one record, the one the logger would
// write for "out of memory".
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "support/log.h"
#include "testing/testing.h"

namespace {

struct Outcome {
  int status = -1;  // exit status, or 128+signal when killed
  std::string log;
};

// Runs body in a child process whose logger writes records at level into a
// pipe, with the handler installed. A child that does not end within
// seconds is killed by its alarm.
Outcome inChild(const char* level, const std::function<void()>& body) {
  Outcome out;
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return out;
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return out;
  }
  if (pid == 0) {
    ::close(fds[0]);
    ::alarm(10);
    logging::SetLogger(logging::NewKitLoggerFd("oom-test", level, fds[1]));
    driver::installOutOfMemoryHandler();
    body();
    ::_exit(0);  // memory did not run out
  }
  ::close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.log.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return out;
}

// The address space the process has mapped now.
rlim_t mappedBytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (f) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

// Leaves the process 16 MiB of address space beyond what it has mapped.
void limitAddressSpace() {
  struct rlimit lim;
  ::getrlimit(RLIMIT_AS, &lim);
  lim.rlim_cur = mappedBytes() + (rlim_t{16} << 20);
  ::setrlimit(RLIMIT_AS, &lim);
}

constexpr size_t kLarge = size_t{1} << 20;
constexpr size_t kSmall = 200;

// Allocates blocks of the given size until the handler ends the process:
// large blocks are mapped one by one, small ones come from the heap.
void exhaust(size_t block) {
  static std::atomic<char*> last;
  for (;;) {
    char* p = new char[block];
    p[0] = 1;
    last.store(p);
  }
}

// Threads that have allocated once (so that each has its heap) and wait
// until the limit is lowered, then exhaust memory together; the calling
// thread waits for them without allocating.
void onThreads(size_t n, size_t block) {
  std::atomic<bool> go{false};
  std::atomic<size_t> ready{0};
  std::vector<std::thread> threads;
  for (size_t i = 0; i < n; ++i) {
    threads.emplace_back([&] {
      delete[] new char[64];
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      exhaust(block);
    });
  }
  while (ready.load() < n) std::this_thread::yield();
  limitAddressSpace();
  go.store(true);
  for (auto& t : threads) t.join();
}

// Memory runs out with nothing left to give back: the heap is drained with
// malloc (which does not call the handler) down to its smallest blocks, and
// when the handler is called the limit drops below what is mapped, so that
// no memory freed on the way can be taken again. A handler that allocates
// on its way finds nothing.
std::new_handler driverHandler = nullptr;

void noRoomBack() {
  struct rlimit lim;
  ::getrlimit(RLIMIT_AS, &lim);
  lim.rlim_cur = 1 << 20;
  ::setrlimit(RLIMIT_AS, &lim);
  driverHandler();
}

void withNothingLeft() {
  static std::atomic<void*> last;
  limitAddressSpace();
  for (size_t size = size_t{1} << 20; size >= 16; size /= 2) {
    while (void* p = std::malloc(size)) last.store(p);
  }
  driverHandler = std::set_new_handler(noRoomBack);
  exhaust(16);
}

void onMainThread(size_t block) {
  limitAddressSpace();
  exhaust(block);
}

constexpr const char* kRecord =
    "{\"error\":\"cannot allocate memory\",\"id\":\"oom-test\",\"level\":\"error\","
    "\"msg\":\"out of memory\"}\n";

TEST(OutOfMemory, OneRecordAndStatusOne) {
  if (testing_support::kSanitized) {
    GTEST_SKIP() << "the sanitizer's allocator reports a failed allocation itself";
  }
  struct Case {
    const char* name;
    std::function<void()> body;
    const char* level;
    std::string want;
  } cases[] = {
      {"main thread, large blocks", [] { onMainThread(kLarge); }, "error", kRecord},
      {"main thread, small blocks", [] { onMainThread(kSmall); }, "error", kRecord},
      {"a worker thread", [] { onThreads(1, kLarge); }, "info", kRecord},
      {"eight threads at once", [] { onThreads(8, kLarge); }, "error", kRecord},
      {"nothing left to give back", withNothingLeft, "error", kRecord},
      {"no error records admitted", [] { onMainThread(kSmall); }, "none", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Outcome out = inChild(tc.level, tc.body);
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.log, tc.want);
  }
}

}  // namespace
