// OutOfLine<T, Alloc>: an optional value held out of line.
//
// Records of both trees (a decoded layer, a converted one) carry many
// optional parts that most records lack: a text layer's text, a shape's
// path, a style's blur. Held in std::optional, every absent part still
// takes its whole size in every record, and a page of many small layers
// takes that much per layer. OutOfLine holds the part in memory from its
// allocator, so an absent part costs a pointer and the allocator. It reads
// like std::optional (test, *, ->, emplace, assignment from a value, from
// std::optional and from std::nullopt). A part is made with a
// default-constructed allocator unless emplaceWith names one; copies are
// deep and made the same way.
#pragma once

#include <memory>
#include <optional>
#include <utility>

namespace support {

template <class T, class Alloc>
class OutOfLine {
  using Traits = std::allocator_traits<Alloc>;

 public:
  OutOfLine() = default;
  OutOfLine(std::nullopt_t) {}                  // NOLINT: reads like std::optional
  OutOfLine(T value) { emplace(std::move(value)); }  // NOLINT
  OutOfLine(std::optional<T> value) {           // NOLINT
    if (value) emplace(std::move(*value));
  }
  OutOfLine(const OutOfLine& other) {
    if (other) emplace(*other);
  }
  OutOfLine(OutOfLine&& other) noexcept
      : alloc_(other.alloc_), p_(std::exchange(other.p_, nullptr)) {}
  ~OutOfLine() { reset(); }
  OutOfLine& operator=(const OutOfLine& other) {
    if (this != &other) {
      reset();
      if (other) emplace(*other);
    }
    return *this;
  }
  OutOfLine& operator=(OutOfLine&& other) noexcept {
    if (this != &other) {
      reset();
      setAllocator(other.alloc_);
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  OutOfLine& operator=(std::nullopt_t) {
    reset();
    return *this;
  }

  /// Makes the part with a default-constructed allocator, replacing any
  /// earlier one.
  template <class... Args>
  T& emplace(Args&&... args) {
    return emplaceWith(Alloc(), std::forward<Args>(args)...);
  }
  /// Makes the part with alloc, replacing any earlier one.
  template <class... Args>
  T& emplaceWith(const Alloc& alloc, Args&&... args) {
    reset();
    setAllocator(alloc);
    T* p = Traits::allocate(alloc_, 1);
    p_ = ::new (static_cast<void*>(p)) T(std::forward<Args>(args)...);
    return *p_;
  }
  void reset() {
    if (!p_) return;
    p_->~T();
    Traits::deallocate(alloc_, p_, 1);
    p_ = nullptr;
  }

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_; }
  const T* operator->() const { return p_; }

 private:
  // Some allocators (std::pmr's) cannot be assigned; they are made anew.
  void setAllocator(const Alloc& alloc) {
    std::destroy_at(&alloc_);
    std::construct_at(&alloc_, alloc);
  }

  Alloc alloc_;
  T* p_ = nullptr;
};

}  // namespace support
