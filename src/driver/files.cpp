#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "driver/driver.h"
#include "support/path.h"
#include "support/stdout.h"

namespace driver {

const support::Error ErrNoDataCopied = support::Sentinel("no data of archived file copied");
const support::Error ErrUnsafeFileName =
    support::Sentinel("object id does not name a file in the output directory");

namespace {

// A fault of the machine keeps its errno's own sentinel as the cause of
// the error errnoError makes, so that the message reads as before ("write
// path: no space left on device") and the fault is still recognised after
// it has been wrapped.
constexpr int kMachineFaults[] = {ENOSPC, EDQUOT, EIO, EFBIG, EMFILE, ENFILE, EROFS};

const support::Error* machineFaultSentinel(int errnum) {
  static const auto* sentinels = [] {
    auto* all = new std::vector<std::pair<int, support::Error>>;
    for (int e : kMachineFaults) all->emplace_back(e, support::Sentinel(support::SystemReason(e)));
    return all;
  }();
  for (const auto& [e, err] : *sentinels) {
    if (e == errnum) return &err;
  }
  return nullptr;
}

// The output budget of the run.
std::atomic<uint64_t> gWritten{0};
std::atomic<uint64_t> gLimit{kDefaultMaxOutputBytes};

// Takes n bytes from the budget, or says that they would pass it.
bool spend(uint64_t n) {
  uint64_t limit = gLimit.load(std::memory_order_relaxed);
  uint64_t cur = gWritten.load(std::memory_order_relaxed);
  do {
    if (n > limit - std::min(cur, limit)) return false;
  } while (!gWritten.compare_exchange_weak(cur, cur + n, std::memory_order_relaxed));
  return true;
}

support::Error overBudget(std::string_view path) {
  std::string ctx = "write ";
  ctx.append(path);
  return support::Wrap(ErrOutputLimit, ctx);
}

}  // namespace

const support::Error ErrOutputLimit = support::Sentinel("output size limit exceeded");

void startOutputBudget(uint64_t limit) {
  gWritten.store(0, std::memory_order_relaxed);
  gLimit.store(limit, std::memory_order_relaxed);
}

bool isMachineFault(int errnum) { return machineFaultSentinel(errnum) != nullptr; }

bool isFatalWriteError(const support::Error& err) {
  if (!err) return false;
  if (support::Is(err, ErrOutputLimit)) return true;
  for (int e : kMachineFaults) {
    if (support::Is(err, *machineFaultSentinel(e))) return true;
  }
  return false;
}

support::Error errnoError(std::string_view op, std::string_view path, int errnum) {
  std::string context;
  context.reserve(op.size() + path.size() + 1);
  context.append(op).append(" ").append(path);
  if (const support::Error* fault = machineFaultSentinel(errnum)) {
    return support::Wrap(*fault, context);
  }
  std::string msg = std::move(context);
  msg.append(": ").append(support::SystemReason(errnum));
  return support::New(std::move(msg));
}

support::Result<LayerFile> createFileIn(const OutputDir& dir, std::string_view name) {
  std::string path = support::Join(dir.path, name);
  if (name.find('\0') != std::string_view::npos) return errnoError("open", path, EINVAL);
  // The name is cleaned as a relative path: "x/../meta.json" is meta.json,
  // and a name that climbs above dir is refused rather than followed.
  std::string_view relative = name;
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  std::string clean = support::Clean(relative);
  if (clean == ".") return errnoError("open", path, EISDIR);
  if (clean == ".." || clean.rfind("../", 0) == 0) {
    return support::New("open " + path + ": leads outside the output directory");
  }
  int at = dir.fd;
  int owned = -1;
  size_t from = 0;
  for (size_t slash; (slash = clean.find('/', from)) != std::string::npos; from = slash + 1) {
    std::string part = clean.substr(from, slash - from);
    int next = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int e = errno;
    if (owned >= 0) ::close(owned);
    if (next < 0) return errnoError("open", path, e);
    at = owned = next;
  }
  std::string last = clean.substr(from);
  int fd;
  do {
    fd = ::openat(at, last.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  int e = errno;
  if (owned >= 0) ::close(owned);
  if (fd < 0) return errnoError("open", path, e);
  return LayerFile{fd, std::move(path)};
}

support::Result<LayerFile> createLayerFile(const OutputDir& dir, std::string_view base) {
  std::string path;
  path.reserve(dir.path.size() + base.size() + 6);
  path.append(dir.path).append("/").append(base).append(".json");
  // The base is an object id taken from the document: a "/" would reach
  // into (or out of) other directories and a NUL byte would cut the path
  // short, so such an id is treated as a file that cannot be created.
  if (base.find('/') != std::string_view::npos || base.find('\0') != std::string_view::npos) {
    return support::Wrap(ErrUnsafeFileName, "open " + path);
  }
  std::string name(base);
  name.append(".json");
  int fd;
  do {
    fd = ::openat(dir.fd, name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errnoError("open", path, errno);
  return LayerFile{fd, std::move(path)};
}

support::Error writeFile(int fd, std::string_view data, std::string_view path) {
  if (!spend(data.size())) return overBudget(path);
  if (!support::WriteAll(fd, data)) return errnoError("write", path, errno);
  return {};
}

support::Error writeFile(int fd, std::span<const std::string_view> parts, std::string_view path) {
  uint64_t n = 0;
  for (auto p : parts) n += p.size();
  if (!spend(n)) return overBudget(path);
  if (!support::WriteAll(fd, parts)) return errnoError("write", path, errno);
  return {};
}

}  // namespace driver
