/*
 * Tests which directories the driver refuses for its output, and how it locks the one it accepts.
 * The tables pass dangerous places to checkOutputDir and compare part of the error it returns.
 * prepareOutputDir changes the disk, so it gets nothing but folders under a temporary one, and its
 * result holds the lock until release. HOME decides some of the answers, so the tables set it for
 * the whole process and restore it when their scope ends.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "testing/testing.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing_support::TempDir;

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  // Keeps the pointer and not a copy of the name, so the name must outlive the object; the tests
  // pass literals.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copied before setenv, which may overwrite or free the text that getenv points to.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  // Without a value the variable was unset before, which is not the same as set to an empty
  // string.
  std::optional<std::string> old_;
};

// Places far outside any temporary folder are only ever checked, never
// handed to prepareOutputDir or the program, so a regression cannot delete
// them.
TEST(CheckOutputDir, RootAndDirectoriesAboveTheCurrentOne) {
  TempDir home;
  ScopedEnv env("HOME", home.path());
  std::string cwd = fs::current_path().string();
  std::vector<std::pair<std::string, std::string>> cases = {
      {"/", "output directory / is the file-system root"},
      {"//", "is the file-system root"},
      {"/..", "is the file-system root"},
      {"/./", "is the file-system root"},
      {"/tmp/..", "output directory /tmp/.. (/) is the file-system root"},
      {".", "is the current directory"},
      {cwd, "output directory " + cwd + " is the current directory"},
  };
  // The root has its own message and rows, so the walk stops below it: from /a/b/c it adds /a/b
  // and /a.
  for (fs::path p = fs::path(cwd).parent_path(); p != p.root_path(); p = p.parent_path()) {
    cases.push_back({p.string(), "output directory " + p.string() + " holds the current directory"});
  }
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    auto err = driver::checkOutputDir(path, home / "doc.sketch");
    EXPECT_THAT(std::string(err.message()), HasSubstr(want));
  }
}

TEST(CheckOutputDir, HomeDocumentAndFiles) {
  TempDir dir;
  fs::create_directories(dir / "home/user");
  fs::create_directories(dir / "docs");
  testing_support::WriteFile(dir / "docs/doc.sketch", "zip");
  fs::create_symlink(dir / "home/user", dir / "to-home");
  // HOME ends in a slash and the first row's path does not, so that row needs a comparison of
  // directories, not of text.
  ScopedEnv env("HOME", dir / "home/user/");
  struct Case {
    std::string path;
    std::string doc;
    std::string want;  // substring; empty: allowed
  } cases[] = {
      {dir / "home/user", dir / "docs/doc.sketch", "is the home directory"},
      {dir / "to-home", dir / "docs/doc.sketch", "is the home directory"},
      {dir / "home", dir / "docs/doc.sketch", "holds the home directory"},
      {dir / "docs", dir / "docs/doc.sketch", "holds the input document"},
      {dir / "docs/doc.sketch", dir / "docs/doc.sketch", "is the input document"},
      // A document that does not exist still keeps its folder.
      {dir / "docs", dir / "docs/gone.sketch", "holds the input document"},
      {dir / "docs/doc.sketch", dir / "other.sketch", "exists and is not a directory"},
      {dir / "home/user/out", dir / "docs/doc.sketch", ""},
      {dir / "docs/out", dir / "docs/doc.sketch", ""},
      {dir / "new", dir / "docs/doc.sketch", ""},
      {"", dir / "docs/doc.sketch", "mkdir : no such file or directory"},
      {dir / "missing/out", dir / "docs/doc.sketch",
       "mkdir " + (dir / "missing/out") + ": no such file or directory"},
      {dir / "docs/doc.sketch/out", dir / "other.sketch",
       "mkdir " + (dir / "docs/doc.sketch/out") + ": not a directory"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.path);
    auto err = driver::checkOutputDir(tc.path, tc.doc);
    // Every message contains the empty string, so HasSubstr alone would let an unexpected error
    // pass here.
    if (tc.want.empty()) {
      EXPECT_FALSE(err) << err.message();
    } else {
      EXPECT_THAT(std::string(err.message()), HasSubstr(tc.want));
    }
  }
}

// flock locks belong to an open file, so a second prepare in this process
// meets the first one's lock like another run would.
TEST(PrepareOutputDir, LockIsHeldUntilClosed) {
  TempDir dir;
  std::string out = dir / "out";
  auto first = driver::prepareOutputDir(out, dir / "doc.sketch");
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_GE(first->fd(), 0);
  // A witness: a refused prepare that emptied the directory first would delete it.
  testing_support::WriteFile(out + "/written.json", "by the first");

  auto second = driver::prepareOutputDir(out, dir / "doc.sketch");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), "output directory " + out + " is in use by another run");
  EXPECT_EQ(testing_support::ReadFile(out + "/written.json"), "by the first");

  first->release();
  // The same directory with a slash at the end. Now that the lock is free, prepare succeeds and
  // removes written.json.
  auto third = driver::prepareOutputDir(out + "/", dir / "doc.sketch");
  ASSERT_TRUE(third.ok()) << third.error().message();
  EXPECT_TRUE(testing_support::ListPaths(out).empty());
}

}  // namespace
