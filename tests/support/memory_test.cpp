#include "support/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace support {
namespace {

bool alignedTo(const void* p, std::size_t n) { return reinterpret_cast<std::uintptr_t>(p) % n == 0; }

TEST(MapSlab, StartsOnAHugePageAndHoldsWholeHugePages) {
  for (std::size_t n : {std::size_t{1}, kHugePage, kHugePage + 1, 3 * kHugePage}) {
    void* p = MapSlab(n);
    ASSERT_NE(p, nullptr) << n;
    EXPECT_TRUE(alignedTo(p, kHugePage)) << n;
    // The whole rounded size is there to write.
    std::memset(p, 0xab, RoundToHugePages(n));
    UnmapSlab(p, n);
  }
}

TEST(Arena, ResetHandsTheSameMemoryOutAgain) {
  Arena arena(4096);
  void* first = arena.allocate(100);
  void* big = arena.allocate(3 * kHugePage);  // past the first slab: a mapped one
  EXPECT_TRUE(alignedTo(big, alignof(std::max_align_t)));
  std::size_t reserved = arena.reserved();

  arena.Reset();
  EXPECT_EQ(arena.reserved(), reserved);
  EXPECT_EQ(arena.allocate(100), first);
  // The kept mapped slab serves the next large allocation: nothing new is
  // reserved.
  EXPECT_EQ(arena.allocate(3 * kHugePage), big);
  EXPECT_EQ(arena.reserved(), reserved);
}

TEST(Arena, ResetReturnsSlabsPastWhatIsKept) {
  Arena arena(4096);
  arena.allocate(10);
  arena.allocate(4 * kHugePage);
  ASSERT_GT(arena.reserved(), 4 * kHugePage);
  arena.Reset(4096);
  EXPECT_EQ(arena.reserved(), 4096u);
  arena.Reset(0);
  EXPECT_EQ(arena.reserved(), 0u);
  EXPECT_NE(arena.allocate(10), nullptr);  // usable again
}

TEST(Arena, AllocationsAreAlignedAndDoNotOverlap) {
  Arena arena(256);
  char* last = nullptr;
  std::size_t lastSize = 0;
  for (std::size_t i = 1; i < 2000; ++i) {
    std::size_t align = std::size_t{1} << (i % 7);
    auto* p = static_cast<char*>(arena.allocate(i % 300 + 1, align));
    ASSERT_TRUE(alignedTo(p, align));
    std::memset(p, static_cast<int>(i), i % 300 + 1);
    if (last && p > last) {
      EXPECT_GE(p, last + lastSize);  // the same slab: after the previous one
    }
    last = p;
    lastSize = i % 300 + 1;
  }
}

}  // namespace
}  // namespace support
