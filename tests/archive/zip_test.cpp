/*
 * Checks the zip extractor as a caller uses it: NewZip takes a path, Payload lists the entries and
 * reads those the filter does not hold back, LoadContent fetches one entry by name, and Close ends
 * the use. Payload comes first in each test, since it is where an unreadable file or a damaged
 * entry that was read shows up. A filtered entry is listed with empty content, and damage in it
 * appears only when LoadContent reads it. The archives are written to a temporary directory, and
 * some are then damaged in place.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive.h"
#include "testkit/zip.h"
#include "testing/testing.h"

namespace {

using testing_support::TempDir;
using testing_support::WriteZip;
using testing_support::ZipEntry;

// True for names that start with "images", the bare "images/" included.
bool imagesOnly(std::string_view name) { return name.rfind("images", 0) == 0; }

// A fixed seed gives the same 300,000 letters each time; unsigned overflow wraps, so the sequence
// does not vary by platform. The first step yields 3554416254, which shifted is 54236, a multiple
// of 26, so the text starts with 'a'.
std::string bigText() {
  std::string s;
  uint32_t x = 12345;
  for (int i = 0; i < 300000; ++i) {
    x = x * 1103515245u + 12345u;
    s.push_back(static_cast<char>('a' + (x >> 16) % 26));
  }
  return s;
}

TEST(ZipExtractor, PayloadListsEntriesInOrderAndSkipsPreviews) {
  TempDir dir;
  std::string path = dir / "doc.sketch";
  std::string big = bigText();
  // The names probe the edge of the preview rule: "previews/preview.png" and "preview" are left
  // out, while the shorter "prev" stays. Mixed-case names show that case is kept.
  WriteZip(path, {
                     {"previews/preview.png", "PNG"},
                     {"preview", "exact"},
                     {"prev", "short name"},
                     {"images/", ""},
                     {"images/a.png", "image bytes"},
                     {"document.json", "{}", /*stored=*/true},
                     {"pages/P1.json", big},
                     {"Pages/p2.JSON", "x"},
                 });
  auto z = archive::NewZip(path);
  auto payload = z->Payload(imagesOnly);
  ASSERT_TRUE(payload.ok()) << payload.error().message();

  std::vector<std::pair<std::string, std::string>> got;
  // The names are taken along with the contents, so the comparison also proves the order and the
  // empty content of filtered images.
  for (const auto& e : payload->entries()) got.emplace_back(e.name, std::string(e.content.view()));
  std::vector<std::pair<std::string, std::string>> want = {
      {"prev", "short name"}, {"images/", ""},    {"images/a.png", ""},
      {"document.json", "{}"}, {"pages/P1.json", big}, {"Pages/p2.JSON", "x"},
  };
  EXPECT_EQ(got, want);
  ASSERT_NE(payload->find("document.json"), nullptr);
  EXPECT_EQ(payload->find("document.json")->view(), "{}");
  EXPECT_EQ(payload->find("pages/p1.json"), nullptr);  // names are case-sensitive

  // LoadContent serves filtered entries and ones Payload has already read. A skipped preview gives
  // the same error as a name that was never there, so callers cannot tell the two apart.
  struct Case {
    const char* name;
    const char* want;  // nullptr: ErrNoFileHandler
  } cases[] = {
      {"images/a.png", "image bytes"},
      {"prev", "short name"},
      {"previews/preview.png", nullptr},
      {"preview", nullptr},
      {"missing.json", nullptr},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto data = z->LoadContent(tc.name);
    if (tc.want) {
      ASSERT_TRUE(data.ok()) << data.error().message();
      EXPECT_EQ(data->view(), tc.want);
    } else {
      ASSERT_FALSE(data.ok());
      EXPECT_TRUE(support::Is(data.error(), archive::ErrNoFileHandler));
      EXPECT_EQ(data.error().message(), "unable to find a file handler in the archive");
    }
  }
  auto big2 = z->LoadContent("pages/P1.json");
  ASSERT_TRUE(big2.ok());
  EXPECT_EQ(big2->view(), big);

  // After Close even an entry that loaded before is refused, and with ErrClosed rather than
  // ErrNoFileHandler.
  z->Close();
  auto after = z->LoadContent("images/a.png");
  ASSERT_FALSE(after.ok());
  EXPECT_TRUE(support::Is(after.error(), archive::ErrClosed));
  z->Close();  // closing twice does nothing
}

