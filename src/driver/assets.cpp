// Export of archived assets: images and the morvane folder.
//
// Every file is reached through the descriptor of its directory, never
// through a path, and a copy becomes visible only once it is whole: it is
// written to a temporary file in the same directory and renamed over its
// final name at the end. A copy that fails removes its temporary file and
// leaves whatever had that name before (an earlier entry with the same last
// name component) as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "driver/driver.h"
#include "support/path.h"

namespace driver {
namespace {

// A temporary file in a directory, removed unless it was renamed into
// place.
class TempFile {
 public:
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!name_.empty()) ::unlinkat(dirFd_, name_.c_str(), 0);
  }

  // Creates a fresh temporary file in dir. The name is made unique with
  // O_EXCL: an entry of the archive may bear any name, including one of
  // these.
  support::Error create(const OutputDir& dir, const std::string& shownPath) {
    static unsigned counter = 0;
    dirFd_ = dir.fd;
    for (int attempt = 0;; ++attempt) {
      std::string name = ".sketch-copy-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
      int fd;
      do {
        fd = ::openat(dir.fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      } while (fd < 0 && errno == EINTR);
      if (fd >= 0) {
        fd_ = fd;
        name_ = std::move(name);
        return {};
      }
      if (errno != EEXIST || attempt >= 100) return errnoError("open", shownPath, errno);
    }
  }

  int fd() const { return fd_; }

  // Closes the file. Errors: errnoError("close", ...).
  support::Error close(const std::string& shownPath) {
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return errnoError("close", shownPath, errno);
    return {};
  }

  // Renames the closed file to name, replacing a file of that name.
  support::Error commit(const std::string& name, const std::string& shownPath) {
    if (::renameat(dirFd_, name_.c_str(), dirFd_, name.c_str()) != 0) {
      return errnoError("rename", shownPath, errno);
    }
    name_.clear();
    return {};
  }

 private:
  int dirFd_ = -1;
  int fd_ = -1;
  std::string name_;
};

// Writes the entry's bytes to fd, as they come: an entry that transform may
// replace is read whole and passed through it; any other is copied piece by
// piece as it is inflated, so that no copy holds a large entry whole. Sets
// copied to the bytes written.
support::Error copyEntry(archive::Extractor& archive, std::string_view fileName,
                         const Transform& transform, const ReadWhole& readWhole, int fd,
                         const std::string& path, uint64_t& copied) {
  auto size = archive.ContentSize(fileName);
  if (!size.ok()) return support::Wrap(size.error(), "failed to load data of archived file");
  if (!readWhole || readWhole(*size)) {
    auto data = archive.LoadContent(fileName);
    if (!data.ok()) return support::Wrap(data.error(), "failed to load data of archived file");
    auto replaced = transform(*data);
    if (!replaced.ok()) return support::Wrap(replaced.error(), "failed to transform archived file data");
    std::string_view out = replaced->has_value() ? **replaced : std::string_view(*data);
    if (auto err = writeFile(fd, out, path)) {
      return support::Wrap(err, "failed to copy data of an archived file");
    }
    copied = out.size();
    return {};
  }
  // The sink's failures are the output's; any other is the entry's.
  support::Error writeErr;
  auto err = archive.CopyContent(fileName, [&](std::string_view piece) {
    writeErr = writeFile(fd, piece, path);
    copied += piece.size();
    return writeErr;
  });
  if (!err) return {};
  if (writeErr) return support::Wrap(err, "failed to copy data of an archived file");
  return support::Wrap(err, "failed to load data of archived file");
}

}  // namespace

support::Result<OutputDir> createDir(const OutputDir& dir, std::string_view subdirName) {
  std::string dirPath = support::Join(dir.path, subdirName);
  std::string name = support::Clean(subdirName);
  auto failed = [&](int errnum) {
    return support::Wrap(errnoError("mkdir", dirPath, errnum), "failed to create directory: " + dirPath);
  };
  if (name == "." || name == ".." || name.find('/') != std::string::npos) return failed(EINVAL);
  if (::mkdirat(dir.fd, name.c_str(), 0744) != 0) return failed(errno);
  int fd = ::openat(dir.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  return OutputDir{fd, std::move(dirPath)};
}

bool isDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

support::Error storeArchiveContent(archive::Extractor& archive, const OutputDir& dir,
                                   std::string_view fileName, const Transform& transform,
                                   const ReadWhole& readWhole) {
  // Entries of nested folders all land directly in dir. A last part of
  // "", "." or ".." names a directory (dir or the one above), which is
  // passed over, so nothing is written outside dir.
  size_t slash = fileName.rfind('/');
  std::string last(slash == std::string_view::npos ? fileName : fileName.substr(slash + 1));
  std::string path = support::Join(dir.path, last);
  if (last.empty() || last == "." || last == "..") return {};
  // A NUL byte cannot be part of a file name: such an entry is a file that
  // cannot be created (rather than one cut short at the NUL).
  if (last.find('\0') != std::string::npos) {
    return support::Wrap(errnoError("open", path, EINVAL), "failed to create output file");
  }
  // What the name holds now: a directory is passed over; a symbolic link
  // (which no copy makes) is refused as an open without following it
  // would be.
  struct stat st;
  if (::fstatat(dir.fd, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    if (S_ISLNK(st.st_mode)) {
      return support::Wrap(errnoError("open", path, ELOOP), "failed to create output file");
    }
  } else if (errno != ENOENT) {
    // A name the file system cannot hold (too long) fails here, as its
    // open would.
    return support::Wrap(errnoError("open", path, errno), "failed to create output file");
  }

  TempFile temp;
  if (auto err = temp.create(dir, path)) return support::Wrap(err, "failed to create output file");
  uint64_t copied = 0;
  if (auto err = copyEntry(archive, fileName, transform, readWhole, temp.fd(), path, copied)) {
    return err;
  }
  if (auto err = temp.close(path)) return support::Wrap(err, "failed to close output file");
  if (auto err = temp.commit(last, path)) return support::Wrap(err, "failed to create output file");
  // An empty entry copies completely into an empty file, which stays.
  if (copied == 0) return ErrNoDataCopied;
  return {};
}

}  // namespace driver
