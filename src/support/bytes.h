// Bytes: an owned byte buffer that is never zero-filled.
//
// Entry data and token tapes are written once, front to back, right after
// they are allocated; filling them with zeros first would touch every page
// twice, and on virtual machines the first touch of fresh memory costs more
// than inflating or tokenizing. Large buffers are slabs of their own (see
// memory.h), so the system may back them with huge pages and takes them
// back whole when freed.
#pragma once

#include <cstddef>
#include <string_view>

#include "support/memory.h"

namespace support {

class Bytes {
 public:
  Bytes() = default;
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  Bytes(Bytes&& o) noexcept { swap(o); }
  Bytes& operator=(Bytes&& o) noexcept {
    Bytes tmp(static_cast<Bytes&&>(o));
    swap(tmp);
    return *this;
  }
  ~Bytes() { release(); }

  /// A buffer of n bytes with unspecified content, or an empty buffer with
  /// ok() false when the memory cannot be had. Allocate(0) is ok and empty.
  static Bytes Allocate(std::size_t n);
  /// A buffer holding a copy of s (see Allocate for failure).
  static Bytes Copy(std::string_view s);

  bool ok() const { return ok_; }
  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  /// Shortens the visible size (never grows it; the memory stays).
  void shrink(std::size_t n) {
    if (n < size_) size_ = n;
  }
  std::string_view view() const { return {data_, size_}; }
  operator std::string_view() const { return view(); }  // NOLINT: reads like a string

  /// Bytes of this size and up are mapped (see the top of this file).
  static constexpr std::size_t kMapBytes = kHugePage;

 private:
  void swap(Bytes& o) noexcept;
  void release() noexcept;

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool mapped_ = false;
  bool ok_ = true;
};

}  // namespace support
