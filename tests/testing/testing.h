// Shared test helpers: temporary directories, .sketch archives built with
// the test kit's zip writer, running the real binary, reading files back.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SKETCH_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKETCH_TEST_SANITIZED 1
#endif

namespace testing_support {

/// True in a build with the address or thread sanitizer, whose own memory
/// and address space come on top of the program's.
#ifdef SKETCH_TEST_SANITIZED
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

/// A fresh directory under the system temp folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

/// One archive entry: name and bytes. `stored` keeps it uncompressed.
struct ZipEntry {
  std::string name;
  std::string data;
  bool stored = false;
};

/// Writes a zip archive with the entries in order. Aborts the test on error.
void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries);

/// Flips one bit of the first byte of the first occurrence of needle in the
/// file at path (a stored entry's data, to break its CRC-32). Fails the test
/// when needle is absent.
void CorruptFile(const std::string& path, std::string_view needle);

/// Result of running a program.
struct RunResult {
  int status = -1;  // exit status, or 128+signal when killed
  std::string out;  // standard output
  std::string err;  // standard error
  long peakKiB = 0;  // the child's peak resident memory
};

/// What a child's standard output or error is connected to.
enum class Stream {
  kCaptured,  // a pipe read into RunResult
  kClosed,    // no open descriptor at all
  kGone,      // a pipe whose reader has already gone
};

/// The child's standard output and error.
struct Streams {
  Stream out = Stream::kCaptured;
  Stream err = Stream::kCaptured;
};

/// Runs program with args (argv[0] is added) and extra environment entries
/// ("NAME=value"), in cwd when not empty. Kills it after timeoutSeconds.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& env = {}, const std::string& cwd = {},
              int timeoutSeconds = 60, Streams streams = {});

/// Runs the sketch binary under test. Unless env says otherwise, its pages
/// are converted by two threads (VANDRIX_PAGE_THREADS=2): the documents
/// tests build are small, and would otherwise be converted by one thread,
/// leaving the parallel path untried.
RunResult RunSketch(const std::vector<std::string>& args,
                    const std::vector<std::string>& env = {}, const std::string& cwd = {},
                    Streams streams = {});

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view data);
bool Exists(const std::string& path);

/// Every regular file below dir, as relative path -> content.
std::map<std::string, std::string> ReadTree(const std::string& dir);

/// Every path below dir (files, directories and links), relative to dir.
std::vector<std::string> ListPaths(const std::string& dir);

/// The non-empty lines of text.
std::vector<std::string> Lines(std::string_view text);

}  // namespace testing_support
