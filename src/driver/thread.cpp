#include "driver/thread.h"

#include <pthread.h>
#if defined(__linux__)
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>
#endif

#include <vector>

#include "support/memory.h"

namespace driver {
namespace {

// What the threads of one RunThreads call share.
struct Job {
  const std::function<void()>& body;
};

void runBody(Job& job) { job.body(); }

void* trampoline(void* arg) {
  runBody(*static_cast<Job*>(arg));
  return nullptr;
}

bool startThread(pthread_t& t, Job& job) {
  // A system with a tight address-space limit may refuse the large stack;
  // a smaller one still covers ordinary documents.
  for (size_t stack : {kLargeStack, size_t{64} << 20}) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    bool ok = pthread_attr_setstacksize(&attr, stack) == 0 &&
              pthread_create(&t, &attr, trampoline, &job) == 0;
    pthread_attr_destroy(&attr);
    if (ok) return true;
  }
  return false;
}

#if defined(__linux__)
// The job run by runOnOwnStack; makecontext passes only int arguments.
thread_local Job* ownStackJob = nullptr;

void ownStackEntry() { runBody(*ownStackJob); }

// Runs the job on the calling thread, but on a stack of a known size
// mapped here: the stack the thread was started with may be far smaller
// (ulimit -s) than deep documents need. False when no such stack could be
// mapped; the job has not run then.
bool runOnOwnStack(Job& job) {
  for (size_t stack : {kLargeStack, size_t{64} << 20}) {
    void* mem = support::MapStack(stack);
    if (!mem) continue;
    ucontext_t caller, callee;
    if (::getcontext(&callee) != 0) {
      support::UnmapStack(mem, stack);
      return false;
    }
    callee.uc_stack.ss_sp = mem;
    callee.uc_stack.ss_size = stack;
    callee.uc_link = &caller;
    ownStackJob = &job;
    ::makecontext(&callee, ownStackEntry, 0);
    // body throws nothing, so nothing unwinds across the switch.
    bool switched = ::swapcontext(&caller, &callee) == 0;
    ownStackJob = nullptr;
    support::UnmapStack(mem, stack);
    return switched;
  }
  return false;
}

// True when the calling thread's own stack limit covers the large stack.
bool stackLimitCovers() {
  struct rlimit lim;
  return ::getrlimit(RLIMIT_STACK, &lim) == 0 &&
         (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= kLargeStack);
}
#endif

// No thread could be started: the job runs on the calling thread, on a
// stack of a known size when its own may be too small.
void runHere(Job& job) {
#if defined(__linux__)
  if (!stackLimitCovers() && runOnOwnStack(job)) return;
#endif
  runBody(job);
}

}  // namespace

void RunThreads(size_t n, const std::function<void()>& body) {
  if (n == 0) n = 1;
  Job job{body};
  std::vector<pthread_t> threads;
  threads.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    pthread_t t;
    if (!startThread(t, job)) break;
    threads.push_back(t);
  }
  if (threads.empty()) runHere(job);
  for (pthread_t t : threads) pthread_join(t, nullptr);
}

}  // namespace driver
