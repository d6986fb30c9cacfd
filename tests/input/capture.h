// Test helpers of the input tests: standard output captured around a call,
// and a logger that keeps its records.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/log.h"

namespace input_test {

/// Redirects file descriptor 1 to a temporary file until text() is called.
class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_ = ::dup(1);
    ::dup2(::fileno(file_), 1);
  }
  ~StdoutCapture() { restore(); }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  /// Restores standard output and returns what was written meanwhile.
  std::string text() {
    restore();
    std::string out;
    std::rewind(file_);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    saved_ = -1;
  }
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

/// A logger that keeps every record; installed once for the test binary.
class RecordingLog : public logging::Log {
 public:
  struct Record {
    std::string level;
    std::string msg;
    std::vector<logging::Attrib> attribs;
  };
  std::vector<Record> records;

  support::Error Error(std::string_view msg, support::Error err) override {
    records.push_back({"error", std::string(msg), {}});
    return err;
  }
  support::Error ErrorA(std::string_view msg, support::Error err,
                        const std::vector<logging::Attrib>& a) override {
    records.push_back({"error", std::string(msg), a});
    return err;
  }
  void Info(std::string_view msg) override { records.push_back({"info", std::string(msg), {}}); }
  void InfoA(std::string_view msg, const std::vector<logging::Attrib>& a) override {
    records.push_back({"info", std::string(msg), a});
  }
  void Warn(std::string_view msg) override { records.push_back({"warn", std::string(msg), {}}); }
  void WarnA(std::string_view msg, const std::vector<logging::Attrib>& a) override {
    records.push_back({"warn", std::string(msg), a});
  }

  /// The process-wide instance, emptied.
  static RecordingLog& Fresh() {
    static RecordingLog* log = [] {
      auto l = std::make_unique<RecordingLog>();
      RecordingLog* raw = l.get();
      logging::SetLogger(std::move(l));
      return raw;
    }();
    log->records.clear();
    return *log;
  }
};

/// The text value of an attribute, or "" when absent or not a text.
inline std::string AttribText(const std::vector<logging::Attrib>& attribs, std::string_view key) {
  for (const auto& a : attribs) {
    if (a.key == key) {
      if (auto* s = std::get_if<std::string>(&a.value)) return *s;
    }
  }
  return {};
}

}  // namespace input_test
