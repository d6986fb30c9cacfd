// The output directory: where it may be, one run at a time, and its reset.
//
// The directory is named by the caller and everything in it is deleted, so
// the path is resolved first (symbolic links and "." or ".." included) and
// refused when deleting there would destroy something that is not a
// conversion's output: the file-system root, the current directory or a
// directory above it, the home directory or a directory above it, the
// document or a directory that holds it, or an existing file that is not a
// directory.
//
// One run at a time in a tree: a run holds an exclusive advisory lock
// (flock) on the directory and shared ones on every directory above it that
// it can open, from before it deletes anything until the process ends. A
// second run into the same directory, or into one around it, finds the
// exclusive lock taken (its own exclusive lock meets the first run's
// exclusive or shared one); a run into a directory inside it finds its
// shared lock on that directory refused. Directories above that cannot be
// opened for reading are passed over. The directory
// entry at the path is only ever changed in three ways, each of which fails
// rather than touching a directory another run has locked:
//   - nothing at the path: mkdir, which fails when something appeared;
//   - a symbolic link at the path: the link is unlinked (never its target),
//     which fails when it has been replaced by a directory;
//   - a directory at the path: it is opened and locked, and only once the
//     lock is held and the locked directory is checked to still be the one
//     at the path is it emptied. The directory itself is kept, so a locked
//     directory is never removed or replaced by a run: a second run finds
//     the lock taken and stops before deleting anything.
// A directory just made by mkdir goes through the same lock, check and
// emptying, since another run may have locked, filled and left it between
// the mkdir and the lock. When the path changes under these steps (removed,
// replaced), they start over a few times before giving up.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "driver/driver.h"

namespace driver {
namespace {

#ifdef O_PATH
// A parent directory is only used to reach its entries; O_PATH needs no read
// permission on it.
constexpr int kParentOpenFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kParentOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Rounds of the locking steps before a path that keeps changing is given up.
constexpr int kLockAttempts = 8;

std::optional<std::string> realPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string s(resolved);
  std::free(resolved);
  return s;
}

// True when path is dir or lies below it (both absolute and resolved).
bool within(const std::string& dir, const std::string& path) {
  if (dir == "/") return true;
  return path.compare(0, dir.size(), dir) == 0 &&
         (path.size() == dir.size() || path[dir.size()] == '/');
}

std::string joinPath(const std::string& parent, const std::string& name) {
  return parent == "/" ? "/" + name : parent + "/" + name;
}

// A resolved place: the real path of its parent directory and its own name
// (a single component, never "." or ".."), and the two joined. The root has
// neither parent nor name.
struct Place {
  std::string parent;
  std::string name;
  std::string full;
};

Place splitResolved(const std::string& full) {
  if (full == "/") return {"", "", "/"};
  size_t slash = full.rfind('/');
  return {slash == 0 ? "/" : full.substr(0, slash), full.substr(slash + 1), full};
}

// Resolves path without following a symbolic link as its last component:
// the parent is resolved and the name kept (a last component of "." or ".."
// is resolved with the rest). Fails with the errno of the resolution.
std::optional<Place> resolvePlace(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) {
    errno = ENOENT;
    return std::nullopt;
  }
  size_t slash = p.rfind('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (p == "/" || name == "." || name == "..") {
    auto whole = realPath(p);
    if (!whole) return std::nullopt;
    return splitResolved(*whole);
  }
  std::string parentText =
      slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : p.substr(0, slash));
  auto parent = realPath(parentText);
  if (!parent) return std::nullopt;
  struct stat st;
  if (::stat(parent->c_str(), &st) != 0) return std::nullopt;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return std::nullopt;
  }
  return Place{*parent, name, joinPath(*parent, name)};
}

// The home directory: $HOME, or when that is unset or empty the one the
// password database gives the account the program runs as.
std::optional<std::string> homeDir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home);
  std::vector<char> buf(16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE &&
         buf.size() < (size_t{1} << 20)) {
    buf.resize(buf.size() * 2);
  }
  if (!found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
  return std::string(found->pw_dir);
}

// A place the output directory must not be at or above.
struct Guard {
  std::string path;
  const char* is;     // reason when the output directory is the place
  const char* holds;  // reason when it lies above it
};

