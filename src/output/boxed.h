// Boxed<T>: an optional record kept out of line.
//
// A converted layer carries many optional parts that most layers lack (a
// text layer's attributed string, an artboard's grid, a style's blur). Held
// in a std::optional, each absent part still takes its whole size in every
// layer record, and a page's records are new memory that must be faulted
// in. Boxed holds the part out of line, where the record's other parts are
// (the thread's tree memory, or the heap): absent costs a pointer. It reads
// like std::optional (test, *, ->, emplace, assignment from a value, from
// std::optional and from std::nullopt), and copies are deep.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "output/tree_memory.h"

namespace sketch {

template <class T>
class Boxed {
 public:
  Boxed() = default;
  Boxed(std::nullopt_t) {}
  Boxed(T value) { make(std::move(value)); }
  Boxed(std::optional<T> value) {
    if (value) make(std::move(*value));
  }
  Boxed(const Boxed& other) {
    if (other.p_) make(*other.p_);
  }
  Boxed(Boxed&& other) noexcept
      : alloc_(other.alloc_), p_(std::exchange(other.p_, nullptr)) {}
  ~Boxed() { reset(); }
  Boxed& operator=(const Boxed& other) {
    if (this != &other) {
      reset();
      if (other.p_) make(*other.p_);
    }
    return *this;
  }
  Boxed& operator=(Boxed&& other) noexcept {
    if (this != &other) {
      reset();
      alloc_ = other.alloc_;
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  Boxed& operator=(std::nullopt_t) {
    reset();
    return *this;
  }

  template <class... Args>
  T& emplace(Args&&... args) {
    reset();
    return make(std::forward<Args>(args)...);
  }

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_; }
  const T* operator->() const { return p_; }

 private:
  // The part goes where the thread's parts go now, not where an earlier
  // one of this box went.
  template <class... Args>
  T& make(Args&&... args) {
    alloc_ = TreeAlloc<T>();
    T* p = alloc_.allocate(1);
    p_ = ::new (static_cast<void*>(p)) T(std::forward<Args>(args)...);
    return *p_;
  }
  void reset() {
    if (!p_) return;
    p_->~T();
    alloc_.deallocate(p_, 1);
    p_ = nullptr;
  }

  TreeAlloc<T> alloc_;
  T* p_ = nullptr;
};

}  // namespace sketch
