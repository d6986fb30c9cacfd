// Whole runs: the input is a document archive, converted by driver::Main
// into a fresh output directory with pages processed one after another;
// the directory is removed afterwards.
//
// A fatal condition comes back from Main as status 1, an ordinary outcome
// of a run. The checks: Main returns 0 or 1; nothing is written outside the
// output directory; after any run, converted or stopped, no descriptor is
// left open but the locks on the output directory and on the directories
// above it, which the program holds until it ends or until the next run
// releases them.
//
// Mutating a zip file byte by byte mostly breaks a checksum or an offset,
// and the run stops in the extractor. So two mutations in three take the
// archive apart with the program's own extractor, mutate one entry's name,
// data or method (or drop or repeat an entry) and write it again with the
// test kit's zip writer, with consistent sizes and CRC-32; the third is a
// plain byte mutation, which keeps the broken archives coming.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "driver/driver.h"
#include "fuzz_check.h"
#include "testkit/zip.h"

// libFuzzer's mutator; weak, since the replay build has none (and never
// calls the custom mutator below).
extern "C" __attribute__((weak)) size_t LLVMFuzzerMutate(uint8_t* data, size_t size,
                                                         size_t maxSize);

namespace {

namespace fs = std::filesystem;

// One directory per process: the document (rewritten for each input), the
// output directory (made by the run, removed after it) and the archive the
// mutator takes apart (removed after each use).
struct Places {
  std::string base, doc, out, mutating;

  Places() {
    const char* tmp = std::getenv("TMPDIR");
    base = std::string(tmp && *tmp ? tmp : "/tmp") + "/sketch-fuzz-run-XXXXXX";
    fuzz::Require(::mkdtemp(base.data()) != nullptr, "mkdtemp");
    doc = base + "/doc.sketch";
    out = base + "/out";
    mutating = base + "/mutating.sketch";
    ::setenv("VANDRIX_SEQUENTIAL_PROCESSING", "1", 1);
    // A few kilobytes can name many overlapping entries of a megabyte each;
    // a lower limit keeps such runs short. The checks are the same.
    ::setenv("VANDRIX_MAX_INFLATED_BYTES", "67108864", 1);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(Get().base, ec);
    });
  }

  static const Places& Get() {
    static Places* places = new Places;  // used by the exit handler
    return *places;
  }
};

std::string descriptorTarget(int fd) {
  char buf[4096];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Every open descriptor and what it refers to.
std::map<int, std::string> openDescriptors() {
  std::map<int, std::string> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  fuzz::Require(dir != nullptr, "opendir /proc/self/fd");
  const int own = ::dirfd(dir);
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    int fd = std::atoi(e->d_name);
    if (fd != own) fds[fd] = descriptorTarget(fd);
  }
  ::closedir(dir);
  return fds;
}

void writeInput(const std::string& path, const uint8_t* data, size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  fuzz::Require(fd >= 0, "open input file");
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    fuzz::Require(n > 0, "write input file");
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

// An entry mutated in place by libFuzzer's own mutators, growing by at
// most room bytes.
void mutateText(std::string& s, size_t room) {
  size_t size = s.size();
  s.resize(size + room + 1);
  size_t n = LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(s.data()), size, s.size());
  s.resize(n);
}

// The entries of an archive the extractor reads whole (previews left out,
// a repeated name once), each deflated; nothing for any other input.
std::vector<testkit::zip::Entry> takeApart(const uint8_t* data, size_t size, size_t maxSize) {
  const Places& places = Places::Get();
  writeInput(places.mutating, data, size);
  std::vector<testkit::zip::Entry> list;
  {
    auto zip = archive::NewZip(places.mutating, archive::Limits{maxSize * 4});
    auto payload = zip->Payload([](std::string_view) { return false; });
    if (payload.ok()) {
      for (const archive::Entry& e : payload->entries()) {
        list.push_back(testkit::zip::Deflated(e.name, std::string(e.content.view())));
      }
    }
    zip->Close();
  }
  ::unlink(places.mutating.c_str());
  return list;
}

size_t mutateArchive(uint8_t* data, size_t size, size_t maxSize, std::mt19937& rng) {
  std::vector<testkit::zip::Entry> list = takeApart(data, size, maxSize);
  if (list.empty()) return 0;
  size_t pick = rng() % list.size();
  const size_t room = maxSize > size ? maxSize - size : 0;
  switch (rng() % 16) {
    case 0:
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(pick));
      break;
    case 1:
      list.push_back(list[pick]);
      break;
    case 2:
    case 3:
      mutateText(list[pick].name, std::min<size_t>(room, 64));
      break;
    case 4:
      list[pick].method = testkit::zip::kStored;
      break;
    case 5:
      list[pick].descriptor = testkit::zip::Descriptor{};
      break;
    default:
      mutateText(list[pick].data, room);
      break;
  }
  testkit::zip::Archive a;
  a.entries = std::move(list);
  a.zip64 = rng() % 16 == 0;
  std::string rebuilt = testkit::zip::Bytes(a);
  if (rebuilt.size() > maxSize) return 0;
  std::memcpy(data, rebuilt.data(), rebuilt.size());
  return rebuilt.size();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)Places::Get();
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
  std::mt19937 rng(seed);
  if (rng() % 3 != 0) {
    if (size_t n = mutateArchive(data, size, maxSize, rng)) return n;
  }
  return LLVMFuzzerMutate(data, size, maxSize);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Places& places = Places::Get();
  writeInput(places.doc, data, size);
  const std::map<int, std::string> before = openDescriptors();

  std::vector<std::string> args = {"sketch", "-output", places.out, "-log-level", "none",
                                   places.doc};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int status = driver::Main(static_cast<int>(args.size()), argv.data());
  fuzz::Require(status == 0 || status == 1, "run returned a status other than 0 or 1");

  // What a run keeps open: the locks on its output directory and on the
  // directories above it (those of the previous run were released by this
  // one). They stay open: the program's lock still holds their numbers and
  // closes them when the next run starts.
  for (const auto& [fd, target] : openDescriptors()) {
    auto was = before.find(fd);
    if (was != before.end() && was->second == target) continue;
    bool above = target == "/" || places.out.rfind(target + "/", 0) == 0;
    fuzz::Require(target == places.out || target == places.out + " (deleted)" || above,
                  "descriptor left open");
  }
  for (const auto& e : fs::directory_iterator(places.base)) {
    fuzz::Require(e.path() == places.doc || e.path() == places.out,
                  "file written outside the output directory");
  }
  std::error_code ec;
  fs::remove_all(places.out, ec);
  fuzz::Require(!ec, "output directory not removable");
  return 0;
}