std::vector<Guard> guards(const std::string& docPath) {
  std::vector<Guard> out;
  if (auto cwd = realPath(".")) {
    out.push_back({*cwd, "is the current directory", "holds the current directory"});
  }
  if (auto home = homeDir()) {
    if (auto h = realPath(*home)) out.push_back({*h, "is the home directory", "holds the home directory"});
  }
  // The document itself, resolved through links; one that does not exist
  // still keeps the directories above where it would be.
  std::optional<std::string> doc = realPath(docPath);
  if (!doc) {
    if (auto place = resolvePlace(docPath)) doc = place->full;
  }
  if (doc) out.push_back({*doc, "is the input document", "holds the input document"});
  return out;
}

support::Error refuse(const std::string& outputDir, std::string_view why) {
  std::string msg = "output directory ";
  msg.append(outputDir).append(" ").append(why);
  return support::New(std::move(msg));
}

// Why the resolved place (or where a link there leads) must not be
// emptied, or no error. The text names the resolved place when it differs
// from what the caller wrote.
support::Error checkPlace(const std::string& outputDir, const std::string& place,
                          const std::vector<Guard>& guards) {
  std::string shown = outputDir;
  if (place != outputDir) shown.append(" (").append(place).append(")");
  if (place == "/") return refuse(shown, "is the file-system root");
  for (const auto& g : guards) {
    if (place == g.path) return refuse(shown, g.is);
    if (within(place, g.path)) return refuse(shown, g.holds);
  }
  return {};
}

support::Error checkPlaceOf(const std::string& outputDir, const Place& place,
                            const std::string& docPath) {
  auto all = guards(docPath);
  if (auto err = checkPlace(outputDir, place.full, all)) return err;
  struct stat st;
  if (::lstat(place.full.c_str(), &st) != 0) return {};
  if (S_ISLNK(st.st_mode)) {
    // Only the link is replaced, but a link that leads to a place that
    // must not be emptied is refused as that place would be: the caller
    // asked for that place. A dangling link is simply replaced.
    auto target = realPath(place.full);
    if (!target) return {};
    if (auto err = checkPlace(outputDir, *target, all)) return err;
    if (::stat(target->c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      return refuse(outputDir, "exists and is not a directory");
    }
    return {};
  }
  if (!S_ISDIR(st.st_mode)) return refuse(outputDir, "exists and is not a directory");
  return {};
}

// Removes everything inside the directory open at fd. Symbolic links are
// removed, never followed; every step goes through descriptors, so no
// path outside the directory is ever reached. path names fd in errors.
support::Error emptyDir(int fd, const std::string& path) {
  int listFd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return errnoError("open", path, errno);
  DIR* dir = ::fdopendir(listFd);
  if (!dir) {
    int e = errno;
    ::close(listFd);
    return errnoError("open", path, e);
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) break;
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  int readErr = errno;
  ::closedir(dir);
  if (readErr != 0) return errnoError("read", path, readErr);

  for (const auto& name : names) {
    std::string child = path + "/" + name;
    struct stat st;
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return errnoError("stat", child, errno);
    }
    int flags = 0;
    if (S_ISDIR(st.st_mode)) {
      int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) return errnoError("open", child, errno);
      auto err = emptyDir(sub, child);
      ::close(sub);
      if (err) return err;
      flags = AT_REMOVEDIR;
    }
    if (::unlinkat(fd, name.c_str(), flags) != 0 && errno != ENOENT) {
      return errnoError("remove", child, errno);
    }
  }
  return {};
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// One round of the locking steps on the entry name of the directory
// parentFd. Returns the locked descriptor, -1 when the entry changed under
// the steps (start over), or an error.
support::Result<int> lockOnce(int parentFd, const std::string& name, const std::string& outputDir) {
  struct stat st;
  if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return errnoError("stat", outputDir, errno);
    if (::mkdirat(parentFd, name.c_str(), 0744) != 0) {
      if (errno == EEXIST) return -1;
      return errnoError("mkdir", outputDir, errno);
    }
  } else if (S_ISLNK(st.st_mode)) {
    if (::unlinkat(parentFd, name.c_str(), 0) != 0) {
      if (errno == ENOENT || errno == EISDIR || errno == EPERM) return -1;
      return errnoError("remove", outputDir, errno);
    }
    return -1;  // now absent: made on the next round
  } else if (!S_ISDIR(st.st_mode)) {
    return refuse(outputDir, "exists and is not a directory");
  }

  int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return -1;
    return errnoError("open", outputDir, errno);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return refuse(outputDir, "is in use by another run");
    return errnoError("lock", outputDir, e);
  }
  struct stat locked, atPath;
  if (::fstat(fd, &locked) != 0 ||
      ::fstatat(parentFd, name.c_str(), &atPath, AT_SYMLINK_NOFOLLOW) != 0 ||
      !sameFile(locked, atPath)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Shared locks on the directories above the resolved place, parent first.
// A directory that cannot be opened for reading is passed over (flock needs
// a descriptor that a path-only open does not give). Fails when another
// run holds one of them as its output directory.
support::Result<std::vector<int>> lockAbove(const std::string& parent,
                                            const std::string& outputDir) {
  std::vector<int> held;
  auto releaseAll = [&] {
    for (int fd : held) ::close(fd);
    held.clear();
  };
  std::string dir = parent;
  for (;;) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        int e = errno;
        ::close(fd);
        releaseAll();
        if (e == EWOULDBLOCK) {
          return refuse(outputDir, "lies inside " + dir + ", the output directory of another run");
        }
        return errnoError("lock", dir, e);
      }
      held.push_back(fd);
    }
    if (dir == "/") break;
    dir = splitResolved(dir).parent;
  }
  return held;
}

