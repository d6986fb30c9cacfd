// Runs a fuzz input on a thread with the stack the program's workers get.
//
// Converting and destroying layer trees recurses once per nesting level, and
// the program runs that work on threads with a 512 MiB stack for documents
// nested thousands of levels deep. A target that ran it on the fuzzer's own
// 8 MiB stack would report overflows the program cannot have (sanitizers
// make frames several times larger), and would miss none that it can.
//
// One worker thread serves every input: starting a thread per input costs
// more than most inputs do, since a sanitizer clears the whole stack's
// shadow memory when a thread ends.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include "fuzz_check.h"

namespace fuzz {

inline constexpr std::size_t kWorkerStack = std::size_t{512} << 20;

class StackWorker {
 public:
  StackWorker() {
    pthread_attr_t attr;
    Require(pthread_attr_init(&attr) == 0, "pthread_attr_init");
    Require(pthread_attr_setstacksize(&attr, kWorkerStack) == 0, "pthread_attr_setstacksize");
    pthread_t t;
    Require(pthread_create(&t, &attr, &StackWorker::loop, this) == 0, "pthread_create");
    pthread_attr_destroy(&attr);
    pthread_detach(t);  // serves until the process ends
  }

  /// Calls job() on the worker and waits for it to return.
  void Run(const std::function<void()>& job) {
    std::unique_lock<std::mutex> lock(mu_);
    job_ = &job;
    cv_.notify_all();
    cv_.wait(lock, [this] { return job_ == nullptr; });
  }

 private:
  static void* loop(void* self) {
    auto* w = static_cast<StackWorker*>(self);
    std::unique_lock<std::mutex> lock(w->mu_);
    for (;;) {
      w->cv_.wait(lock, [w] { return w->job_ != nullptr; });
      (*w->job_)();
      w->job_ = nullptr;
      w->cv_.notify_all();
    }
    return nullptr;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  const std::function<void()>* job_ = nullptr;
};

/// Calls body() on the shared worker thread (kWorkerStack of stack) and
/// waits for it.
inline void RunOnWorkerStack(const std::function<void()>& body) {
  static StackWorker* worker = new StackWorker;  // never destroyed: detached thread
  worker->Run(body);
}

}  // namespace fuzz
