// Where the output directory may be, and one run at a time in it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"

namespace {

namespace fs = std::filesystem;
using e2e::Artboard;
using e2e::Base;
using e2e::Page;
using e2e::RunResult;
using e2e::TempDir;
using e2e::ZipEntry;
using testing::HasSubstr;
using testing_support::Exists;
using testing_support::Lines;
using testing_support::ListPaths;
using testing_support::ReadTree;
using testing_support::RunSketch;
using testing_support::WriteFile;

const char kFailedRecord[] = R"("level":"error","msg":"failed to create output directory")";

// Every path below root with the content of its regular files.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> all;
  for (const auto& p : ListPaths(root)) all[p] = "";
  for (auto& [p, data] : ReadTree(root)) all[p] = data;
  return all;
}

// A run from root/run on root/docs/doc.sketch with HOME at root/home/user;
// each output path that would delete something that is not an output
// directory is refused before anything is touched. Every path here lies
// inside root, so even a regression deletes nothing else; the file-system
// root and places above the temporary folder are checked without running
// the program (tests/driver/output_dir_test.cpp).
TEST(OutputDirectory, RefusedPlaces) {
  TempDir root;
  for (const char* d : {"run/kept", "docs/more", "home/user/files", "real"}) {
    fs::create_directories(root / d);
  }
  testing_support::WriteZip(root / "docs/doc.sketch",
                            Base({{"pages/p.json", Page({Artboard("A1", "Art")})}}));
  WriteFile(root / "run/kept/file.json", "run");
  WriteFile(root / "docs/more/file.json", "docs");
  WriteFile(root / "home/user/files/file.json", "home");
  WriteFile(root / "plain.txt", "plain");
  fs::create_symlink(root / "run", root / "to-run");
  fs::create_symlink(root / "docs", root / "to-docs");
  fs::create_symlink(root / "home/user", root / "to-home");
  fs::create_symlink(root / "plain.txt", root / "to-plain");
  const std::string doc = root / "docs/doc.sketch";

  const std::string run = root / "run", docs = root / "docs", home = root / "home/user";
  struct Case {
    std::string output;
    std::string resolved;  // shown when it differs from output
    std::string why;
  } cases[] = {
      {".", run, "is the current directory"},
      {"./", run, "is the current directory"},
      {"kept/..", run, "is the current directory"},
      {run, run, "is the current directory"},
      {"..", root.path(), "holds the current directory"},
      {"../to-run", run, "is the current directory"},
      {"../docs", docs, "holds the input document"},
      {"../to-docs/", docs, "holds the input document"},
      {doc, doc, "is the input document"},
      {"../docs/more/../doc.sketch", doc, "is the input document"},
      {home, home, "is the home directory"},
      {root / "home", root / "home", "holds the home directory"},
      {"../to-home", home, "is the home directory"},
      {root / "plain.txt", "", "exists and is not a directory"},
      {"../plain.txt/", "", "exists and is not a directory"},
      {"../to-plain", "", "exists and is not a directory"},
  };
  auto before = Snapshot(root.path());
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.output);
    auto r = RunSketch({"-output", tc.output, doc}, {"HOME=" + (root / "home/user")}, root / "run");
    EXPECT_EQ(r.status, 1);
    auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_THAT(lines[0], HasSubstr(kFailedRecord));
    std::string shown = tc.output;
    if (!tc.resolved.empty() && tc.resolved != tc.output) shown += " (" + tc.resolved + ")";
    EXPECT_THAT(lines[0], HasSubstr(R"("error":"output directory )" + shown + " " + tc.why + "\""));
    EXPECT_EQ(Snapshot(root.path()), before) << "something was changed";
  }
}

