/*
 * Gives tests a scratch directory, zip archives built from names and bytes, readers for files and
 * trees, and a runner for child processes. RunSketch only adds a default environment entry and
 * hands over to Run, which forks, wires the child's descriptors, drains both output pipes until
 * they close or the deadline passes, and then reaps the child. Problems reach the test in
 * different ways: some helpers record a gtest failure, some abort the process, and ReadFile and
 * WriteFile report nothing.
 */
#include "testing/testing.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "testkit/zip.h"

extern char** environ;

namespace testing_support {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp overwrites the X's in place and returns a pointer into tmpl, so the buffer must be
  // writable and the name is copied into path_ before tmpl goes away.
  std::string tmpl = (fs::temp_directory_path() / "sketch-test-XXXXXX").string();
  char* p = ::mkdtemp(tmpl.data());
  if (!p) std::abort();
  path_ = p;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor, which
  // would end the process.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  std::vector<testkit::zip::Entry> list;
  list.reserve(entries.size());
  for (const auto& e : entries) {
    // An empty entry whose name ends in '/' is a directory, stored as zip
    // tools store one.
    bool directory = !e.name.empty() && e.name.back() == '/' && e.data.empty();
    list.push_back(e.stored || directory ? testkit::zip::Stored(e.name, e.data)
                                         : testkit::zip::Deflated(e.name, e.data));
  }
  std::string bytes = testkit::zip::Bytes(std::move(list));
  WriteFile(path, bytes);
  std::error_code ec;
  // WriteFile is silent on failure, so the size on disk is the check. If file_size itself fails it
  // returns the largest uintmax_t, which does not match either.
  ASSERT_EQ(fs::file_size(path, ec), bytes.size()) << "writing " << path;
}

void CorruptFile(const std::string& path, std::string_view needle) {
  std::string data = ReadFile(path);
  size_t at = data.find(needle);
  ASSERT_NE(at, std::string::npos) << "no " << needle << " in " << path;
  // Flipping a bit in place keeps the length, so every offset in an archive stays valid: 'A'
  // (0x41) becomes '@' (0x40).
  data[at] = static_cast<char>(data[at] ^ 0x01);
  WriteFile(path, data);
}

// In a forked child: connects fd as streams asks, given the write end of
// its capture pipe.
void connectStream(int fd, Stream stream, int captureEnd) {
  switch (stream) {
    case Stream::kCaptured:
      dup2(captureEnd, fd);
      break;
    case Stream::kClosed:
      close(fd);
      break;
    case Stream::kGone: {
      int gone[2];
      if (pipe(gone) != 0) _exit(127);
      dup2(gone[1], fd);
      // Once this last read end is closed, a write to fd meets a broken pipe.
      close(gone[0]);
      // If the pipe's write end already landed on fd, dup2 did nothing and closing it would undo
      // the setup.
      if (gone[1] != fd) close(gone[1]);
      break;
    }
  }
}

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& env, const std::string& cwd,
              int timeoutSeconds, Streams streams) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) std::abort();
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
  for (const auto& e : env) {
    // The name keeps its '=', so "A=" does not match "AB=1". Erasing before appending makes the
    // last entry for a name win.
    auto name = e.substr(0, e.find('=') + 1);
    std::erase_if(envStore, [&](const std::string& s) { return s.rfind(name, 0) == 0; });
    envStore.push_back(e);
  }
  // These pointers refer into program, args and envStore, so none of those may change before
  // execve.
  std::vector<char*> argv, envp;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    int devnull = open("/dev/null", O_RDONLY);
    // Standard input is empty, so a program that reads it gets end of file instead of waiting on
    // the terminal.
    if (devnull >= 0) dup2(devnull, 0);
    if (devnull > 2) close(devnull);
    connectStream(1, streams.out, outPipe[1]);
    connectStream(2, streams.err, errPipe[1]);
    // Only the descriptors asked for stay open in the program.
    if (outPipe[1] > 2) close(outPipe[1]);
    if (errPipe[1] > 2) close(errPipe[1]);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    // execve returns only on failure. The child then leaves through _exit, which skips the exit
    // handlers and buffered output inherited from the test process.
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // While the parent held a write end, its own reads would never reach end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  RunResult r;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  char buf[65536];
  bool killed = false;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    int n = poll(fds, 2, static_cast<int>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A pipe whose writers are gone may report POLLHUP without POLLIN; the read then returns 0
      // and closes it.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got <= 0) {
        close(fds[i].fd);
        // poll ignores negative descriptors, so the other pipe can go on alone.
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(got));
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  struct rusage usage {};
  // Reaps the child after a timeout too, and yields the resource usage of this child alone.
  wait4(pid, &status, 0, &usage);
#if defined(__APPLE__)
  r.peakKiB = usage.ru_maxrss / 1024;  // bytes there
#else
  r.peakKiB = usage.ru_maxrss;
#endif
  if (WIFEXITED(status)) {
    r.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A run killed at the deadline by SIGKILL (9) gives 137.
    r.status = 128 + WTERMSIG(status);
  }
  if (killed) ADD_FAILURE() << program << " timed out";
  return r;
}

RunResult RunSketch(const std::vector<std::string>& args, const std::vector<std::string>& env,
                    const std::string& cwd, Streams streams) {
  std::vector<std::string> withThreads = {"VANDRIX_PAGE_THREADS=2"};
  withThreads.insert(withThreads.end(), env.begin(), env.end());  // later entries win
  return Run(SKETCH_BINARY, args, withThreads, cwd, 60, streams);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

bool Exists(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as existing.
  return fs::exists(fs::symlink_status(path, ec));
}

std::map<std::string, std::string> ReadTree(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // A directory that cannot be opened gives the end iterator, hence an empty map.
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file()) {
      out[fs::relative(it->path(), dir).string()] = ReadFile(it->path().string());
    }
  }
  return out;
}

std::vector<std::string> ListPaths(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (ec) break;
    out.push_back(fs::relative(it->path(), dir).string());
  }
  // Directory iteration has no defined order; sorting lets tests compare whole lists.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    // Blank lines are dropped and a last line without a newline is kept: "a\n\nb" gives "a" and
    // "b".
    if (nl > start) out.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

}  // namespace testing_support
