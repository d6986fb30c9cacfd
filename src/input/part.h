// Part<T>: an optional record held out of line.
//
// A layer record has a part per layer kind (a text layer's text, a shape's
// path, an artboard's grid), and any layer has at most one or two of them.
// Held in std::optional, every absent part would still take its whole size
// in every record, and a page of many small layers would take kilobytes per
// layer. A Part takes two pointers when absent; decoding makes it in the
// tree's arena (emplaceIn), everything else on the heap. It reads like
// std::optional (test, *, ->, emplace, assignment from a value and from
// std::nullopt); copies are deep and go to the heap.
#pragma once

#include <memory_resource>
#include <new>
#include <optional>
#include <utility>

namespace layer {

template <class T>
class Part {
 public:
  Part() = default;
  Part(std::nullopt_t) {}  // NOLINT: reads like std::optional
  Part(T value) { emplace(std::move(value)); }  // NOLINT
  Part(const Part& other) {
    if (other) emplace(*other);
  }
  Part(Part&& other) noexcept : p_(std::exchange(other.p_, nullptr)), memory_(other.memory_) {}
  ~Part() { reset(); }
  Part& operator=(const Part& other) {
    if (this != &other) {
      reset();
      if (other) emplace(*other);
    }
    return *this;
  }
  Part& operator=(Part&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
      memory_ = other.memory_;
    }
    return *this;
  }
  Part& operator=(std::nullopt_t) {
    reset();
    return *this;
  }

  /// Makes the part on the heap, replacing any earlier one.
  template <class... Args>
  T& emplace(Args&&... args) {
    return emplaceIn(std::pmr::new_delete_resource(), std::forward<Args>(args)...);
  }
  /// Makes the part in memory, replacing any earlier one.
  template <class... Args>
  T& emplaceIn(std::pmr::memory_resource* memory, Args&&... args) {
    reset();
    void* p = memory->allocate(sizeof(T), alignof(T));
    p_ = ::new (p) T(std::forward<Args>(args)...);
    memory_ = memory;
    return *p_;
  }
  void reset() {
    if (!p_) return;
    p_->~T();
    memory_->deallocate(p_, sizeof(T), alignof(T));
    p_ = nullptr;
  }

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_; }
  const T* operator->() const { return p_; }

 private:
  T* p_ = nullptr;
  std::pmr::memory_resource* memory_ = nullptr;
};

}  // namespace layer
