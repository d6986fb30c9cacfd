// Export of images and morvane files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "e2e.h"

namespace {

using e2e::Base;
using testing::HasSubstr;
using testing_support::Lines;
using testing_support::ReadTree;

class Assets : public e2e::Run {};

TEST_F(Assets, ImagesAndMorvaneFilesAreCopiedByLastNameComponent) {
  // 6540 bytes: the size of a default pattern, but not its content, so it
  // is copied unchanged.
  std::string lookalike(6540, 'p');
  Write(Base({
      {"previews/preview.png", "preview"},
      {"images/", ""},
      {"images/a/b.png", "nested"},
      {"images/top.png", "top", /*stored=*/true},
      {"images", "bare"},
      {"images/pattern.pdf", lookalike},
      {"images/..", "dots"},
      {"images/empty.png", ""},
      {"morvane/", ""},
      {"morvane/x/notes.txt", "notes"},
      {"morvanefile", "m"},
      {"other/file.txt", "ignored"},
  }));
  auto r = Convert({"-log-level", "info"});
  EXPECT_EQ(r.status, 0) << r.err;

  std::map<std::string, std::string> want = {
      {"images/b.png", "nested"},  {"images/top.png", "top"},
      {"images/images", "bare"},   {"images/pattern.pdf", lookalike},
      {"images/empty.png", ""},    {"morvane/notes.txt", "notes"},
      {"morvane/morvanefile", "m"}, {"source.json", testing_support::ReadFile(Out() + "/source.json")},
  };
  EXPECT_EQ(ReadTree(Out()), want);

  auto lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 3u) << r.err;
  EXPECT_EQ(lines[0],
            R"({"error":"no data of archived file copied","filename":"images/empty.png","id":"0","level":"error","msg":"failed to store source image file"})");
  // "images/" and "images/.." lead back to directories: passed over, counted.
  EXPECT_EQ(lines[1], R"({"count":6,"id":"0","level":"info","msg":"images loaded"})");
  EXPECT_THAT(lines[2], HasSubstr("parser finished"));
}

TEST_F(Assets, NoImagesNoRecord) {
  Write(Base({{"morvane/a.json", "{}"}}));
  auto r = Convert({"-log-level", "info"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_THAT(lines[0], HasSubstr("parser finished"));
  EXPECT_EQ(testing_support::ReadFile(Out() + "/morvane/a.json"), "{}");
}

// An image whose data is damaged (one flipped byte breaks its CRC-32,
// found while the image is copied out) fails its copy: the record and exit
// status are those of any failed copy, and the file the copy had created
// is removed. (A damaged morvane entry fails the whole archive, as it is
// read with the payload.)
TEST_F(Assets, FailedCopyLeavesNoPartialFile) {
  Write(Base({{"images/good.png", "good image"},
              {"images/sub/bad.png", "damaged-data-0123456789", /*stored=*/true},
              {"morvane/good.json", "{}"}}));
  testing_support::CorruptFile(Doc(), "damaged-data");
  auto r = Convert();
  EXPECT_EQ(r.status, 0) << r.err;
  auto lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_THAT(lines[0], HasSubstr(R"("filename":"images/sub/bad.png","id":"0","level":"error",)"
                                  R"("msg":"failed to store source image file"})"));
  auto tree = ReadTree(Out());
  EXPECT_EQ(tree.count("images/bad.png"), 0u);
  EXPECT_EQ(tree["images/good.png"], "good image");
  EXPECT_EQ(tree["morvane/good.json"], "{}");
  EXPECT_EQ(tree.count("source.json"), 1u);
}

}  // namespace
