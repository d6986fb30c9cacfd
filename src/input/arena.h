// Storage of one decoded tree: its lists and the texts that could not stay
// views into the document JSON (strings with escapes or invalid UTF-8).
// Input trees point into it, so an arena must outlive every tree decoded
// with it. Everything is released at once, when the arena goes or is reset
// for the next tree. Not thread-safe: one arena per parse task.
#pragma once

#include <memory_resource>
#include <string_view>

#include "support/memory.h"

namespace layer {

class Arena {
 public:
  Arena() : Arena(0) {}
  /// An arena whose first slab holds about expectedBytes. One large first
  /// slab is mapped with huge pages where a chain of growing ones mostly is
  /// not; what is reserved and never used is never touched.
  explicit Arena(std::size_t expectedBytes) : memory_(firstSlab(expectedBytes)) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  /// Copies s into the arena and returns a view of the copy.
  std::string_view store(std::string_view s) {
    if (s.empty()) return {};
    auto* p = static_cast<char*>(memory_.allocate(s.size(), 1));
    std::char_traits<char>::copy(p, s.data(), s.size());
    return {p, s.size()};
  }
  /// Raw storage of n bytes (for building a text in place).
  char* allocate(std::size_t n) { return static_cast<char*>(memory_.allocate(n ? n : 1, 1)); }
  std::pmr::memory_resource* resource() { return &memory_; }
  /// The memory itself, for bytes that trees decoded here point into.
  support::Arena& memory() { return memory_; }

  /// Forgets every tree and text stored; the memory stays for the next
  /// tree. Nothing decoded with the arena may be used afterwards. The
  /// budget is lifted.
  void Reset() {
    memory_.Reset();
    charged_ = 0;
    budget_ = kNoBudget;
  }

  /// Bytes that the lists of trees decoded here may take in all; a decode
  /// whose lists would take more stops with ErrMemoryBudget before it takes
  /// them. Unlimited unless set.
  void setBudget(std::size_t bytes) { budget_ = bytes; }
  /// Counts n more bytes of lists; false once the budget is passed.
  bool charge(std::size_t n) {
    charged_ += n;
    return charged_ <= budget_;
  }
  /// The bytes of lists counted so far.
  std::size_t charged() const { return charged_; }

 private:
  static std::size_t firstSlab(std::size_t expected) {
    using support::kHugePage;
    // Reserved, not touched, but bounded all the same: the tree of a very
    // large page goes on in further slabs.
    constexpr std::size_t kMaxFirstSlab = std::size_t{256} << 20;
    if (expected < kHugePage / 2) return expected;
    if (expected > kMaxFirstSlab) expected = kMaxFirstSlab;
    return support::RoundToHugePages(expected);
  }
  static constexpr std::size_t kNoBudget = static_cast<std::size_t>(-1);
  support::Arena memory_;
  std::size_t charged_ = 0;
  std::size_t budget_ = kNoBudget;
};

}  // namespace layer
