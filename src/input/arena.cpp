#include "input/arena.h"

#include <cstddef>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "support/bytes.h"

namespace layer {
namespace {

using support::kHugePage;

class Blocks final : public std::pmr::memory_resource {
  void* do_allocate(std::size_t bytes, std::size_t align) override {
#if defined(__linux__)
    if (bytes >= kHugePage && align <= kHugePage) {
      for (;;) {
        void* p = ::mmap(nullptr, roundUp(bytes), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
          // Advice only. The last 2 MiB keep small pages: the arena keeps
          // its bookkeeping at the end of a block, and a huge page there
          // would make 2 MiB resident for a few bytes.
          ::madvise(p, roundUp(bytes) - kHugePage, MADV_HUGEPAGE);
          return p;
        }
        // Out of memory is handled as operator new handles it.
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
      }
    }
#endif
    return ::operator new(bytes, std::align_val_t(align));
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t align) override {
#if defined(__linux__)
    if (bytes >= kHugePage && align <= kHugePage) {
      ::munmap(p, roundUp(bytes));
      return;
    }
#endif
    ::operator delete(p, std::align_val_t(align));
  }
  bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override {
    return this == &o;
  }
  static std::size_t roundUp(std::size_t n) { return (n + kHugePage - 1) / kHugePage * kHugePage; }
};

}  // namespace

std::pmr::memory_resource* BlockResource() {
  // Never destroyed: arenas may outlive static destruction.
  static auto* blocks = new Blocks();
  return blocks;
}

}  // namespace layer
