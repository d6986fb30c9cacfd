#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "driver/exit.h"
#include "support/log.h"
#include "support/stdout.h"

namespace driver {

const support::Error ErrNoDataCopied = support::Sentinel("no data of archived file copied");
const support::Error ErrUnsafeFileName =
    support::Sentinel("object id does not name a file in the output directory");

void fatal(std::string_view msg, const support::Error& err) {
  (void)logging::Error(msg, err);
  // Standard output and the log are unbuffered, so nothing is lost; _exit
  // also stops page workers that are still running without unwinding them.
  exitProcess(1);
}

support::Error errnoError(std::string_view op, std::string_view path, int errnum) {
  std::string reason = std::strerror(errnum);
  // System messages read "No such file or directory"; inside a longer
  // error text they are written in lower case.
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  std::string msg;
  msg.reserve(op.size() + path.size() + reason.size() + 3);
  msg.append(op).append(" ").append(path).append(": ").append(reason);
  return support::New(std::move(msg));
}

support::Result<int> createFile(const std::string& path, bool noFollow) {
  int flags = O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0);
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errnoError("open", path, errno);
  return fd;
}

support::Result<LayerFile> createLayerFile(const std::string& outputDir,
                                           std::string_view base) {
  std::string path;
  path.reserve(outputDir.size() + base.size() + 6);
  path.append(outputDir).append("/").append(base).append(".json");
  // The base is an object id taken from the document: a "/" would reach
  // into (or out of) other directories and a NUL byte would cut the path
  // short, so such an id is treated as a file that cannot be created.
  if (base.find('/') != std::string_view::npos || base.find('\0') != std::string_view::npos) {
    return support::Wrap(ErrUnsafeFileName, "open " + path);
  }
  auto fd = createFile(path, /*noFollow=*/true);
  if (!fd.ok()) return fd.error();
  return LayerFile{*fd, std::move(path)};
}

support::Error writeFile(int fd, std::string_view data, std::string_view path) {
  if (!support::WriteAll(fd, data)) return errnoError("write", path, errno);
  return {};
}

support::Error writeFile(int fd, std::span<const std::string_view> parts, std::string_view path) {
  if (!support::WriteAll(fd, parts)) return errnoError("write", path, errno);
  return {};
}

}  // namespace driver
