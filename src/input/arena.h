// Storage of one decoded tree: its lists and the texts that could not stay
// views into the document JSON (strings with escapes or invalid UTF-8).
// Input trees point into it, so an arena must outlive every tree decoded
// with it. Everything is released at once when the arena goes. Not
// thread-safe: one arena per parse task.
#pragma once

#include <memory_resource>
#include <string_view>

#include "support/bytes.h"

namespace layer {

/// Where arenas take their blocks from: blocks of 2 MiB and more are mapped
/// on their own and advised for huge pages, so a large tree costs a few
/// page faults instead of one per 4 KiB; smaller blocks come from the heap.
std::pmr::memory_resource* BlockResource();

class Arena {
 public:
  Arena() : Arena(0) {}
  /// An arena whose first block holds about expectedBytes. One large first
  /// block is mapped with huge pages where a chain of growing blocks mostly
  /// is not; what is reserved and never used is never touched.
  explicit Arena(std::size_t expectedBytes) : resource_(firstBlock(expectedBytes), BlockResource()) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  /// Copies s into the arena and returns a view of the copy.
  std::string_view store(std::string_view s) {
    if (s.empty()) return {};
    auto* p = static_cast<char*>(resource_.allocate(s.size(), 1));
    std::char_traits<char>::copy(p, s.data(), s.size());
    return {p, s.size()};
  }
  /// Raw storage of n bytes (for building a text in place).
  char* allocate(std::size_t n) {
    return static_cast<char*>(resource_.allocate(n ? n : 1, 1));
  }
  std::pmr::memory_resource* resource() { return &resource_; }

 private:
  static std::size_t firstBlock(std::size_t expected) {
    using support::kHugePage;
    // Reserved, not touched, but bounded all the same: the tree of a very
    // large page goes on in further blocks.
    constexpr std::size_t kMaxFirstBlock = std::size_t{256} << 20;
    if (expected < kHugePage / 2) return expected < 4096 ? 4096 : expected;
    if (expected > kMaxFirstBlock) expected = kMaxFirstBlock;
    return (expected + kHugePage - 1) / kHugePage * kHugePage;
  }
  std::pmr::monotonic_buffer_resource resource_;
};

}  // namespace layer
