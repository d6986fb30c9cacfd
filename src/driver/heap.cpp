// How the C library's allocator grows and shrinks its heaps.
#include <cstdlib>  // defines __GLIBC__ where the C library is glibc
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__GLIBC__) && defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#endif

#include "driver/driver.h"
#include "support/bytes.h"

// Builds whose allocator is not glibc's own (sanitizers bring theirs).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKETCH_FOREIGN_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define SKETCH_FOREIGN_MALLOC 1
#endif
#endif

namespace driver {

void tuneHeap() {
#if defined(__GLIBC__)
  // By default a worker thread's heap grows by the few pages each new
  // allocation needs, one mprotect call each, and gives back all but
  // 128 KiB of its free top at once, to fault the same pages in again
  // moments later. Output trees and file buffers come and go in megabytes;
  // with 2 MiB of slack each way, a run of a document of many small files
  // takes about a fifth fewer page faults, for up to 2 MiB more resident
  // memory.
  mallopt(M_TOP_PAD, 2 << 20);
#endif
}

#if defined(__GLIBC__) && defined(__linux__) && !defined(SKETCH_FOREIGN_MALLOC)
namespace {

// glibc gives every thread arena but the first a heap of its own: a
// reservation of 64 MiB aligned to its size (free() finds a chunk's heap by
// rounding the chunk's address down), readable and writable from its start
// as far as the heap has grown.
constexpr std::uintptr_t kHeapSpan = std::uintptr_t{64} << 20;
using support::kHugePage;

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25  // Linux 6.1 and later; older kernels refuse it
#endif

std::uintptr_t parseHex(std::string_view s) {
  std::uintptr_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  return ec == std::errc() && end == s.data() + s.size() ? v : 0;
}

// The end of the private anonymous writable mapping that starts at base,
// or 0 when no such mapping starts there.
std::uintptr_t anonymousMappingEnd(std::uintptr_t base) {
  int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::string maps;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    maps.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Lines read "start-end perms offset device inode [path]".
  std::string_view rest = maps;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    std::size_t dash = line.find('-');
    std::size_t space = line.find(' ');
    if (dash >= space || space == std::string_view::npos) continue;
    if (parseHex(line.substr(0, dash)) != base) continue;
    std::string_view fields = line.substr(space + 1);
    bool anonymous = fields.find('/') == std::string_view::npos &&
                     fields.find('[') == std::string_view::npos;
    if (fields.substr(0, 4) != "rw-p" || !anonymous) return 0;
    return parseHex(line.substr(dash + 1, space - dash - 1));
  }
  return 0;
}

}  // namespace

void adviseThreadHeap() {
  // A conversion thread's heap holds its output trees, file texts and small
  // entries: a few megabytes, which on a virtual machine cost 10-15 us per
  // 4 KiB page faulted in, against a quarter of a microsecond per 4 KiB for
  // a huge page. So the heap is advised for huge pages as it grows, and its
  // first 2 MiB, where the arena's own records already sit on small pages,
  // are gathered into one. Advice only: when the kernel or the heap's
  // layout is not as expected, nothing changes.
  void* probe = std::malloc(1);  // the first allocation gives the thread its arena
  auto at = reinterpret_cast<std::uintptr_t>(probe);
  std::free(probe);
  std::uintptr_t base = at & ~(kHeapSpan - 1);
  std::uintptr_t end = at ? anonymousMappingEnd(base) : 0;
  if (end <= at || end > base + kHeapSpan) return;  // not a thread heap
  auto* heap = reinterpret_cast<void*>(base);
  ::madvise(heap, kHeapSpan, MADV_HUGEPAGE);
  if (end - base >= kHugePage) ::madvise(heap, kHugePage, MADV_COLLAPSE);
}
#else
void adviseThreadHeap() {}
#endif

}  // namespace driver
