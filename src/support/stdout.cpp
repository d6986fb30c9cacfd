#include "support/stdout.h"

#include <cerrno>
#include <unistd.h>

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

void Stdout(std::string_view text) { (void)WriteAll(1, text); }

}  // namespace support
