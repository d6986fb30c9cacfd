// Result<T>: either a value or a non-null Error.
//
// There is no default constructor: a Result is made from a value or from an
// error, and it must be looked at ([[nodiscard]]). Accessing the value of a
// failed Result is a programming error and asserts in debug builds.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>

#include "support/error.h"

namespace support {

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : error_(std::move(error)) {  // NOLINT
    assert(error_ && "a failed Result needs an error");
  }
  template <class U,
            std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                 !std::is_same_v<std::decay_t<U>, T> &&
                                 !std::is_same_v<std::decay_t<U>, Error> &&
                                 !std::is_same_v<std::decay_t<U>, std::nullptr_t>,
                             int> = 0>
  Result(U&& v) : value_(T(std::forward<U>(v))) {}  // NOLINT

  bool ok() const noexcept { return !error_; }
  const Error& error() const noexcept { return error_; }

  T& value() & {
    assert(ok());
    return *value_;
  }
  const T& value() const& {
    assert(ok());
    return *value_;
  }
  T&& value() && {
    assert(ok());
    return std::move(*value_);
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::optional<T> value_;
  Error error_;
};

}  // namespace support
