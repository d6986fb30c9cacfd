#include "driver/thread.h"

#include <pthread.h>

#include <exception>
#include <mutex>
#include <vector>

namespace driver {
namespace {

// What the threads of one RunThreads call share.
struct Job {
  const std::function<void()>& body;
  std::mutex mu;
  std::exception_ptr first;  // the first exception a thread let out of body
};

void runBody(Job& job) {
  try {
    job.body();
  } catch (...) {
    std::lock_guard<std::mutex> lock(job.mu);
    if (!job.first) job.first = std::current_exception();
  }
}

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

}  // namespace

void RunThreads(size_t n, const std::function<void()>& body) {
  if (n == 0) n = 1;
  Job job{body, {}, {}};
  std::vector<pthread_t> threads;
  threads.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    pthread_t t;
    if (!startThread(t, job)) break;
    threads.push_back(t);
  }
  if (threads.empty()) runBody(job);
  for (pthread_t t : threads) pthread_join(t, nullptr);
  if (job.first) std::rethrow_exception(job.first);
}

}  // namespace driver
