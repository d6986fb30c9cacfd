/*
 * Replaces the global new and delete operators so that heap use can be measured and capped per
 * input. Each successful allocation adds its block size to a running total and raises a high-water
 * mark, and each delete subtracts it. Call ResetPeak before the work to be measured and
 * RequirePeakWithin after it, which aborts the process if the peak passed the limit. Direct malloc
 * calls are not counted.
 */
#include "alloc_meter.h"

#if defined(__APPLE__)
#include <malloc/malloc.h>
#else
#include <malloc.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// Asks the allocator for the block's real size, which may exceed the request. Adding and
// subtracting this same figure keeps the total balanced without a header on each block.
std::size_t blockSize(void* p) {
#if defined(__APPLE__)
  return malloc_size(p);
#else
  return malloc_usable_size(p);
#endif
}

// Constant initialization sets these before any static constructor can allocate.
std::size_t held = 0;
std::size_t peak = 0;
std::size_t start = 0;

void* take(void* p) {
  if (p != nullptr) {
    held += blockSize(p);
    if (held > peak) peak = held;
  }
  return p;
}

void give(void* p) {
  if (p == nullptr) return;
  // The size must be read before free, while the block is still valid.
  held -= blockSize(p);
  std::free(p);
}

void* allocate(std::size_t n) {
  // malloc(0) may return null, which would look like a failure here, so zero becomes one byte.
  void* p = take(std::malloc(n ? n : 1));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* allocateAligned(std::size_t n, std::align_val_t a) {
  std::size_t align = static_cast<std::size_t>(a);
  // posix_memalign rejects alignments below pointer size: with 8-byte pointers, 4 becomes 8.
  if (align < sizeof(void*)) align = sizeof(void*);
  void* p = nullptr;
  if (posix_memalign(&p, align, n ? n : 1) != 0) throw std::bad_alloc();
  return take(p);
}

}  // namespace

namespace fuzz {

void ResetPeak() {
  // Memory already held becomes the baseline: reset at 1000, rise to 1500, fall to 1200, and
  // PeakSinceReset gives 500.
  start = held;
  peak = held;
}

std::size_t PeakSinceReset() { return peak - start; }

void RequirePeakWithin(std::size_t inputSize, std::size_t base, std::size_t perByte) {
  const std::size_t limit = base + perByte * inputSize;
  const std::size_t used = PeakSinceReset();
  // With FUZZ_PEAK_REPORT set, each input that comes closer to the limit
  // than any before is reported, which shows how much room a limit leaves.
  static const bool report = std::getenv("FUZZ_PEAK_REPORT") != nullptr;
  static double closest = 0;
  if (report && static_cast<double>(used) / static_cast<double>(limit) > closest) {
    closest = static_cast<double>(used) / static_cast<double>(limit);
    std::fprintf(stderr, "fuzz peak: %zu bytes held for an input of %zu bytes (%.0f%% of limit)\n",
                 used, inputSize, 100 * closest);
  }
  if (used <= limit) return;
  std::fprintf(stderr,
               "fuzz invariant broken: %zu bytes held for an input of %zu bytes (limit %zu)\n",
               used, inputSize, limit);
  std::abort();
}

}  // namespace fuzz

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  // A failed malloc passes through take uncounted and is returned as null.
  return take(std::malloc(n ? n : 1));
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return take(std::malloc(n ? n : 1));
}
void* operator new(std::size_t n, std::align_val_t a) { return allocateAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocateAligned(n, a); }

void operator delete(void* p) noexcept { give(p); }
void operator delete[](void* p) noexcept { give(p); }
void operator delete(void* p, std::size_t) noexcept { give(p); }
void operator delete[](void* p, std::size_t) noexcept { give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { give(p); }
// free also accepts posix_memalign blocks, so aligned deletes share give.
void operator delete(void* p, std::align_val_t) noexcept { give(p); }
void operator delete[](void* p, std::align_val_t) noexcept { give(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { give(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { give(p); }
