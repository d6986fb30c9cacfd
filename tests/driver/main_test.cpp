// Main in the test's own process: a fatal condition comes back as status 1
// instead of ending the process, with its record as the last of the run,
// and a run leaves nothing open but the locks of its output directory,
// however it ended.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "driver/driver.h"
#include "e2e/e2e.h"
#include "testing/testing.h"

namespace {

using e2e::Artboard;
using e2e::Base;
using e2e::Page;
using testing::HasSubstr;
using testing_support::TempDir;
using testing_support::ZipEntry;

// Every open descriptor and what it refers to.
std::map<int, std::string> openDescriptors() {
  std::map<int, std::string> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) {
    ADD_FAILURE() << "opendir /proc/self/fd";
    return fds;
  }
  const int own = ::dirfd(dir);
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    int fd = std::atoi(e->d_name);
    if (fd == own) continue;
    char buf[4096];
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    fds[fd] = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  ::closedir(dir);
  return fds;
}

struct Outcome {
  int status = -1;
  std::string log;  // standard error
};

// Runs Main with args and the environment entries set, its standard output
// and error going to files; checks that whatever the run leaves open is a
// lock on out or on a directory above it.
Outcome runMain(const TempDir& dir, std::vector<std::string> args,
                const std::vector<std::pair<std::string, std::string>>& env,
                const std::string& out) {
  // Pages in parallel, as the small documents here would otherwise be
  // converted by one thread.
  ::setenv("VANDRIX_PAGE_THREADS", "2", 1);
  for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
  const std::string errPath = dir / "stderr";
  int errFile = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int outFile = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  int savedErr = ::dup(2);
  int savedOut = ::dup(1);
  const auto before = openDescriptors();
  ::dup2(errFile, 2);
  ::dup2(outFile, 1);

  args.insert(args.begin(), "sketch");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Outcome o;
  o.status = driver::Main(static_cast<int>(args.size()), argv.data());

  ::dup2(savedErr, 2);
  ::dup2(savedOut, 1);
  for (const auto& [fd, target] : openDescriptors()) {
    auto was = before.find(fd);
    if (was != before.end() && was->second == target) continue;
    bool lock = target == out || out.rfind(target + "/", 0) == 0 || target == "/";
    EXPECT_TRUE(lock) << "descriptor " << fd << " left open: " << target;
  }
  ::close(savedErr);
  ::close(savedOut);
  ::close(errFile);
  ::close(outFile);
  for (const auto& [name, value] : env) ::unsetenv(name.c_str());
  ::unsetenv("VANDRIX_PAGE_THREADS");
  o.log = testing_support::ReadFile(errPath);
  return o;
}

TEST(Main, ReturnsTheStatusAndLeavesOnlyTheLocksOpen) {
  const std::vector<ZipEntry> good =
      Base({{"images/i.png", "image"},
            {"morvane/m.json", "{}"},
            {"pages/a.json", Page({Artboard("A1", "One"), Artboard("A2", "Two")})},
            {"pages/b.json", Page({Artboard("B1", "Three")})}});
  std::vector<ZipEntry> brokenPage = good;
  brokenPage.push_back({"pages/c.json", "{\"_class\":\"page\",\"layers\":["});
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;  // empty: the document is not an archive
    std::vector<std::pair<std::string, std::string>> env;
    int want;
    std::string lastRecord;  // in the last line of the log
    bool outputAtDocument = false;
  } cases[] = {
      {"converted", good, {}, 0, R"("msg":"parser finished")"},
      {"converted one page after another", good, {{"VANDRIX_SEQUENTIAL_PROCESSING", "1"}}, 0,
       R"("msg":"parser finished")"},
      {"a page that does not parse", brokenPage, {}, 1,
       R"("msg":"parsing content in file \"pages/c.json\" failed")"},
      {"a page that does not parse, one page after another", brokenPage,
       {{"VANDRIX_SEQUENTIAL_PROCESSING", "1"}}, 1,
       R"("msg":"parsing content in file \"pages/c.json\" failed")"},
      {"a layer file past the output limit", good, {{"VANDRIX_MAX_OUTPUT_BYTES", "1500"}}, 1,
       R"("msg":"writing source file for artboard)"},
      {"an image past the output limit", good, {{"VANDRIX_MAX_OUTPUT_BYTES", "3"}}, 1,
       R"("filename":"images/i.png","id":"0","level":"error","msg":"failed to store source image file")"},
      {"no document.json", {{"meta.json", "{}"}, {"pages/a.json", Page({Artboard("A1", "One")})}},
       {}, 1, R"("msg":"missing document.json file")"},
      {"no meta.json", {{"document.json", "{}"}, {"pages/a.json", Page({Artboard("A1", "One")})}},
       {}, 1, R"("msg":"meta.json file not found")"},
      {"not an archive", {}, {}, 1, R"("msg":"failed to extract data from input file")"},
      {"output directory refused", good, {}, 1, R"("msg":"failed to create output directory")",
       true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    const std::string doc = dir / "doc.sketch";
    if (tc.entries.empty()) {
      testing_support::WriteFile(doc, "not an archive");
    } else {
      testing_support::WriteZip(doc, tc.entries);
    }
    const std::string out = tc.outputAtDocument ? doc : dir / "out";
    Outcome o = runMain(dir, {"-output", out, "-log-level", "info", doc}, tc.env, out);
    EXPECT_EQ(o.status, tc.want);
    auto lines = testing_support::Lines(o.log);
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.back(), HasSubstr(tc.lastRecord));
    size_t errors = 0;
    for (const auto& line : lines) errors += line.find(R"("level":"error")") != std::string::npos;
    EXPECT_EQ(errors, tc.want == 0 ? 0u : 1u) << o.log;
    EXPECT_EQ(testing_support::Exists(dir / "out/source.json"), tc.want == 0);
  }
}

// A second run in the same process releases the locks of the first.
TEST(Main, NextRunReleasesTheLocks) {
  TempDir dir;
  const std::string doc = dir / "doc.sketch";
  testing_support::WriteZip(doc, Base({{"pages/a.json", Page({Artboard("A1", "One")})}}));
  const auto before = openDescriptors();
  for (const char* out : {"out1", "out2", "out1"}) {
    SCOPED_TRACE(out);
    Outcome o = runMain(dir, {"-output", dir / out, doc}, {}, dir / out);
    EXPECT_EQ(o.status, 0) << o.log;
  }
  // Only out1 and the directories above it are still locked.
  for (const auto& [fd, target] : openDescriptors()) {
    if (before.count(fd)) continue;
    EXPECT_THAT(target, testing::Not(HasSubstr("out2"))) << "descriptor " << fd;
  }
}

}  // namespace
