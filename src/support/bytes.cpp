/*
 * Buffers come from a mapped slab or from malloc, and mapped_ records which, so release() returns
 * the memory the same way.
 */
#include "support/bytes.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace support {

Bytes Bytes::Allocate(std::size_t n) {
  Bytes b;
  if (n == 0) return b;
  if (n >= kMapBytes) {
    // When the mapping fails, control falls through to malloc and mapped_ stays false.
    if (void* p = MapSlab(n)) {
      b.data_ = static_cast<char*>(p);
      b.size_ = n;
      b.capacity_ = n;
      b.mapped_ = true;
      return b;
    }
  }
  b.data_ = static_cast<char*>(std::malloc(n));
  if (!b.data_) {
    b.ok_ = false;
    return b;
  }
  b.size_ = n;
  b.capacity_ = n;
  return b;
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
  if (mapped_) {
    // The length is capacity_, not size_, because shrink() may have lowered size_ since the slab
    // was mapped.
    UnmapSlab(data_, capacity_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
}

}  // namespace support
