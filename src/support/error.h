// Error values.
//
// An Error is a pointer-sized handle to an immutable node; a null handle
// means success, so the success path costs one null check. Sentinel errors
// are static nodes defined once by the folder that owns them and compared by
// address with Is(); wrapped errors keep their cause so Is() still finds the
// sentinel underneath. Nodes are reference counted atomically, so an Error can
// be shared between worker threads.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

namespace support {

class Error;

namespace detail {
struct ErrorNode {
  std::string message;  // full text, "context: cause" for wrapped errors
  const ErrorNode* cause = nullptr;
  bool isStatic = false;
  mutable std::atomic<long> refs{1};
};
void retain(const ErrorNode* n) noexcept;
void release(const ErrorNode* n) noexcept;
}  // namespace detail

class [[nodiscard]] Error {
 public:
  Error() noexcept = default;
  Error(std::nullptr_t) noexcept {}
  Error(const Error& o) noexcept : node_(o.node_) { detail::retain(node_); }
  Error(Error&& o) noexcept : node_(std::exchange(o.node_, nullptr)) {}
  Error& operator=(const Error& o) noexcept {
    if (this != &o) {
      detail::retain(o.node_);
      detail::release(node_);
      node_ = o.node_;
    }
    return *this;
  }
  Error& operator=(Error&& o) noexcept {
    if (this != &o) {
      detail::release(node_);
      node_ = std::exchange(o.node_, nullptr);
    }
    return *this;
  }
  ~Error() { detail::release(node_); }

  /// True when this handle carries an error.
  explicit operator bool() const noexcept { return node_ != nullptr; }
  bool ok() const noexcept { return node_ == nullptr; }

  /// The full message text; empty for success.
  std::string_view message() const noexcept {
    return node_ ? std::string_view(node_->message) : std::string_view();
  }

  /// Identity comparison of the handles themselves (not of the cause chain).
  friend bool operator==(const Error& a, const Error& b) noexcept {
    return a.node_ == b.node_;
  }

 private:
  friend Error New(std::string message);
  friend Error Wrap(const Error& cause, std::string_view context);
  friend Error Sentinel(std::string_view message);
  friend bool Is(const Error& err, const Error& target) noexcept;
  explicit Error(const detail::ErrorNode* n) noexcept : node_(n) {}
  const detail::ErrorNode* node_ = nullptr;
};

/// A new error with the given message and no cause.
Error New(std::string message);

/// A static, never-freed error for package-level sentinels. Define each one
/// once: `const Error ErrX = Sentinel("x happened");`.
Error Sentinel(std::string_view message);

/// Wraps cause with context: message "context: cause". Wrapping no error
/// yields no error.
Error Wrap(const Error& cause, std::string_view context);

/// The system's text for errnum as it reads inside a longer message: "no
/// such file or directory" (the system writes "No such ...").
std::string SystemReason(int errnum);

/// True when err or any error in its cause chain is target (by address).
bool Is(const Error& err, const Error& target) noexcept;

}  // namespace support
