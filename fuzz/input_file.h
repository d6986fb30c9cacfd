// The file a fuzz target hands to code that opens a path: one per process,
// rewritten for each input, removed when the process exits.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"

namespace fuzz {

class InputFile {
 public:
  /// The process's file, under $TMPDIR (or /tmp).
  static InputFile& Get() {
    static InputFile* file = new InputFile;  // used by the exit handler
    return *file;
  }

  const std::string& path() const { return path_; }

  /// Replaces the file's content with data.
  void Write(const uint8_t* data, size_t size) {
    Require(::ftruncate(fd_, 0) == 0, "ftruncate");
    size_t done = 0;
    while (done < size) {
      ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      Require(n > 0, "pwrite");
      done += static_cast<size_t>(n);
    }
  }

 private:
  InputFile() {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir && *dir ? dir : "/tmp") + "/sketch-fuzz-input-XXXXXX";
    fd_ = ::mkstemp(path_.data());
    Require(fd_ >= 0, "mkstemp");
    std::atexit([] { ::unlink(Get().path_.c_str()); });
  }

  std::string path_;
  int fd_ = -1;
};

}  // namespace fuzz
