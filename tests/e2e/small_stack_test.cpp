// A run that cannot start any thread, with a small stack limit.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e.h"

namespace {

namespace fs = std::filesystem;
using e2e::Base;
using e2e::Page;
using e2e::TempDir;
using testing_support::Exists;

// With one process allowed to its user (prlimit --nproc=1) no thread can
// be started, so the conversion runs on the main thread, whose stack limit
// here (4 MiB) holds far fewer levels than the reader accepts. The work is
// moved to a stack of the usual large size, so the deepest accepted
// document converts as it does with threads. The limit on processes binds
// only an unprivileged user: as root the program runs as nobody.
TEST(SmallStack, NoThreadsAndASmallStackStillConvertDeepDocuments) {
  TempDir root;
  std::vector<std::string> prefix;
  if (::geteuid() == 0) {
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to run as an unprivileged user";
    prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    fs::permissions(root.path(), fs::perms::all);
  }
  prefix.insert(prefix.end(), {"/usr/bin/prlimit", "--nproc=1", "--stack=4194304", "--"});
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit";
  testing_support::WriteZip(root / "doc.sketch",
                            Base({{"pages/p.json", Page({e2e::NestedArtboard(4990)})}}));
  fs::permissions(root / "doc.sketch", fs::perms::owner_read | fs::perms::others_read |
                                           fs::perms::group_read);
  for (const char* seq : {"0", "1"}) {
    SCOPED_TRACE(std::string("sequential ") + seq);
    std::vector<std::string> args = prefix;
    args.insert(args.end(), {SKETCH_BINARY, "-output", root / "out", root / "doc.sketch"});
    // In a build with AddressSanitizer, its leak check at exit needs a
    // thread of its own, which the limit forbids.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string asanOptions = std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0";
    auto r = testing_support::Run(args[0], {args.begin() + 1, args.end()},
                                  {std::string("VANDRIX_SEQUENTIAL_PROCESSING=") + seq,
                                   "VANDRIX_PAGE_THREADS=2", asanOptions},
                                  root.path());
    if (r.status != 0 && r.err.find("setpriv") != std::string::npos) {
      GTEST_SKIP() << "cannot run as an unprivileged user: " << r.err;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Exists(root / "out/DEEP.json"));
  }
}

}  // namespace
