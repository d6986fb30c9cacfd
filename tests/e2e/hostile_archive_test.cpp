// Archives whose headers lie about their entries, or whose entries expand
// enormously: every run ends quickly, within bounded memory, with the
// extractor's record or the image copy's, and never an abort.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/e2e.h"
#include "testkit/zip.h"

namespace {

using testing::HasSubstr;

constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr uint64_t kMiB = uint64_t{1} << 20;

namespace zip = testkit::zip;

std::vector<zip::Entry> withBase(std::vector<zip::Entry> more) {
  std::vector<zip::Entry> e = {zip::Deflated("document.json", "{}"),
                               zip::Deflated("meta.json", "{}")};
  for (auto& m : more) e.push_back(std::move(m));
  return e;
}

struct Case {
  const char* name;
  std::function<std::vector<zip::Entry>()> entries;
  std::vector<std::string> env;
  int status;
  const char* error;  // in the fatal record's error; nullptr: the run succeeds
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class HostileArchive : public e2e::Run, public testing::WithParamInterface<Case> {};

TEST_P(HostileArchive, EndsQuicklyInBoundedMemory) {
  const Case& tc = GetParam();
  testing_support::WriteFile(Doc(), zip::Bytes(tc.entries()));
  std::vector<std::string> env = tc.env;
  auto r = testing_support::Run(SKETCH_BINARY, {"-output", Out(), Doc()}, env, dir().path(),
                                /*timeoutSeconds=*/20);
  EXPECT_EQ(r.status, tc.status) << r.err;
  EXPECT_LT(r.peakKiB, 512 * 1024);
  if (tc.error) {
    auto lines = testing_support::Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_THAT(lines[0], HasSubstr(R"("level":"error","msg":"failed to extract data from input file")"));
    EXPECT_THAT(lines[0], HasSubstr(tc.error));
    EXPECT_FALSE(testing_support::Exists(Out() + "/source.json"));
  } else {
    EXPECT_TRUE(testing_support::Exists(Out() + "/source.json"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Archives, HostileArchive,
    testing::Values(
        // 2 GiB of spaces in a page that says so: refused from the directory.
        Case{"PageOfSpaces",
             [] { return withBase({zip::Bomb("pages/p.json", "", " ", 2 * kGiB, "", 2 * kGiB)}); },
             {}, 1, "read entry pages/p.json: entry expands too much to be genuine"},
        // [0,0,0,...] of 256 MiB: as many tokens as the text has bytes.
        Case{"PageOfZeros",
             [] {
               uint64_t n = 256 * kMiB - 3;
               return withBase({zip::Bomb("pages/p.json", "[", "0,", n, "0]", uint32_t(n + 3))});
             },
             {}, 1, "read entry pages/p.json: entry expands too much to be genuine"},
        // The headers claim 48 bytes; the stream would run to 2 GiB. Inflating
        // stops at 48.
        Case{"StreamLongerThanDeclared",
             [] { return withBase({zip::Bomb("pages/p.json", "", " ", 2 * kGiB, "", 48)}); },
             {}, 1, "read entry pages/p.json: entry data does not match its declared size"},
        Case{"StreamShorterThanDeclared",
             [] {
               auto e = zip::Deflated("pages/p.json", e2e::Page({}));
               e.size = e.data.size() + 1000;
               return withBase({e});
             },
             {}, 1, "read entry pages/p.json: entry data does not match its declared size"},
        Case{"DocumentLongerThanDeclared",
             [] {
               auto e = withBase({});
               e[0] = zip::Deflated("document.json", "{\"x\":1}");
               e[0].size = 2;
               return e;
             },
             {}, 1, "read entry document.json: entry data does not match its declared size"},
        // 40 entries that claim 4 GiB each and hold one byte.
        Case{"ManyEntriesClaimingGigabytes",
             [] {
               std::vector<zip::Entry> more;
               for (int i = 0; i < 40; ++i) {
                 auto e = zip::Deflated("data/" + std::to_string(i), "x");
                 e.size = 0xFFFFFFFE;
                 more.push_back(e);
               }
               return withBase(more);
             },
             {}, 1, "read entry data/0: entry expands too much to be genuine"},
        // 40 entries that claim just under the expansion floor: the buffers
        // are never filled, and the first short stream ends the run.
        Case{"ManyEntriesClaimingAMegabyte",
             [] {
               std::vector<zip::Entry> more;
               for (int i = 0; i < 40; ++i) {
                 auto e = zip::Deflated("data/" + std::to_string(i), "x");
                 e.size = kMiB;
                 more.push_back(e);
               }
               return withBase(more);
             },
             {}, 1, "read entry data/0: entry data does not match its declared size"},
        // Honest entries that together pass the limit on inflated bytes.
        Case{"PastTheInflatedLimit",
             [] { return withBase({zip::Deflated("pages/p.json", e2e::Page({}))}); },
             {"VANDRIX_MAX_INFLATED_BYTES=20"}, 1,
             "read entry pages/p.json: entries exceed the limit on inflated bytes held in memory"},
        Case{"RaisedInflatedLimit",
             [] { return withBase({zip::Deflated("pages/p.json", e2e::Page({}))}); },
             {"VANDRIX_MAX_INFLATED_BYTES=5000000000"}, 0, nullptr},
        Case{"DeferredPageWithWrongChecksum",
             [] {
               auto e = zip::Deflated("pages/p.json", e2e::Page({}));
               e.crc = zip::Crc32(e.data) ^ 1;
               return withBase({e});
             },
             {}, 1, "read entry pages/p.json: CRC error"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Images are copied one at a time and a failed copy is not fatal: a
// thousand images that each claim 4 GiB fail one by one, quickly, and leave
// nothing behind.
class HostileImages : public e2e::Run {};

TEST_F(HostileImages, ClaimingGigabytesFailOneByOne) {
  std::vector<zip::Entry> more;
  for (int i = 0; i < 1000; ++i) {
    auto e = zip::Deflated("images/" + std::to_string(i) + ".png", "x");
    e.size = 0xFFFFFFFE;
    more.push_back(e);
  }
  testing_support::WriteFile(Doc(), zip::Bytes(withBase(more)));
  auto r = testing_support::Run(SKETCH_BINARY, {"-output", Out(), Doc()}, {}, dir().path(),
                                /*timeoutSeconds=*/20);
  EXPECT_EQ(r.status, 0);
  EXPECT_LT(r.peakKiB, 512 * 1024);
  auto lines = testing_support::Lines(r.err);
  ASSERT_EQ(lines.size(), 1000u);
  EXPECT_THAT(lines[0], HasSubstr(R"("msg":"failed to store source image file")"));
  EXPECT_THAT(lines[0], HasSubstr("entry expands too much to be genuine"));
  EXPECT_EQ(testing_support::ListPaths(Out() + "/images"), std::vector<std::string>{});
  EXPECT_TRUE(testing_support::Exists(Out() + "/source.json"));
}

// A NUL byte cannot be part of a file name: the entry is a file that cannot
// be created, not one cut short at the NUL.
TEST_F(HostileImages, NameWithNulIsAFileThatCannotBeCreated) {
  testing_support::WriteFile(
      Doc(), zip::Bytes(withBase({zip::Deflated(std::string("morvane/a\0b", 11), "data")})));
  auto r = testing_support::RunSketch({"-output", Out(), Doc()});
  EXPECT_EQ(r.status, 0);
  auto lines = testing_support::Lines(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_THAT(lines[0], HasSubstr(R"("msg":"failed to store source morvane file")"));
  EXPECT_THAT(lines[0], HasSubstr(R"(failed to create output file: open )"));
  EXPECT_EQ(testing_support::ListPaths(Out() + "/morvane"), std::vector<std::string>{});
}


// Memory that runs out, wherever it does, ends the run with one error
// record and status 1 rather than an abort. The address space is limited
// with prlimit so that allocations fail instead of the system's OOM killer
// stepping in.
TEST_F(HostileImages, RunningOutOfMemoryEndsWithOneRecord) {
  if (testing_support::kSanitized) {
    GTEST_SKIP() << "sanitizers reserve more address space than the limit";
  }
  const std::string prlimit = "/usr/bin/prlimit";
  if (!testing_support::Exists(prlimit)) GTEST_SKIP() << "no " << prlimit;
  // Five million numbers in a page: little to inflate, many tokens.
  std::string page = R"({"_class":"page","x":[)";
  uint32_t x = 1;
  for (int i = 0; i < 5000000; ++i) {
    x = x * 1103515245u + 12345u;
    page += std::to_string(x % 1000000000u);
    page += ',';
  }
  page += R"(0],"layers":[]})";
  testing_support::WriteFile(Doc(), zip::Bytes(withBase({zip::Deflated("pages/p.json", page)})));
  for (const char* limit : {"--as=157286400", "--as=314572800"}) {
    SCOPED_TRACE(limit);
    auto r = testing_support::Run(prlimit, {limit, SKETCH_BINARY, "-output", Out(), Doc()}, {},
                                  dir().path(), /*timeoutSeconds=*/20);
    EXPECT_EQ(r.status, 1);
    auto lines = testing_support::Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_THAT(lines[0], HasSubstr(R"("level":"error")"));
  }
}

}  // namespace

// The memory a page may take to be decoded is bounded: a page too large for
// the budget is refused before it is read, and one whose tree would pass it
// stops before the tree takes it. Either way the page's fatal record names
// the budget, status 1, and the metadata file is not written.
class MemoryBudget : public e2e::Run {
 protected:
  testing_support::RunResult convert(const std::vector<zip::Entry>& entries, std::vector<std::string> env) {
    testing_support::WriteFile(Doc(), zip::Bytes(withBase(entries)));
    return testing_support::Run(SKETCH_BINARY, {"-output", Out(), Doc()}, env, dir().path(),
                                /*timeoutSeconds=*/20);
  }
  void expectRefused(const testing_support::RunResult& r, const std::string& page) {
    EXPECT_EQ(r.status, 1) << r.err;
    auto lines = testing_support::Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_THAT(lines[0], HasSubstr(R"("msg":"parsing content in file \")" + page +
                                    R"(\" failed")"));
    EXPECT_THAT(lines[0], HasSubstr("page does not fit the memory budget"));
    EXPECT_FALSE(testing_support::Exists(Out() + "/source.json"));
  }
};

// An honest page of a GiB of tokens, 76 times smaller in the archive (under
// the limit on expansion, and just within the limit on inflated bytes):
// refused from its declared size, at once.
TEST_F(MemoryBudget, GibibytePageIsRefusedBeforeItIsRead) {
  const std::string head = R"({"_class":"page","layers":[],"x":[)";
  const std::string tail = "0]}";
  uint64_t count = kGiB - 1024;
  zip::Entry e = zip::Deflated("pages/p.json", "");
  e.raw = zip::Repeat(head, "0,", count, tail, 171);
  e.crc = zip::RepeatCrc32(head, "0,", count, tail);
  e.size = head.size() + count + tail.size();
  auto r = convert({e}, {});
  EXPECT_LT(r.peakKiB, 512 * 1024);
  expectRefused(r, "pages/p.json");
}

TEST_F(MemoryBudget, BudgetIsSetByTheEnvironment) {
  std::string page = e2e::Page({e2e::Artboard("A", "a"), e2e::Artboard("B", "b")});
  // Six times the page is needed before its tree: one byte less refuses it.
  std::string less = std::to_string(6 * page.size() - 1);
  expectRefused(convert({zip::Deflated("pages/p.json", page)}, {"VANDRIX_MAX_MEMORY_BYTES=" + less}),
                "pages/p.json");
  auto r = convert({zip::Deflated("pages/p.json", page)},
                   {"VANDRIX_MAX_MEMORY_BYTES=" + std::to_string(6 * page.size() + 100000)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(testing_support::Exists(Out() + "/A.json"));
  EXPECT_TRUE(testing_support::Exists(Out() + "/source.json"));
}

// Layers of a few bytes each make a tree many times larger than its JSON:
// the decode stops when the tree's lists would pass what the budget leaves.
TEST_F(MemoryBudget, TreeLargerThanTheBudgetStopsBeforeItIsBuilt) {
  std::string page = R"({"_class":"page","layers":[)";
  for (int i = 0; i < 200000; ++i) page += i ? ",{}" : "{}";
  page += "]}";
  auto r = convert({zip::Deflated("pages/p.json", page)},
                   {"VANDRIX_MAX_MEMORY_BYTES=" + std::to_string(64 << 20)});
  EXPECT_LT(r.peakKiB, 128 * 1024);
  expectRefused(r, "pages/p.json");
}
