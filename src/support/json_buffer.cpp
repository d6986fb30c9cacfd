/*
 * Growing copies the text into a larger allocation and then frees the old one, so pointers into
 * the buffer do not survive it.
 */
#include "support/json_buffer.h"

#include <algorithm>
#include <utility>

#include "support/memory.h"

namespace json {

void Buffer::grow(std::size_t n) {
  const std::size_t need = size() + n;
  // With 200 of 256 bytes used, grow(100) needs 300 and gets 512.
  regrow(std::max({need, capacity() * 2, std::size_t{256}}));
}

void Buffer::regrow(std::size_t capacity) {
  char* bigger = support::SlabAllocator<char>().allocate(capacity);
  const std::size_t n = size();
  if (n != 0) std::memcpy(bigger, begin_, n);
  release();
  begin_ = bigger;
  end_ = bigger + n;
  cap_ = bigger + capacity;
}

void Buffer::release() noexcept {
  if (begin_) support::SlabAllocator<char>().deallocate(begin_, capacity());
  begin_ = end_ = cap_ = nullptr;
}

void Buffer::swap(Buffer& o) noexcept {
  std::swap(begin_, o.begin_);
  std::swap(end_, o.end_);
  std::swap(cap_, o.cap_);
}

}  // namespace json
