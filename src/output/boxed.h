// Boxed<T>: an optional record kept out of line.
//
// A converted layer carries many optional parts that most layers lack (a
// text layer's attributed string, an artboard's grid, a style's blur). Held
// in a std::optional, each absent part still takes its whole size in every
// layer record, and a page's records are new memory that must be faulted
// in. Boxed holds the part on the heap: absent costs one pointer. It reads
// like std::optional (test, *, ->, emplace, assignment from a value, from
// std::optional and from std::nullopt), and copies are deep.
#pragma once

#include <memory>
#include <optional>
#include <utility>

namespace sketch {

template <class T>
class Boxed {
 public:
  Boxed() = default;
  Boxed(std::nullopt_t) {}
  Boxed(T value) : p_(std::make_unique<T>(std::move(value))) {}
  Boxed(std::optional<T> value) {
    if (value) p_ = std::make_unique<T>(std::move(*value));
  }
  Boxed(const Boxed& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& other) {
    if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  Boxed& operator=(std::nullopt_t) {
    p_.reset();
    return *this;
  }

  template <class... Args>
  T& emplace(Args&&... args) {
    p_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *p_;
  }

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace sketch
