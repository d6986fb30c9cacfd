// Where an output tree's texts and lists live.
//
// A converted tree is built, encoded, written and dropped, one top-level
// layer after another, and holds thousands of small texts and lists. On
// the heap, each tree's records would be spread over fresh 4 KiB pages and
// freed one by one. Instead, a worker converts its trees inside a TreeScope
// over its own TreeMemory: every String, Vector and Boxed part made on that
// thread while the scope is open is taken from it, frees nothing one by one,
// and the whole memory is reset, keeping its slabs, once the tree is gone.
// Outside any scope (tests, the metadata file, shared styles) the same types
// use the heap.
//
// The rule that makes this safe: nothing made inside a scope outlives the
// TreeMemory's next Reset. Values meant to last (caches, run-wide lists)
// are made under OnHeap.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "support/memory.h"

namespace sketch {

/// Memory for the trees of one worker, one tree at a time. The parts of a
/// large tree are converted on several threads, so allocation is safe from
/// any thread: each thread takes chunks under a lock and bumps through its
/// own chunk without one.
class TreeMemory {
 public:
  TreeMemory();
  /// Tree memory taken from borrowed, which must outlive it (and which
  /// Reset resets): a tree built once, in memory already faulted in.
  explicit TreeMemory(support::Arena& borrowed);
  TreeMemory(const TreeMemory&) = delete;
  TreeMemory& operator=(const TreeMemory&) = delete;

  void* allocate(std::size_t n, std::size_t align) {
    Chunk& c = chunk_;
    if (c.owner == id_.load(std::memory_order_relaxed)) {
      std::size_t pad = (align - reinterpret_cast<std::uintptr_t>(c.ptr)) & (align - 1);
      if (n + pad <= static_cast<std::size_t>(c.end - c.ptr)) {
        char* p = c.ptr + pad;
        c.ptr = p + n;
        return p;
      }
    }
    return allocateSlow(n, align);
  }

  /// Forgets everything allocated; keeps up to keepBytes of slabs for the
  /// next tree. No thread may be using the memory.
  void Reset(std::size_t keepBytes);

  /// Bytes of slabs held.
  std::size_t reserved() const;

 private:
  // The chunk the calling thread bumps through, and whose memory it is
  // (an id that changes with every Reset, unique in the process).
  struct Chunk {
    std::uint64_t owner = 0;
    char* ptr = nullptr;
    char* end = nullptr;
  };
  static thread_local Chunk chunk_;

  void* allocateSlow(std::size_t n, std::size_t align);

  std::atomic<std::uint64_t> id_;
  mutable std::mutex mu_;
  support::Arena own_;
  support::Arena& arena_;  // own_, or the borrowed arena
};

/// The memory that parts made on this thread go to; null for the heap.
TreeMemory* CurrentTreeMemory();

/// Sets the calling thread's tree memory for its lifetime (null: the heap);
/// the earlier one comes back after it.
class TreeScope {
 public:
  explicit TreeScope(TreeMemory* m);
  ~TreeScope();
  TreeScope(const TreeScope&) = delete;
  TreeScope& operator=(const TreeScope&) = delete;

 private:
  TreeMemory* saved_;
};

/// A scope in which parts go to the heap: for values that outlive trees.
class OnHeap : public TreeScope {
 public:
  OnHeap() : TreeScope(nullptr) {}
};

/// The allocator of the output records. It takes the calling thread's tree
/// memory when made, and keeps it: a container frees through the memory it
/// was filled from, whichever thread drops it. A copy goes where the copying
/// thread's parts go; a moved value keeps its memory.
template <class T>
class TreeAlloc {
 public:
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using propagate_on_container_copy_assignment = std::false_type;
  using is_always_equal = std::false_type;

  TreeAlloc() noexcept : memory_(CurrentTreeMemory()) {}
  template <class U>
  TreeAlloc(const TreeAlloc<U>& other) noexcept : memory_(other.memory()) {}  // NOLINT

  T* allocate(std::size_t n) {
    if (!memory_) return std::allocator<T>().allocate(n);
    return static_cast<T*>(memory_->allocate(n * sizeof(T), alignof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (!memory_) std::allocator<T>().deallocate(p, n);
  }
  TreeAlloc select_on_container_copy_construction() const { return TreeAlloc(); }

  TreeMemory* memory() const { return memory_; }
  template <class U>
  bool operator==(const TreeAlloc<U>& other) const noexcept {
    return memory_ == other.memory();
  }

 private:
  TreeMemory* memory_;
};

using String = std::basic_string<char, std::char_traits<char>, TreeAlloc<char>>;
template <class T>
using Vector = std::vector<T, TreeAlloc<T>>;

/// A shared, unchanging part made in the calling thread's tree memory.
template <class T, class... Args>
std::shared_ptr<T> MakeShared(Args&&... args) {
  return std::allocate_shared<T>(TreeAlloc<T>(), std::forward<Args>(args)...);
}

}  // namespace sketch
