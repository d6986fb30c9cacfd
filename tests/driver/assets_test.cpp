/*
 * Checks how the run makes a directory inside its output directory and how it copies a single
 * archive entry into an images directory. Both calls take an open directory handle plus the text
 * of its path, which OpenDir supplies, and the tests let handle and text disagree to see which one
 * decides where things land. The copy table works on one archive and one directory throughout, so
 * its rows run in order and later ones see the files of earlier ones. A listing of the whole
 * output tree at the end catches stray files.
 */
#include <gmock/gmock.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "driver/driver.h"
#include "testing/testing.h"

namespace {

using testing::HasSubstr;
using testing_support::TempDir;

const support::Error ErrTransform = support::Sentinel("transform broke");

// An ok result holding an empty optional means the data is stored as it is; an error would make
// the copy fail.
support::Result<std::optional<std::string_view>> keep(std::string_view) {
  return std::optional<std::string_view>();
}

// A directory opened as the run opens its output directory.
struct OpenDir : driver::OutputDir {
  // The descriptor comes from p, while shown replaces only the path text, so a test can make the
  // two differ. A failed open leaves fd negative, which the destructor skips.
  explicit OpenDir(const std::string& p, std::string shown = {}) {
    fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    path = shown.empty() ? p : std::move(shown);
  }
  ~OpenDir() {
    if (fd >= 0) ::close(fd);
  }
};

TEST(CreateDir, JoinsCleansAndReportsThePath) {
  TempDir dir;
  OpenDir top(dir.path(), dir.path() + "//");
  ASSERT_GE(top.fd, 0);
  // The doubled slash of the parent and the "./" and trailing slash of the name all vanish from
  // the reported path. The descriptor in the result is the caller's to close.
  auto made = driver::createDir(top, "./images/");
  ASSERT_TRUE(made.ok()) << made.error().message();
  EXPECT_EQ(made->path, dir / "images");
  EXPECT_TRUE(driver::isDir(made->path));
  ::close(made->fd);

  // The cleaned name is the same as before, so an existing directory is an error and is not
  // reused.
  auto again = driver::createDir(top, "images");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "failed to create directory: " + (dir / "images") +
                                         ": mkdir " + (dir / "images") + ": file exists");
  // The directory is made through the handle, whatever the text says.
  OpenDir elsewhere(dir.path(), dir / "missing");
  // The handle refers to dir while the text says dir/missing: the directory appears as dir/other,
  // yet the reported path is built from the text.
  auto viaHandle = driver::createDir(elsewhere, "other");
  ASSERT_TRUE(viaHandle.ok()) << viaHandle.error().message();
  EXPECT_EQ(viaHandle->path, dir / "missing/other");
  EXPECT_TRUE(driver::isDir(dir / "other"));
  EXPECT_FALSE(testing_support::Exists(dir / "missing"));
  ::close(viaHandle->fd);
}

TEST(StoreArchiveContent, Table) {
  TempDir dir;
  std::string archivePath = dir / "a.sketch";
  testing_support::WriteZip(archivePath, {
                                             {"images/", ""},
                                             {"images/a/b.png", "nested"},
                                             {"images/empty.png", ""},
                                             {"images/..", "up"},
                                             {"images/link.png", "through link"},
                                             {"images/t.png", "transformed"},
                                         });
  auto z = archive::NewZip(archivePath);
  ASSERT_TRUE(z->Payload([](std::string_view) { return true; }).ok());
  std::string out = dir / "out";
  // With images one level below out, the final listing would also show a file written beside
  // images.
  std::filesystem::create_directories(out + "/images");
  std::string images = out + "/images";
  OpenDir imagesDir(images);
  // A link planted where an image will be written must not be followed.
  ASSERT_EQ(::symlink((dir / "target.png").c_str(), (images + "/link.png").c_str()), 0);

  // The returned view outlives the call because it points at a string literal; a view of a local
  // string would dangle.
  const driver::Transform replace = [](std::string_view d) -> support::Result<std::optional<std::string_view>> {
    if (d == "transformed") return std::optional<std::string_view>("replacement");
    return std::optional<std::string_view>();
  };
  const driver::Transform failing = [](std::string_view) -> support::Result<std::optional<std::string_view>> {
    return ErrTransform;
  };
  // Row order matters for t.png: the first row writes "replacement", and the failing row after it
  // must find that content untouched. File names are the last part of the entry, so images/a/b.png
  // lands as b.png, and entries ending in a slash or ".." succeed without writing.
  struct Case {
    const char* entry;
    const driver::Transform* transform;
    std::string wantFile;  // relative to images, empty: none
    std::string wantData;
    std::string wantErr;   // substring, empty: no error
    bool wantGone = false;  // no file of that name after the failure
  } cases[] = {
      {"images/a/b.png", nullptr, "b.png", "nested", ""},
      {"images/", nullptr, "", "", ""},
      {"images/..", nullptr, "", "", ""},
      {"images/t.png", &replace, "t.png", "replacement", ""},
      // A failed copy leaves the earlier file of its name as it was.
      {"images/t.png", &failing, "t.png", "replacement",
       "failed to transform archived file data: transform broke"},
      {"images/empty.png", nullptr, "empty.png", "", "no data of archived file copied"},
      {"images/missing.png", nullptr, "missing.png", "",
       "failed to load data of archived file: unable to find a file handler in the archive", true},
      {"images/link.png", nullptr, "", "", "failed to create output file: open "},
  };
  const driver::Transform identity = keep;
  for (const auto& tc : cases) {
    // The t.png entry has two rows, so the suffix tells them apart in a failure report.
    SCOPED_TRACE(std::string(tc.entry) + (tc.transform == &failing ? " failing" : ""));
    auto err = driver::storeArchiveContent(*z, imagesDir, tc.entry,
                                           tc.transform ? *tc.transform : identity);
    if (tc.wantErr.empty()) {
      EXPECT_FALSE(err) << err.message();
    } else {
      EXPECT_THAT(std::string(err.message()), HasSubstr(tc.wantErr));
    }
    // An error does not imply a missing file: the empty.png row expects both an error and an empty
    // file left in place, so only wantGone asks for absence.
    if (tc.wantGone) {
      EXPECT_FALSE(testing_support::Exists(images + "/" + tc.wantFile));
    } else if (!tc.wantFile.empty()) {
      EXPECT_TRUE(testing_support::Exists(images + "/" + tc.wantFile));
      EXPECT_EQ(testing_support::ReadFile(images + "/" + tc.wantFile), tc.wantData);
    }
  }
  EXPECT_FALSE(testing_support::Exists(dir / "target.png"));
  // Checked by identity as well as by text, and this time with empty.png already present from the
  // table.
  EXPECT_TRUE(support::Is(driver::storeArchiveContent(*z, imagesDir, "images/empty.png", identity),
                          driver::ErrNoDataCopied));
  // Nothing was written next to the images directory, and no failed copy
  // left a file behind (the planted link is not the copy's).
  EXPECT_EQ(testing_support::ListPaths(out),
            (std::vector<std::string>{"images", "images/b.png", "images/empty.png",
                                      "images/link.png", "images/t.png"}));
}

}  // namespace
