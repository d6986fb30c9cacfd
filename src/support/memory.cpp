#include "support/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace support {
namespace {

#if !defined(MAP_ANONYMOUS) && defined(MAP_ANON)
#define MAP_ANONYMOUS MAP_ANON
#endif

// Slabs grow geometrically up to this size; a larger allocation still gets
// a slab of its own size.
constexpr std::size_t kMaxGrowth = std::size_t{64} << 20;

void* mapAnonymous(std::size_t n, int extraFlags) {
  void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | extraFlags,
                   -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

void* MapSlab(std::size_t n) {
  n = RoundToHugePages(n == 0 ? 1 : n);
  // Mapped one huge page larger, then trimmed to the boundary: the kernel
  // aligns large mappings to huge pages on its own only in some versions.
  std::size_t span = n + kHugePage;
  if (span < n) return nullptr;
  auto* raw = static_cast<char*>(mapAnonymous(span, 0));
  if (!raw) return nullptr;
  auto at = reinterpret_cast<std::uintptr_t>(raw);
  std::uintptr_t aligned = (at + kHugePage - 1) / kHugePage * kHugePage;
  std::size_t head = aligned - at;
  if (head) ::munmap(raw, head);
  std::size_t tail = span - head - n;
  if (tail) ::munmap(reinterpret_cast<char*>(aligned) + n, tail);
  auto* p = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
  ::madvise(p, n, MADV_HUGEPAGE);  // advice only; failure changes nothing
#endif
  return p;
}

void UnmapSlab(void* p, std::size_t n) {
  if (p) ::munmap(p, RoundToHugePages(n == 0 ? 1 : n));
}

void* MapStack(std::size_t n) {
  int flags = 0;
#if defined(MAP_NORESERVE)
  flags |= MAP_NORESERVE;
#endif
#if defined(MAP_STACK)
  flags |= MAP_STACK;
#endif
  void* p = mapAnonymous(n, flags);
  if (!p) return nullptr;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  (void)::mprotect(p, page, PROT_NONE);
  return p;
}

void UnmapStack(void* p, std::size_t n) {
  if (p) ::munmap(p, n);
}

void KeepFreedHeapMemory() {
#if defined(__GLIBC__)
  // Free memory at the top of a heap is given back only past 64 MiB, and
  // allocations up to 32 MiB (the most glibc allows) come from the heap
  // instead of mappings of their own, which would be unmapped when freed.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
}

void OutOfMemory() {
  std::new_handler handler = std::get_new_handler();
  if (!handler) throw std::bad_alloc();
  handler();
}

Arena::Arena(std::size_t firstSlab) : nextSlab_(firstSlab < 4096 ? 4096 : firstSlab) {}

Arena::~Arena() {
  for (const Slab& s : slabs_) freeSlab(s);
}

Arena::Slab Arena::newSlab(std::size_t n) {
  for (;;) {
    if (n < kHugePage) {
      if (void* p = std::malloc(n)) return {static_cast<char*>(p), n};
    } else if (void* p = MapSlab(n)) {
      return {static_cast<char*>(p), RoundToHugePages(n)};
    }
    OutOfMemory();
  }
}

void Arena::freeSlab(const Slab& s) {
  if (s.size < kHugePage) {
    std::free(s.base);
  } else {
    UnmapSlab(s.base, s.size);
  }
}

void* Arena::allocateSlow(std::size_t n, std::size_t align) {
  std::size_t need = n + align;  // room for any padding
  if (need < n) OutOfMemory();
  std::size_t next = ptr_ ? current_ + 1 : 0;
  // A slab kept from an earlier use that holds the allocation is taken
  // next; one too small stays for later uses.
  auto fits = std::find_if(slabs_.begin() + static_cast<std::ptrdiff_t>(next), slabs_.end(),
                           [&](const Slab& s) { return s.size >= need; });
  if (fits != slabs_.end()) {
    std::rotate(slabs_.begin() + static_cast<std::ptrdiff_t>(next), fits, fits + 1);
  } else {
    Slab s = newSlab(std::max(nextSlab_, need));
    slabs_.insert(slabs_.begin() + static_cast<std::ptrdiff_t>(next), s);
    reserved_ += s.size;
    nextSlab_ = std::min(std::max(nextSlab_, s.size) * 2, std::max(kMaxGrowth, nextSlab_));
  }
  current_ = next;
  ptr_ = slabs_[current_].base;
  end_ = ptr_ + slabs_[current_].size;
  return allocate(n, align);
}

void Arena::Reset(std::size_t keepBytes) {
  std::size_t kept = 0;
  std::size_t i = 0;
  for (; i < slabs_.size() && kept + slabs_[i].size <= keepBytes; ++i) kept += slabs_[i].size;
  for (std::size_t j = i; j < slabs_.size(); ++j) freeSlab(slabs_[j]);
  slabs_.resize(i);
  reserved_ = kept;
  current_ = 0;
  ptr_ = slabs_.empty() ? nullptr : slabs_[0].base;
  end_ = slabs_.empty() ? nullptr : ptr_ + slabs_[0].size;
}

}  // namespace support
