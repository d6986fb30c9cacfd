// The program's own memory: every mapping it makes, and the arenas that
// keep memory for reuse.
//
// On virtual machines the first touch of a fresh 4 KiB page costs tens of
// microseconds, more than inflating or tokenizing the bytes put there, so
// memory that is given back to the system and taken again costs more than
// the work done in it. Large memory is therefore mapped here in slabs,
// aligned to and advised for huge pages, and kept: an Arena is reset
// between uses, keeping its slabs, so the next page is built in memory
// that is already faulted in. Huge pages are asked for, never relied on:
// where the system has none, the slabs are faulted in once and reused all
// the same.
//
// All mmap and madvise calls of the program are in memory.cpp.
#pragma once

#include <cstddef>
#include <memory>
#include <memory_resource>
#include <vector>

namespace support {

/// The size of a huge page on x86-64, the unit huge-page advice works in.
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

/// n rounded up to whole huge pages.
inline constexpr std::size_t RoundToHugePages(std::size_t n) {
  return (n + kHugePage - 1) / kHugePage * kHugePage;
}

/// Maps n bytes (rounded up to whole huge pages) of private, zero-filled
/// memory that starts on a huge-page boundary, advised for huge pages.
/// Nothing is touched. nullptr when the system refuses.
void* MapSlab(std::size_t n);
/// Unmaps a slab of MapSlab(n).
void UnmapSlab(void* p, std::size_t n);

/// Maps a thread stack of n bytes (a multiple of the page size) whose
/// lowest page is kept inaccessible, so an overflow faults instead of
/// writing below it; reserved lazily (nothing is committed up front).
/// nullptr when the system refuses.
void* MapStack(std::size_t n);
/// Unmaps a stack of MapStack(n).
void UnmapStack(void* p, std::size_t n);

/// Calls the program's out-of-memory handler (the new-handler) when one is
/// installed, else throws std::bad_alloc, as operator new does when memory
/// cannot be had. Used by allocators that take memory from the system
/// themselves.
void OutOfMemory();

/// Asks the C library's allocator to keep memory that is freed for the
/// next allocations instead of returning it to the system: output trees and
/// file texts of megabytes come and go for every layer, and would be
/// faulted in again each time. Large allocations come from the heap too,
/// so that they are reused the same way. Documented settings only (glibc's
/// mallopt); elsewhere nothing changes. Call before any thread starts.
void KeepFreedHeapMemory();

/// An allocator for buffers that grow to megabytes and are reused: below a
/// huge page from the heap, from a huge page on as slabs (MapSlab), so a
/// large buffer is faulted in a huge page at a time where the system has
/// them, not 4 KiB at a time. Stateless: all of them are equal.
template <class T>
struct SlabAllocator {
  using value_type = T;
  SlabAllocator() = default;
  template <class U>
  SlabAllocator(const SlabAllocator<U>&) noexcept {}  // NOLINT: rebinding

  T* allocate(std::size_t n) {
    std::size_t bytes = n * sizeof(T);
    if (bytes < kHugePage) return std::allocator<T>().allocate(n);
    for (;;) {
      if (void* p = MapSlab(bytes)) return static_cast<T*>(p);
      OutOfMemory();
    }
  }
  void deallocate(T* p, std::size_t n) noexcept {
    std::size_t bytes = n * sizeof(T);
    if (bytes < kHugePage) {
      std::allocator<T>().deallocate(p, n);
    } else {
      UnmapSlab(p, bytes);
    }
  }
  template <class U>
  bool operator==(const SlabAllocator<U>&) const noexcept {
    return true;
  }
};

/// A bump allocator over slabs, in the manner of a compiler's per-unit
/// allocator: allocation moves a pointer, nothing is freed one by one, and
/// Reset() forgets every allocation at once while keeping the slabs, so the
/// memory is reused by the next user without being faulted in again.
///
/// Slabs below kHugePage come from the heap (a small tree does not pin a
/// 2 MiB page), larger ones from MapSlab. Slab sizes grow geometrically; an
/// allocation larger than the next slab gets a slab of its own size. Not
/// thread-safe. Running out of memory calls OutOfMemory().
class Arena final : public std::pmr::memory_resource {
 public:
  /// An arena whose first slab holds about firstSlab bytes (reserved when
  /// first needed; what is never used of a mapped slab is never touched).
  explicit Arena(std::size_t firstSlab = 4096);
  ~Arena() override;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  /// n bytes aligned to align (a power of two).
  void* allocate(std::size_t n, std::size_t align = alignof(std::max_align_t)) {
    std::size_t pad = (align - reinterpret_cast<std::size_t>(ptr_)) & (align - 1);
    if (n + pad <= static_cast<std::size_t>(end_ - ptr_)) {
      char* p = ptr_ + pad;
      ptr_ = p + n;
      return p;
    }
    return allocateSlow(n, align);
  }

  /// Forgets every allocation; the slabs stay for the next use. Slabs past
  /// keepBytes in all are returned to the system.
  void Reset(std::size_t keepBytes = static_cast<std::size_t>(-1));

  /// Bytes of the slabs held (reserved, not necessarily touched).
  std::size_t reserved() const { return reserved_; }

 private:
  struct Slab {
    char* base;
    std::size_t size;
  };

  void* do_allocate(std::size_t n, std::size_t align) override { return allocate(n, align); }
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override {
    return this == &o;
  }

  void* allocateSlow(std::size_t n, std::size_t align);
  static Slab newSlab(std::size_t n);
  static void freeSlab(const Slab& s);

  std::vector<Slab> slabs_;
  std::size_t current_ = 0;  // the slab ptr_ points into, when any
  char* ptr_ = nullptr;
  char* end_ = nullptr;
  std::size_t nextSlab_;
  std::size_t reserved_ = 0;
};

}  // namespace support
