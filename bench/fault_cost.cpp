// What fresh memory costs on this machine: the time to touch every 4 KiB
// page of a new anonymous mapping once, on small pages, prefaulted in one
// call (MADV_POPULATE_WRITE), and on huge pages. On the virtual machines
// the converter runs on, a small-page fault costs tens of thousands of
// instructions, which is why its large buffers are mapped with huge pages.
//
//   build/bench/fault_cost [MiB]     # default 32
#include <sys/mman.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr size_t kPage = 4096;

enum class Mode { Small, Populated, Huge };

// Microseconds per 4 KiB page to map, touch and unmap bytes of memory.
double perPage(size_t bytes, Mode mode) {
  void* m = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) {
    std::perror("mmap");
    std::exit(1);
  }
  auto* p = static_cast<volatile char*>(m);
  ::madvise(m, bytes, mode == Mode::Huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
  auto start = std::chrono::steady_clock::now();
#ifdef MADV_POPULATE_WRITE
  if (mode == Mode::Populated) ::madvise(m, bytes, MADV_POPULATE_WRITE);
#endif
  for (size_t i = 0; i < bytes; i += kPage) p[i] = 1;
  auto end = std::chrono::steady_clock::now();
  ::munmap(m, bytes);
  return std::chrono::duration<double, std::micro>(end - start).count() /
         static_cast<double>(bytes / kPage);
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 32;
  if (mib == 0) mib = 32;
  const size_t bytes = mib << 20;
  std::printf("us per 4 KiB page, %zu MiB each (3 rounds)\n", mib);
  for (int round = 0; round < 3; ++round) {
    std::printf("small pages %6.2f   prefaulted %6.2f   huge pages %6.2f\n",
                perPage(bytes, Mode::Small), perPage(bytes, Mode::Populated),
                perPage(bytes, Mode::Huge));
  }
  return 0;
}
