/*
 * Writes whole buffers to a file descriptor, looping until the system has taken every byte. The
 * list form gathers parts with writev and uses the single form to finish a part cut short; Stdout
 * ignores a failed write.
 */
#include "support/stdout.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace support {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool WriteAll(int fd, std::span<const std::string_view> parts) {
  constexpr size_t kMaxParts = 16;
  while (!parts.empty()) {
    iovec iov[kMaxParts];
    size_t n = 0;
    for (; n < parts.size() && n < kMaxParts; ++n) {
      iov[n].iov_base = const_cast<char*>(parts[n].data());
      iov[n].iov_len = parts[n].size();
    }
    ssize_t written = ::writev(fd, iov, static_cast<int>(n));
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Drops the parts written whole.
    auto left = static_cast<size_t>(written);
    // With parts of 3, 5 and 4 bytes and 6 written, the first is dropped and left becomes 3, so
    // the second resumes at its offset 3. Using >= also drops empty parts, without which a list of
    // them would loop forever.
    while (!parts.empty() && left >= parts.front().size()) {
      left -= parts.front().size();
      parts = parts.subspan(1);
    }
    if (left > 0) {
      // A short write inside a part: the rest of that part goes on its own.
      if (!WriteAll(fd, parts.front().substr(left))) return false;
      parts = parts.subspan(1);
    }
  }
  return true;
}

void Stdout(std::string_view text) { (void)WriteAll(1, text); }

}  // namespace support