// A path that cannot be resolved cannot be created either; the error reads
// as the failed mkdir it stands for.
support::Error unresolvable(const std::string& outputDir) {
  return errnoError("mkdir", outputDir, errno);
}

}  // namespace

support::Error checkOutputDir(const std::string& outputDir, const std::string& docPath) {
  auto place = resolvePlace(outputDir);
  if (!place) return unresolvable(outputDir);
  return checkPlaceOf(outputDir, *place, docPath);
}

OutputLock& OutputLock::operator=(OutputLock&& o) noexcept {
  if (this != &o) {
    release();
    dir_ = std::exchange(o.dir_, -1);
    above_ = std::move(o.above_);
  }
  return *this;
}

void OutputLock::release() {
  if (dir_ >= 0) ::close(dir_);
  dir_ = -1;
  for (int fd : above_) ::close(fd);
  above_.clear();
}

support::Result<OutputLock> prepareOutputDir(const std::string& outputDir,
                                             const std::string& docPath) {
  auto place = resolvePlace(outputDir);
  if (!place) return unresolvable(outputDir);
  if (auto err = checkPlaceOf(outputDir, *place, docPath)) return err;

  auto above = lockAbove(place->parent, outputDir);
  if (!above.ok()) return above.error();
  OutputLock lock(-1, std::move(*above));

  int parentFd = ::open(place->parent.c_str(), kParentOpenFlags);
  if (parentFd < 0) return errnoError("mkdir", outputDir, errno);
  support::Result<int> locked = -1;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    locked = lockOnce(parentFd, place->name, outputDir);
    if (!locked.ok() || *locked >= 0) break;
  }
  ::close(parentFd);
  if (!locked.ok()) return locked.error();
  if (*locked < 0) return refuse(outputDir, "kept changing while it was being prepared");
  int fd = *locked;
  lock.setDir(fd);

  if (auto err = emptyDir(fd, outputDir)) return err;
  // A directory that existed keeps its permission bits: the caller chose
  // them (a private 0700 directory stays private).
  return lock;
}

support::Result<int> resetOutputDir(const std::string& outputDir, const std::string& docPath) {
  // The program runs once per process and the locks are held until the
  // process ends (close-on-exec keeps them out of any child). A harness
  // that runs one conversion after another in its process is done with the
  // previous run's directory when the next one starts, so those locks are
  // released here first.
  static OutputLock held;
  held.release();
  auto lock = prepareOutputDir(outputDir, docPath);
  if (!lock.ok()) return lock.error();
  held = std::move(*lock);
  return held.fd();
}

}  // namespace driver
