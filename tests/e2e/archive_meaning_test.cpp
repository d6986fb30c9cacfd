// Documents whose archives mean one thing to the program and to other zip
// readers, or are refused: whole runs of the program on them.
#include <gmock/gmock.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "e2e.h"
#include "testkit/zip.h"

namespace {

namespace zip = testkit::zip;

using testing_support::kSanitized;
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

// An image and a morvane file of a gibibyte each, from an archive of a few
// megabytes, are copied as they are inflated: the run holds a few
// megabytes of them at a time.
TEST_F(ArchiveMeaning, CopiesOfAGibibyteHoldLittleMemory) {
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  std::string mib(size_t{1} << 20, 'z');
  uint32_t crc = 0;
  for (uint64_t done = 0; done < kGiB; done += mib.size()) {
    crc = static_cast<uint32_t>(libdeflate_crc32(crc, mib.data(), mib.size()));
  }
  auto image = zip::Bomb("images/big.bmp", "", "z", kGiB, "", kGiB);
  image.crc = crc;
  auto morvane = zip::Bomb("morvane/big.json", "", "z", kGiB, "", kGiB);
  morvane.crc = crc;
  writeArchive(zip::Bytes(base({image, morvane})));
  auto r = testing_support::Run(SKETCH_BINARY, {"-output", Out(), Doc()}, {}, dir().path(),
                                /*timeoutSeconds=*/120);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The sanitizers' own memory comes on top; a copy held whole would still
  // take a gibibyte.
  EXPECT_LT(r.peakKiB, (kSanitized ? 256 : 64) * 1024);
  for (const char* name : {"/images/big.bmp", "/morvane/big.json"}) {
    SCOPED_TRACE(name);
    struct stat st;
    ASSERT_EQ(::stat((Out() + name).c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), kGiB);
  }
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
