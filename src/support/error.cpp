/*
 * Errors form chains of counted nodes: a new node starts with one reference, owned by the returned
 * handle, and Wrap() takes another on its cause, which release() drops when the wrapper is
 * deleted. Static nodes skip the counting.
 */
#include "support/error.h"

#include <cctype>
#include <cstring>

namespace support {
namespace detail {

void retain(const ErrorNode* n) noexcept {
  if (n && !n->isStatic) n->refs.fetch_add(1, std::memory_order_relaxed);
}

void release(const ErrorNode* n) noexcept {
  // Iterative so that a long cause chain cannot exhaust the stack.
  while (n && !n->isStatic) {
    // fetch_sub returns the old count, so 1 means this was the last reference.
    if (n->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    const ErrorNode* cause = n->cause;
    delete n;
    n = cause;
  }
}

}  // namespace detail

Error New(std::string message) {
  auto* n = new detail::ErrorNode;
  n->message = std::move(message);
  return Error(n);
}

Error Sentinel(std::string_view message) {
  auto* n = new detail::ErrorNode;  // lives for the whole process
  n->message = std::string(message);
  n->isStatic = true;
  return Error(n);
}

Error Wrap(const Error& cause, std::string_view context) {
  if (!cause) return Error();
  auto* n = new detail::ErrorNode;
  // The 2 is for ": ", so wrapping "denied" in "open" takes 4 + 2 + 6 = 12 bytes.
  n->message.reserve(context.size() + 2 + cause.message().size());
  n->message.append(context).append(": ").append(cause.message());
  detail::retain(cause.node_);
  n->cause = cause.node_;
  return Error(n);
}

bool Is(const Error& err, const Error& target) noexcept {
  // A null target matches only success; the loop below stops at null and could not tell.
  if (!target) return !err;
  for (const detail::ErrorNode* n = err.node_; n; n = n->cause) {
    if (n == target.node_) return true;
  }
  return false;
}

std::string SystemReason(int errnum) {
  std::string reason = std::strerror(errnum);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

}  // namespace support
