// The text buffer the JSON writer appends to.
//
// Our own rather than a std::string: the writer appends a byte or a few
// bytes at a time, millions of times per page, and a string's append keeps
// a terminator and goes through its general replace path on each. Here an
// append is a bounds check, a copy and a pointer bump. Files of megabytes
// are encoded into one reused buffer per worker, which takes its memory as
// slabs once it is large (see support::SlabAllocator).
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace json {

class Buffer {
 public:
  Buffer() = default;
  Buffer(std::string_view s) { append(s); }  // NOLINT: reads like a string
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  Buffer(Buffer&& o) noexcept { swap(o); }
  Buffer& operator=(Buffer&& o) noexcept {
    Buffer tmp(static_cast<Buffer&&>(o));
    swap(tmp);
    return *this;
  }
  ~Buffer() { release(); }

  const char* data() const { return begin_; }
  char* data() { return begin_; }
  std::size_t size() const { return static_cast<std::size_t>(end_ - begin_); }
  bool empty() const { return end_ == begin_; }
  std::size_t capacity() const { return static_cast<std::size_t>(cap_ - begin_); }
  char back() const { return end_[-1]; }

  /// Empties the buffer; its memory stays for the next text.
  void clear() { end_ = begin_; }
  /// Makes room for n bytes in all.
  void reserve(std::size_t n) {
    if (n > capacity()) regrow(n);
  }

  // Appends never read from the buffer itself: p must point elsewhere.
  void push_back(char c) {
    if (end_ == cap_) grow(1);
    *end_++ = c;
  }
  void append(const char* p, std::size_t n) {
    if (n > static_cast<std::size_t>(cap_ - end_)) grow(n);
    if (n != 0) std::memcpy(end_, p, n);
    end_ += n;
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  void append(std::size_t n, char c) {
    if (n > static_cast<std::size_t>(cap_ - end_)) grow(n);
    if (n != 0) std::memset(end_, c, n);
    end_ += n;
  }
  Buffer& operator+=(std::string_view s) {
    append(s);
    return *this;
  }
  Buffer& operator+=(char c) {
    push_back(c);
    return *this;
  }

  std::string_view view() const { return std::string_view(begin_, size()); }
  operator std::string_view() const { return view(); }  // NOLINT: reads like a string
  explicit operator std::string() const { return std::string(view()); }
  friend bool operator==(const Buffer& a, const Buffer& b) { return a.view() == b.view(); }
  friend bool operator==(const Buffer& a, std::string_view b) { return a.view() == b; }

 private:
  // Room for n more bytes: at least twice the capacity, so that appends
  // stay amortised constant.
  void grow(std::size_t n);
  void regrow(std::size_t capacity);
  void release() noexcept;
  void swap(Buffer& o) noexcept;

  char* begin_ = nullptr;
  char* end_ = nullptr;
  char* cap_ = nullptr;
};

}  // namespace json
