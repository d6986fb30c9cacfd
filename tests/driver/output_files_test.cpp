// Files of the output directory: created through its handle, the faults
// that end a run, the output budget, the lock around a tree of runs.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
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

struct OpenDir : driver::OutputDir {
  explicit OpenDir(const std::string& p) {
    fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    path = p;
  }
  ~OpenDir() {
    if (fd >= 0) ::close(fd);
  }
};

// The metadata file's name comes from the command line: cleaned, it may
// reach into a directory of the output, never out of it, and never through
// a symbolic link.
TEST(CreateFileIn, StaysInsideTheDirectory) {
  TempDir dir;
  fs::create_directories(dir / "out/images");
  fs::create_directories(dir / "elsewhere");
  fs::create_symlink(dir / "elsewhere", dir / "out/to-elsewhere");
  fs::create_symlink(dir / "elsewhere/f.json", dir / "out/link.json");
  OpenDir out(dir / "out");
  struct Case {
    std::string name;
    std::string wantFile;  // relative to out; empty: an error
    std::string wantErr;
  } cases[] = {
      {"source.json", "source.json", ""},
      {"x/../meta.json", "meta.json", ""},
      {"/abs.json", "abs.json", ""},
      {"images/./m.json", "images/m.json", ""},
      {"../up.json", "", "open " + (dir / "up.json") + ": leads outside the output directory"},
      {"a/../../up.json", "", "leads outside the output directory"},
      {"", "", "is a directory"},
      {"missing/m.json", "", "open " + (dir / "out/missing/m.json") + ": no such file or directory"},
      {"to-elsewhere/m.json", "", "not a directory"},
      {"link.json", "", "too many levels of symbolic links"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto file = driver::createFileIn(out, tc.name);
    if (tc.wantFile.empty()) {
      ASSERT_FALSE(file.ok());
      EXPECT_THAT(std::string(file.error().message()), HasSubstr(tc.wantErr));
      continue;
    }
    ASSERT_TRUE(file.ok()) << file.error().message();
    ::close(file->fd);
    EXPECT_TRUE(fs::is_regular_file(dir / ("out/" + tc.wantFile)));
  }
  EXPECT_TRUE(testing_support::ListPaths(dir / "elsewhere").empty());
  EXPECT_FALSE(testing_support::Exists(dir / "up.json"));
}

// Faults of the machine keep the message of the failed call and are
// recognised however they were wrapped; faults of the input are not.
TEST(WriteErrors, MachineFaultsAreFatal) {
  struct Case {
    int errnum;
    std::string message;
    bool fatal;
  } cases[] = {
      {ENOSPC, "write out/x.png: no space left on device", true},
      {EDQUOT, "write out/x.png: disk quota exceeded", true},
      {EIO, "write out/x.png: input/output error", true},
      {EFBIG, "write out/x.png: file too large", true},
      {EMFILE, "write out/x.png: too many open files", true},
      {ENFILE, "write out/x.png: too many open files in system", true},
      {EROFS, "write out/x.png: read-only file system", true},
      {EACCES, "write out/x.png: permission denied", false},
      {ENOENT, "write out/x.png: no such file or directory", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.message);
    auto err = driver::errnoError("write", "out/x.png", tc.errnum);
    EXPECT_EQ(err.message(), tc.message);
    EXPECT_EQ(driver::isMachineFault(tc.errnum), tc.fatal);
    EXPECT_EQ(driver::isFatalWriteError(support::Wrap(err, "failed to copy")), tc.fatal);
  }
  EXPECT_TRUE(driver::isFatalWriteError(support::Wrap(driver::ErrOutputLimit, "write x")));
  EXPECT_FALSE(driver::isFatalWriteError({}));
}

// The budget counts every byte written, refuses a write that would pass it
// before writing any of it, and is shared by all files.
TEST(WriteFile, OutputBudget) {
  TempDir dir;
  int a = ::open((dir / "a").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  int b = ::open((dir / "b").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  driver::startOutputBudget(10);
  EXPECT_FALSE(driver::writeFile(a, "123456", "a"));
  auto over = driver::writeFile(b, "12345", "b");
  EXPECT_TRUE(support::Is(over, driver::ErrOutputLimit));
  EXPECT_EQ(over.message(), "write b: output size limit exceeded");
  std::string_view parts[] = {"12", "34"};
  EXPECT_FALSE(driver::writeFile(b, parts, "b"));
  EXPECT_TRUE(support::Is(driver::writeFile(a, "x", "a"), driver::ErrOutputLimit));
  EXPECT_FALSE(driver::writeFile(a, "", "a"));
  driver::startOutputBudget(driver::kDefaultMaxOutputBytes);
  EXPECT_FALSE(driver::writeFile(a, "x", "a"));
  ::close(a);
  ::close(b);
  EXPECT_EQ(testing_support::ReadFile(dir / "a"), "123456x");
  EXPECT_EQ(testing_support::ReadFile(dir / "b"), "1234");
}

// Locks belong to an open file, so two prepares in this process meet each
// other's locks as two runs would.
TEST(PrepareOutputDir, NestedDirectoriesAreRefused) {
  TempDir dir;
  std::string out = dir / "out";
  auto outer = driver::prepareOutputDir(out, dir / "doc.sketch");
  ASSERT_TRUE(outer.ok()) << outer.error().message();
  auto inner = driver::prepareOutputDir(out + "/inner", dir / "doc.sketch");
  ASSERT_FALSE(inner.ok());
  EXPECT_EQ(inner.error().message(), "output directory " + out +
                                         "/inner lies inside " + out +
                                         ", the output directory of another run");
  EXPECT_FALSE(testing_support::Exists(out + "/inner"));
  outer->release();

  inner = driver::prepareOutputDir(out + "/inner", dir / "doc.sketch");
  ASSERT_TRUE(inner.ok()) << inner.error().message();
  auto around = driver::prepareOutputDir(out, dir / "doc.sketch");
  ASSERT_FALSE(around.ok());
  EXPECT_EQ(around.error().message(), "output directory " + out + " is in use by another run");
  EXPECT_TRUE(testing_support::Exists(out + "/inner"));
  // Siblings share their parents' locks.
  auto sibling = driver::prepareOutputDir(out + "/sibling", dir / "doc.sketch");
  EXPECT_TRUE(sibling.ok()) << sibling.error().message();
}

// A directory that exists keeps its permission bits; a new one gets 0744
// (before the umask).
TEST(PrepareOutputDir, ExistingDirectoryKeepsItsMode) {
  TempDir dir;
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct Case {
    const char* name;
    std::optional<mode_t> existing;
    mode_t want;
  } cases[] = {
      {"private", 0700, 0700},
      {"open", 0755, 0755},
      {"new", std::nullopt, 0744 & ~mask},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::string out = dir / tc.name;
    if (tc.existing) {
      fs::create_directory(out);
      ASSERT_EQ(::chmod(out.c_str(), *tc.existing), 0);
      testing_support::WriteFile(out + "/old.json", "old");
    }
    auto lock = driver::prepareOutputDir(out, dir / "doc.sketch");
    ASSERT_TRUE(lock.ok()) << lock.error().message();
    EXPECT_TRUE(testing_support::ListPaths(out).empty());
    struct stat st;
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, tc.want);
  }
}

// With HOME unset or empty, the home guard takes the account's home
// directory from the password database. Only checked, never prepared.
TEST(CheckOutputDir, HomeFromThePasswordDatabase) {
  struct passwd* pw = ::getpwuid(::getuid());
  if (!pw || !pw->pw_dir || !*pw->pw_dir || !fs::is_directory(pw->pw_dir)) {
    GTEST_SKIP() << "the account has no home directory";
  }
  std::string home = fs::canonical(pw->pw_dir).string();
  if (home == "/") GTEST_SKIP() << "the account's home is the root";
  std::string cwd = fs::current_path().string();
  if (cwd == home || cwd.rfind(home + "/", 0) == 0) GTEST_SKIP() << "running inside the home directory";
  std::optional<std::string> old;
  if (const char* h = std::getenv("HOME")) old = h;
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "HOME empty" : "HOME unset");
    if (empty) {
      ::setenv("HOME", "", 1);
    } else {
      ::unsetenv("HOME");
    }
    auto err = driver::checkOutputDir(home, "/nonexistent/doc.sketch");
    EXPECT_THAT(std::string(err.message()), HasSubstr("is the home directory"));
  }
  if (old) {
    ::setenv("HOME", old->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

}  // namespace