// What the output path holds before a run that is allowed: the run ends
// with a fresh directory there, and nothing a link led to is touched.
TEST(OutputDirectory, AllowedPlacesAreEmptiedOrMade) {
  mode_t mask = ::umask(0);
  ::umask(mask);
  const mode_t made = 0744 & ~mask;
  struct Case {
    const char* name;
    void (*prepare)(const TempDir& root);
    mode_t mode;  // of the directory after the run: a kept one keeps its own
  } cases[] = {
      {"nothing", [](const TempDir&) {}, made},
      {"empty directory",
       [](const TempDir& root) {
         fs::create_directory(root / "out");
         ::chmod((root / "out").c_str(), 0751);
       },
       0751},
      {"directory with files, links and a locked-down mode",
       [](const TempDir& root) {
         fs::create_directories(root / "out/sub/deeper");
         WriteFile(root / "out/sub/deeper/old.json", "old");
         WriteFile(root / "out/A1.json", "stale");
         fs::create_symlink(root / "elsewhere", root / "out/link-to-dir");
         fs::create_symlink(root / "elsewhere/file.json", root / "out/sub/link-to-file");
         ::chmod((root / "out").c_str(), 0700);
       },
       0700},
      {"link to a directory",
       [](const TempDir& root) { fs::create_symlink(root / "elsewhere", root / "out"); }, made},
      {"dangling link",
       [](const TempDir& root) { fs::create_symlink(root / "missing", root / "out"); }, made},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir root;
    fs::create_directories(root / "elsewhere/inner");
    WriteFile(root / "elsewhere/file.json", "keep");
    WriteFile(root / "elsewhere/inner/file.json", "keep too");
    testing_support::WriteZip(root / "doc.sketch",
                              Base({{"pages/p.json", Page({Artboard("A1", "Art")})}}));
    tc.prepare(root);
    auto r = RunSketch({"-output", root / "out", root / "doc.sketch"}, {}, root.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ListPaths(root / "out"),
              (std::vector<std::string>{"A1.json", "images", "morvane", "source.json"}));
    struct stat st;
    ASSERT_EQ(::lstat((root / "out").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, tc.mode);
    EXPECT_EQ(ReadTree(root / "elsewhere"),
              (std::map<std::string, std::string>{{"file.json", "keep"},
                                                  {"inner/file.json", "keep too"}}));
  }
}

// The lock another run holds: a run into that directory stops before it
// deletes anything, and once the lock is gone the directory is used.
TEST(OutputDirectory, DirectoryInUseIsLeftAlone) {
  TempDir root;
  testing_support::WriteZip(root / "doc.sketch",
                            Base({{"pages/p.json", Page({Artboard("A1", "Art")})}}));
  fs::create_directories(root / "out/images");
  WriteFile(root / "out/B1.json", "another run's file");
  int fd = ::open((root / "out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  auto before = Snapshot(root / "out");

  std::vector<std::string> args = {"-output", root / "out", root / "doc.sketch"};
  auto r = RunSketch(args, {}, root.path());
  EXPECT_EQ(r.status, 1);
  auto lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_THAT(lines[0], HasSubstr(kFailedRecord));
  EXPECT_THAT(lines[0], HasSubstr("output directory " + (root / "out") + " is in use by another run"));
  EXPECT_EQ(Snapshot(root / "out"), before);

  ::close(fd);
  r = RunSketch(args, {}, root.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(Exists(root / "out/B1.json"));
  EXPECT_TRUE(Exists(root / "out/A1.json"));
}

// Two runs started together into one directory: whatever the interleaving,
// a run that reports success has all of its files, and a run that finds the
// directory in use says so and leaves it alone.
TEST(OutputDirectory, ConcurrentRunsNeverMix) {
  TempDir root;
  std::vector<std::string> layers;
  std::vector<ZipEntry> pages;
  for (int p = 0; p < 40; ++p) {
    std::vector<std::string> artboards;
    for (int a = 0; a < 3; ++a) {
      std::string id = "P" + std::to_string(p) + "A" + std::to_string(a);
      artboards.push_back(Artboard(id, id));
    }
    pages.push_back({"pages/p" + std::to_string(p) + ".json", Page(artboards)});
  }
  testing_support::WriteZip(root / "doc.sketch", Base(pages));
  std::vector<std::string> args = {"-output", root / "out", root / "doc.sketch"};
  auto alone = RunSketch(args, {}, root.path());
  ASSERT_EQ(alone.status, 0) << alone.err;
  const auto want = ReadTree(root / "out");
  ASSERT_EQ(want.size(), 40u * 3 + 1);

  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    RunResult results[2];
    std::thread other([&] { results[1] = RunSketch(args, {}, root.path()); });
    results[0] = RunSketch(args, {}, root.path());
    other.join();
    int succeeded = 0;
    for (const auto& r : results) {
      if (r.status == 0) {
        ++succeeded;
        continue;
      }
      EXPECT_EQ(r.status, 1);
      auto lines = Lines(r.err);
      ASSERT_EQ(lines.size(), 1u) << r.err;
      EXPECT_THAT(lines[0], HasSubstr(kFailedRecord));
    }
    EXPECT_GE(succeeded, 1);
    EXPECT_TRUE(ReadTree(root / "out") == want) << "files missing or mixed";
  }
}

}  // namespace
