#include "driver/thread.h"

#include <pthread.h>

#include <vector>

namespace driver {
namespace {

void* trampoline(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

bool startThread(pthread_t& t, const std::function<void()>& body) {
  // A system with a tight address-space limit may refuse the large stack;
  // a smaller one still covers ordinary documents.
  for (size_t stack : {kLargeStack, size_t{64} << 20}) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    bool ok = pthread_attr_setstacksize(&attr, stack) == 0 &&
              pthread_create(&t, &attr, trampoline,
                             const_cast<std::function<void()>*>(&body)) == 0;
    pthread_attr_destroy(&attr);
    if (ok) return true;
  }
  return false;
}

}  // namespace

void RunThreads(size_t n, const std::function<void()>& body) {
  if (n == 0) n = 1;
  std::vector<pthread_t> threads;
  threads.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    pthread_t t;
    if (!startThread(t, body)) break;
    threads.push_back(t);
  }
  if (threads.empty()) body();
  for (pthread_t t : threads) pthread_join(t, nullptr);
}

}  // namespace driver
