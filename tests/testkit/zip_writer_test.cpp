// The zip writer checked against independent readers: Info-ZIP's unzip and
// Python's zipfile must list and extract what the writer was asked for. A
// writer that put a wrong offset, size or CRC-32 in an honest archive would
// otherwise go unnoticed: the tests that use it would fail for another
// reason than the one they name, or pass without testing anything.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/testing.h"
#include "testkit/zip.h"

namespace {

namespace zip = testkit::zip;
using testing_support::TempDir;

// Every entry as Python's zipfile reads it (which checks each CRC-32 and
// the local header's name): "<name in hex> <size> <crc>" per line.
constexpr const char* kPythonList = R"(
import sys, zipfile, zlib
with zipfile.ZipFile(sys.argv[1]) as z:
    for info in z.infolist():
        data = z.read(info)
        code = 'utf-8' if info.flag_bits & 0x800 else 'cp437'
        print(info.orig_filename.encode(code).hex(),
              len(data), '%08x' % zlib.crc32(data))
)";

std::string hex(const std::string& s) {
  std::string out;
  char b[3];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// The program name found on PATH, or "".
std::string tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t at = 0; at <= dirs.size();) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(at, end - at) + "/" + name;
    if (end > at && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return {};
}

struct Case {
  const char* name;
  zip::Written (*archive)();
  // Names and contents the readers must see, in directory order.
  std::vector<std::pair<std::string, std::string>> expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<std::pair<std::string, std::string>> numbered(int n) {
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 0; i < n; ++i) out.emplace_back("e/" + std::to_string(i), std::to_string(i % 7));
  return out;
}

std::vector<zip::Entry> honest() {
  return {zip::Deflated("document.json", std::string(5000, 'a') + "{}"),
          zip::Stored("meta.json", "{\"x\":1}"),
          zip::Directory("images"),
          zip::Stored("images/empty.png", ""),
          zip::Deflated("pages/\xC3\xA9t\xC3\xA9.json", "[1,2,3]")};
}

const std::vector<std::pair<std::string, std::string>> kHonest = {
    {"document.json", std::string(5000, 'a') + "{}"},
    {"meta.json", "{\"x\":1}"},
    {"images/", ""},
    {"images/empty.png", ""},
    {"pages/\xC3\xA9t\xC3\xA9.json", "[1,2,3]"}};

const Case kCases[] = {
    {"Honest", [] { return zip::Write({.entries = honest()}); }, kHonest},
    {"StubAndComment",
     [] {
       return zip::Write(
           {.entries = honest(), .prefix = "#!/bin/sh\nexit 0\n", .comment = "made by a test"});
     },
     kHonest},
    {"DataDescriptors",
     [] {
       auto e = honest();
       for (size_t i = 0; i < e.size(); ++i) e[i].descriptor = zip::Descriptor{.signature = i % 2 == 0};
       return zip::Write({.entries = e});
     },
     kHonest},
    {"Zip64Forced", [] { return zip::Write({.entries = honest(), .zip64 = true}); }, kHonest},
    {"Zip64WithDescriptors",
     [] {
       auto e = honest();
       for (auto& x : e) x.descriptor = zip::Descriptor{};
       return zip::Write({.entries = e, .zip64 = true});
     },
     kHonest},
    {"Zip64LocalFieldsOnly",
     [] {
       auto e = honest();
       for (auto& x : e) x.zip64 = zip::Zip64::kLocal;
       return zip::Write({.entries = e});
     },
     kHonest},
    // More entries than the end record can count: zip64 records.
    {"ManyEntries",
     [] {
       std::vector<zip::Entry> e;
       for (auto& [name, data] : numbered(65536)) e.push_back(zip::Stored(name, data));
       return zip::Write({.entries = e});
     },
     numbered(65536)},
};

class ZipWriter : public testing::TestWithParam<Case> {};

