#include "output/tree_memory.h"

namespace sketch {
namespace {

// Chunks handed to a thread; a larger part gets memory of its own size.
constexpr std::size_t kChunk = std::size_t{64} << 10;
constexpr std::size_t kOwnMemoryFrom = kChunk / 4;

std::uint64_t newId() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

thread_local TreeMemory* current = nullptr;

}  // namespace

thread_local TreeMemory::Chunk TreeMemory::chunk_;

// The first slab is one huge page: a small tree costs one fault, and the
// slabs that follow grow from there.
TreeMemory::TreeMemory() : id_(newId()), own_(support::kHugePage), arena_(own_) {}

TreeMemory::TreeMemory(support::Arena& borrowed) : id_(newId()), own_(0), arena_(borrowed) {}

void* TreeMemory::allocateSlow(std::size_t n, std::size_t align) {
  std::lock_guard<std::mutex> lock(mu_);
  if (n >= kOwnMemoryFrom) return arena_.allocate(n, align);
  auto* p = static_cast<char*>(arena_.allocate(kChunk, alignof(std::max_align_t)));
  chunk_ = {id_.load(std::memory_order_relaxed), p, p + kChunk};
  return allocate(n, align);
}

void TreeMemory::Reset(std::size_t keepBytes) {
  std::lock_guard<std::mutex> lock(mu_);
  id_.store(newId(), std::memory_order_relaxed);
  arena_.Reset(keepBytes);
}

std::size_t TreeMemory::reserved() const {
  std::lock_guard<std::mutex> lock(mu_);
  return arena_.reserved();
}

TreeMemory* CurrentTreeMemory() { return current; }

TreeScope::TreeScope(TreeMemory* m) : saved_(current) { current = m; }

TreeScope::~TreeScope() { current = saved_; }

}  // namespace sketch
