#include "support/bytes.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace support {
Bytes Bytes::Allocate(std::size_t n) {
  Bytes b;
  if (n == 0) return b;
#if defined(__linux__)
  if (n >= kMapBytes) {
    std::size_t bytes = (n + kHugePage - 1) / kHugePage * kHugePage;
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      ::madvise(p, bytes, MADV_HUGEPAGE);  // advice only; failure changes nothing
      b.data_ = static_cast<char*>(p);
      b.size_ = n;
      b.capacity_ = bytes;
      b.mapped_ = true;
      return b;
    }
  }
#endif
  b.data_ = static_cast<char*>(std::malloc(n));
  if (!b.data_) {
    b.ok_ = false;
    return b;
  }
  b.size_ = n;
  b.capacity_ = n;
  return b;
}

void AdviseHugePages(void* p, std::size_t n) {
#if defined(__linux__)
  auto begin = reinterpret_cast<std::uintptr_t>(p);
  std::uintptr_t first = (begin + kHugePage - 1) / kHugePage * kHugePage;
  std::uintptr_t last = (begin + n) / kHugePage * kHugePage;
  if (first < last) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

Bytes Bytes::Copy(std::string_view s) {
  Bytes b = Allocate(s.size());
  if (b.ok() && !s.empty()) std::memcpy(b.data_, s.data(), s.size());
  return b;
}

void Bytes::swap(Bytes& o) noexcept {
  std::swap(data_, o.data_);
  std::swap(size_, o.size_);
  std::swap(capacity_, o.capacity_);
  std::swap(mapped_, o.mapped_);
  std::swap(ok_, o.ok_);
}

void Bytes::release() noexcept {
  if (!data_) return;
#if defined(__linux__)
  if (mapped_) {
    ::munmap(data_, capacity_);
    data_ = nullptr;
    return;
  }
#endif
  std::free(data_);
  data_ = nullptr;
}

}  // namespace support