TEST_P(ZipWriter, PythonReadsWhatWasWritten) {
  const Case& tc = GetParam();
  std::string python = tool("python3");
  if (python.empty()) GTEST_SKIP() << "no python3";
  TempDir dir;
  testing_support::WriteFile(dir / "a.zip", tc.archive().bytes);
  auto r = testing_support::Run(python, {"-c", kPythonList, dir / "a.zip"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> want;
  for (const auto& [name, data] : tc.expected) {
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", zip::Crc32(data));
    want.push_back(hex(name) + " " + std::to_string(data.size()) + " " + crc);
  }
  EXPECT_EQ(testing_support::Lines(r.out), want);
}

TEST_P(ZipWriter, UnzipListsAndTestsIt) {
  const Case& tc = GetParam();
  std::string unzip = tool("unzip");
  if (unzip.empty()) GTEST_SKIP() << "no unzip";
  TempDir dir;
  testing_support::WriteFile(dir / "a.zip", tc.archive().bytes);
  // -Z1: the names, one a line; -t: every entry inflated and its CRC-32
  // checked, with status 0 only when all is well.
  auto list = testing_support::Run(unzip, {"-Z1", dir / "a.zip"});
  ASSERT_EQ(list.status, 0) << list.err << list.out;
  std::vector<std::string> names;
  for (const auto& e : tc.expected) names.push_back(e.first);
  EXPECT_EQ(testing_support::Lines(list.out), names);
  auto test = testing_support::Run(unzip, {"-tqq", dir / "a.zip"});
  EXPECT_EQ(test.status, 0) << test.err << test.out;
  // -p: one entry's bytes.
  const auto& [name, data] = tc.expected.front();
  auto one = testing_support::Run(unzip, {"-p", dir / "a.zip", name});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, data);
}

INSTANTIATE_TEST_SUITE_P(Archives, ZipWriter, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// Both readers take the last end record, the one closing the comment, and
// list the hidden directory's names (and then refuse to read the entries,
// whose local headers name them otherwise).
TEST(ZipWriterHiddenDirectory, IsWhatOtherReadersList) {
  zip::Written w = zip::HiddenDirectory(
      {.entries = {zip::Stored("images/a.png", "AAA"), zip::Stored("images/b.png", "BB")}},
      {"images/b.png", "images/a.png"});
  TempDir dir;
  testing_support::WriteFile(dir / "a.zip", w.bytes);
  const std::vector<std::string> hidden = {"images/b.png", "images/a.png"};
  if (std::string unzip = tool("unzip"); !unzip.empty()) {
    auto r = testing_support::Run(unzip, {"-Z1", dir / "a.zip"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testing_support::Lines(r.out), hidden);
  }
  if (std::string python = tool("python3"); !python.empty()) {
    auto r = testing_support::Run(
        python, {"-c", "import sys, zipfile; print('\\n'.join(zipfile.ZipFile(sys.argv[1]).namelist()))",
                 dir / "a.zip"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testing_support::Lines(r.out), hidden);
  }
  // The real directory is where it would be without the comment.
  zip::Written real = zip::Write(
      {.entries = {zip::Stored("images/a.png", "AAA"), zip::Stored("images/b.png", "BB")}});
  EXPECT_EQ(w.bytes.substr(0, w.layout.end), real.bytes.substr(0, real.layout.end));
  EXPECT_EQ(w.bytes.size() - w.layout.comment,
            real.layout.directoryEnd - real.layout.directory + zip::kEndSize);
}

// The layout points at the structures it names.
TEST(ZipWriterLayout, PointsAtEachStructure) {
  auto e = honest();
  e[1].descriptor = zip::Descriptor{};
  zip::Written w = zip::Write({.entries = e, .prefix = "stub", .zip64 = true});
  auto at32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(w.bytes[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(w.bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(w.bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(w.bytes[at + 3])) << 24;
  };
  for (size_t i = 0; i < e.size(); ++i) {
    const auto& at = w.layout.entries[i];
    EXPECT_EQ(at32(at.local), zip::kLocalSignature) << i;
    EXPECT_EQ(at32(at.central), zip::kCentralSignature) << i;
    EXPECT_EQ(w.bytes.substr(at.data, at.dataEnd - at.data),
              e[i].method == zip::kStored ? e[i].data : zip::Deflate(e[i].data))
        << i;
  }
  EXPECT_EQ(at32(w.layout.entries[1].descriptor), zip::kDescriptorSignature);
  EXPECT_EQ(w.layout.entries[0].local, 4u);
  EXPECT_EQ(w.layout.directory, w.layout.entries[0].central);
  EXPECT_EQ(at32(*w.layout.zip64End), zip::kZip64EndSignature);
  EXPECT_EQ(at32(*w.layout.zip64Locator), zip::kZip64LocatorSignature);
  EXPECT_EQ(at32(w.layout.end), zip::kEndSignature);
  EXPECT_EQ(w.layout.comment, w.bytes.size());
}

}  // namespace
