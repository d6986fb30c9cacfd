// Documents whose archives mean one thing to the program and to other zip
// readers, or are refused: whole runs of the program on them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "e2e.h"
#include "testkit/zip.h"

namespace {

namespace zip = testkit::zip;
using testing::HasSubstr;
using testing_support::Lines;
using testing_support::ReadFile;
using testing_support::ReadTree;

class ArchiveMeaning : public e2e::Run {
 protected:
  std::vector<zip::Entry> base(std::vector<zip::Entry> more) {
    std::vector<zip::Entry> e = {zip::Deflated("document.json", "{}"),
                                 zip::Deflated("meta.json", "{}")};
    for (auto& m : more) e.push_back(std::move(m));
    return e;
  }
  void writeArchive(const std::string& bytes) { testing_support::WriteFile(Doc(), bytes); }
};

// A second directory in the archive comment swaps two images: another zip
// reader could copy each image's bytes under the other's name. The run
// refuses the archive instead.
TEST_F(ArchiveMeaning, SecondDirectoryInTheCommentIsRefused) {
  zip::Archive a;
  a.entries = base({zip::Stored("images/a.png", "AAAA"), zip::Stored("images/b.png", "BBBB")});
  writeArchive(zip::HiddenDirectory(a, {"document.json", "meta.json", "images/b.png", "images/a.png"})
                   .bytes);
  auto r = Convert();
  EXPECT_EQ(r.status, 1);
  auto lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_THAT(lines[0], HasSubstr(R"("msg":"failed to extract data from input file")"));
  EXPECT_THAT(lines[0], HasSubstr("Zip archive inconsistent"));
  EXPECT_EQ(ReadTree(Out()), (std::map<std::string, std::string>{}));
}

// Images and morvane files are only copied: they may expand as far as
// deflate can, where a page may not. A blank bitmap of 6.75 MB and a
// repetitive morvane file both convert, byte for byte.
TEST_F(ArchiveMeaning, CopiedEntriesMayExpandAsFarAsDeflateCan) {
  std::string blank(6750000, '\0');
  std::string repetitive;
  while (repetitive.size() < 1600000) repetitive += R"({"key":"value","n":0},)";
  writeArchive(zip::Bytes(base({zip::Deflated("images/blank.bmp", blank),
                                zip::Deflated("morvane/data.json", repetitive)})));
  auto r = Convert();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(Out() + "/images/blank.bmp"), blank);
  EXPECT_EQ(ReadFile(Out() + "/morvane/data.json"), repetitive);
}

// Names flagged as UTF-8 that are not, or that hold control characters,
// name files like any other name.
TEST_F(ArchiveMeaning, NamesFlaggedUtf8AreTakenAsStored) {
  auto invalid = zip::Deflated("images/\xff\xfe.png", "invalid");
  invalid.utf8 = true;
  auto control = zip::Deflated("morvane/a\x01\x1b.txt", "control");
  control.utf8 = true;
  writeArchive(zip::Bytes(base({invalid, control})));
  auto r = Convert();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(Out() + "/images/\xff\xfe.png"), "invalid");
  EXPECT_EQ(ReadFile(Out() + "/morvane/a\x01\x1b.txt"), "control");
}

// A damaged page that a later page of the same name replaces still fails
// the run: every entry the run reads is checked.
TEST_F(ArchiveMeaning, DamagedPageReplacedByAGoodOneFails) {
  auto damaged = zip::Deflated("pages/p.json", e2e::Page({e2e::Artboard("A", "a")}));
  damaged.crc = 1;
  writeArchive(zip::Bytes(base({damaged, zip::Deflated("pages/p.json", e2e::Page({}))})));
  auto r = Convert();
  EXPECT_EQ(r.status, 1);
  auto lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_THAT(lines[0], HasSubstr(R"("error":"read entry pages/p.json: CRC error")"));
}

}  // namespace