TEST(ZipExtractor, UnreadableArchivesFail) {
  TempDir dir;
  testing_support::WriteFile(dir / "text.sketch", "this is not a zip archive at all");
  testing_support::WriteFile(dir / "empty.sketch", "");
  for (std::string name : {"text.sketch", "empty.sketch", "missing.sketch"}) {
    SCOPED_TRACE(name);
    auto z = archive::NewZip(dir / name);
    auto payload = z->Payload(imagesOnly);
    ASSERT_FALSE(payload.ok());
    EXPECT_THAT(std::string(payload.error().message()), testing::HasSubstr(dir / name));
    // Close must also work after a Payload that failed.
    z->Close();
  }
}

// A stored entry keeps its bytes verbatim in the file, so flipping one of
// them leaves the archive readable but the entry's CRC-32 wrong.
TEST(ZipExtractor, DamagedEntryFailsWholePayload) {
  TempDir dir;
  std::string path = dir / "doc.sketch";
  WriteZip(path, {
                     {"document.json", "{}"},
                     {"pages/p.json", "PAGE-DATA-0123456789", /*stored=*/true},
                     {"images/i.png", "IMAGE-DATA-0123456789", /*stored=*/true},
                 });
  // The text can be found in the file only because the entry is stored; deflated, it would not
  // appear there as written.
  testing_support::CorruptFile(path, "PAGE-DATA");
  testing_support::CorruptFile(path, "IMAGE-DATA");

  auto z = archive::NewZip(path);
  auto payload = z->Payload(imagesOnly);
  ASSERT_FALSE(payload.ok());
  // The image is damaged too, but the filter keeps Payload from reading it, so the error names the
  // page.
  EXPECT_THAT(std::string(payload.error().message()), testing::HasSubstr("pages/p.json"));
  EXPECT_THAT(std::string(payload.error().message()), testing::HasSubstr("CRC"));

  // A filtered entry is checked when it is read on demand.
  auto z2 = archive::NewZip(path);
  // Holds back everything except document.json, so the damaged page goes unread and Payload
  // succeeds.
  auto payload2 = z2->Payload([](std::string_view n) { return n != "document.json"; });
  ASSERT_TRUE(payload2.ok()) << payload2.error().message();
  auto image = z2->LoadContent("images/i.png");
  ASSERT_FALSE(image.ok());
  EXPECT_THAT(std::string(image.error().message()), testing::HasSubstr("CRC"));
}

// An entry is named by the bytes its directory entry stores: not by the
// name of a Unicode Path extra field, and with a NUL byte kept as it is.
TEST(ZipExtractor, NamesAreTheStoredBytes) {
  TempDir dir;
  std::string path = dir / "doc.sketch";
  auto upath = testkit::zip::Deflated("pages/stored.json", "S");
  upath.extra = testkit::zip::UnicodePath("pages/stored.json", "pages/other.json");
  auto nul = testkit::zip::Deflated(std::string("morvane/a\0b", 11), "N");
  testing_support::WriteFile(path, testkit::zip::Bytes({upath, nul}));

  auto z = archive::NewZip(path);
  auto payload = z->Payload(imagesOnly);
  ASSERT_TRUE(payload.ok()) << payload.error().message();
  std::vector<std::string> names;
  for (const auto& e : payload->entries()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"pages/stored.json", std::string("morvane/a\0b", 11)}));
  // The lookup needs all 11 bytes; a plain literal would end at the NUL and ask for "morvane/a".
  auto data = z->LoadContent(std::string("morvane/a\0b", 11));
  ASSERT_TRUE(data.ok()) << data.error().message();
  EXPECT_EQ(data->view(), "N");
}

}  // namespace
