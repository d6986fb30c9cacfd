// Capturing standard output around a call. (Property lists and base64 for
// tests come from testkit/plist.h and testkit/base64.h.)
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace plist_test {

/// Redirects file descriptor 1 into a temporary file until Finish.
class CaptureStdout {
 public:
  CaptureStdout() {
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_ = ::dup(1);
    ::dup2(::fileno(file_), 1);
  }
  ~CaptureStdout() { (void)Finish(); }
  CaptureStdout(const CaptureStdout&) = delete;
  CaptureStdout& operator=(const CaptureStdout&) = delete;

  /// Restores standard output and returns what was written meanwhile.
  std::string Finish() {
    if (file_ == nullptr) return text_;
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    std::rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text_.append(buf, n);
    std::fclose(file_);
    file_ = nullptr;
    return text_;
  }

 private:
  std::FILE* file_ = nullptr;
  int saved_ = -1;
  std::string text_;
};

}  // namespace plist_test
