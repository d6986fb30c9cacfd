// Export of archived assets: images and the morvane folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "driver/driver.h"
#include "support/path.h"

namespace driver {

support::Result<std::string> createDir(std::string_view outputDir, std::string_view subdirName) {
  std::string dirPath = support::Join(outputDir, subdirName);
  if (::mkdir(dirPath.c_str(), 0744) != 0) {
    return support::Wrap(errnoError("mkdir", dirPath, errno),
                         "failed to create directory: " + dirPath);
  }
  return dirPath;
}

bool isDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

support::Error storeArchiveContent(archive::Extractor& archive, std::string_view outputDir,
                                   std::string_view fileName, const Transform& transform) {
  // Entries of nested folders all land directly in outputDir. A last part
  // of "", "." or ".." joins back to a directory, which the open below
  // refuses and the isDir check then passes over, so nothing is written
  // outside outputDir.
  size_t slash = fileName.rfind('/');
  std::string_view last = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  std::string path = support::Join(outputDir, last);
  // A NUL byte cannot be part of a file name: such an entry is a file that
  // cannot be created (rather than one cut short at the NUL).
  if (last.find('\0') != std::string_view::npos) {
    return support::Wrap(errnoError("open", path, EINVAL), "failed to create output file");
  }

  auto fd = createFile(path, /*noFollow=*/true);
  if (!fd.ok()) {
    if (isDir(path)) return {};
    return support::Wrap(fd.error(), "failed to create output file");
  }
  // Until the copy is complete, a failure closes the file and removes it:
  // a truncated or empty file must not pass for an asset. (An empty entry
  // copies completely into an empty file, which stays.)
  struct Partial {
    int fd;
    const std::string& path;
    bool open = true;
    bool keep = false;
    ~Partial() {
      if (open) ::close(fd);
      if (!keep) ::unlink(path.c_str());
    }
  } partial{*fd, path};

  auto data = archive.LoadContent(fileName);
  if (!data.ok()) return support::Wrap(data.error(), "failed to load data of archived file");
  auto replaced = transform(*data);
  if (!replaced.ok()) return support::Wrap(replaced.error(), "failed to transform archived file data");
  std::string_view out = replaced->has_value() ? **replaced : std::string_view(*data);
  if (auto err = writeFile(*fd, out, path)) {
    return support::Wrap(err, "failed to copy data of an archived file");
  }
  if (out.empty()) {
    partial.keep = true;
    return ErrNoDataCopied;
  }
  partial.open = false;
  if (::close(*fd) != 0) {
    return support::Wrap(errnoError("close", path, errno), "failed to close output file");
  }
  partial.keep = true;
  return {};
}

}  // namespace driver
