// The zip reader's rules, on archives written by the tests: honest ones as
// zip tools write them, and ones that lie in every structure the format has.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/data.h"
#include "archive/directory.h"
#include "testing/testing.h"
#include "testkit/zip.h"

namespace {

namespace zip = testkit::zip;
using testing::HasSubstr;
using testing_support::TempDir;

// A prefix test, not a folder test: rfind with position 0 can match only at the start, so
// "images/i.png" and "images/" pass and "pages/images.json" does not. Payload leaves the contents
// of names this accepts unread, for LoadContent to fetch.
bool imagesOnly(std::string_view name) { return name.rfind("images", 0) == 0; }

// What a reader makes of an archive: the names and contents Payload holds
// (nothing filtered), or its error.
struct Reading {
  // Starts false so that the early return on an error needs to set only the message; entries then
  // stays empty.
  bool ok = false;
  std::string error;
  std::vector<std::pair<std::string, std::string>> entries;
};

// Writes the bytes to a real file, because the reader is given a path. The contents are copied
// into strings, so the Reading stays usable after the payload and the temporary directory are
// gone.
Reading read(const std::string& bytes) {
  TempDir dir;
  std::string path = dir / "doc.sketch";
  testing_support::WriteFile(path, bytes);
  Reading got;
  auto payload = archive::NewZip(path)->Payload({});
  if (!payload.ok()) {
    got.error = std::string(payload.error().message());
    return got;
  }
  got.ok = true;
  for (const auto& e : payload->entries()) got.entries.emplace_back(e.name, std::string(e.content.view()));
  return got;
}

// One deflated and one stored entry, so both methods pass through each case built on it. Index 1
// is the stored "pages/p.json" with 7 bytes of data; the cases below refer to it by that index.
std::vector<zip::Entry> twoEntries() {
  return {zip::Deflated("document.json", "{\"a\":1}"), zip::Stored("pages/p.json", "[1,2,3]")};
}

// Archives that are refused as a whole: "open PATH: ..." with the broken
// rule.
struct Refused {
  // Also the test's name suffix through the lambda at the end of the suite, so it must be unique
  // and made of letters and digits.
  const char* name;
  // A function and not a string, so an archive is built when its test runs and not when the
  // parameters are listed.
  std::function<std::string()> bytes;
  // Matched as a part of the message, so it holds only the broken rule and not the path.
  const char* error;
};

// GoogleTest finds this overload by argument type and prints the case's name; without it a failure
// would show the parameter as raw bytes.
void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class RefusedArchive : public testing::TestWithParam<Refused> {};

// Two things are checked apart: that the message names the file, and that it gives the rule meant
// by the case. The second matters, as a broken archive could also be refused for a reason the case
// did not intend.
TEST_P(RefusedArchive, FailsAsAWhole) {
  Reading got = read(GetParam().bytes());
  ASSERT_FALSE(got.ok);
  EXPECT_THAT(got.error, HasSubstr("doc.sketch: "));
  EXPECT_THAT(got.error, HasSubstr(GetParam().error));
}

// For cases that change archive-wide parts such as the end record, the comment or a prefix. Cases
// that change only entries pass the vector straight to zip::Bytes.
zip::Archive withEntries(std::vector<zip::Entry> entries) {
  zip::Archive a;
  a.entries = std::move(entries);
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Structures, RefusedArchive,
    testing::Values(
        Refused{"NotAZip", [] { return std::string("this is not a zip archive at all"); },
                "Not a zip archive"},
        Refused{"Empty", [] { return std::string(); }, "Not a zip archive"},
        // The second directory, in the comment, swaps the two names.
        Refused{"SecondDirectoryInComment",
                [] {
                  return zip::HiddenDirectory(withEntries(twoEntries()),
                                              {"pages/p.json", "document.json"})
                      .bytes;
                },
                "Zip archive inconsistent"},
        Refused{"CommentLengthTooLong",
                [] {
                  auto a = withEntries(twoEntries());
                  a.comment = "comment";
                  // The comment is 7 bytes long, so a length of 8 reaches one byte past the end of
                  // the file.
                  a.end.commentLength = 8;
                  return zip::Bytes(a);
                },
                "the end record's comment does not reach the end of the file"},
        Refused{"CommentLengthTooShort",
                [] {
                  auto a = withEntries(twoEntries());
                  a.comment = "comment";
                  // A length of 6 leaves the last of the comment's 7 bytes unaccounted for.
                  a.end.commentLength = 6;
                  return zip::Bytes(a);
                },
                "the end record's comment does not reach the end of the file"},
        Refused{"DirectoryOffsetIntoData",
                [] {
                  auto a = withEntries(twoEntries());
                  // Offset 10 lies inside the first local header, whose fixed part is 30 bytes.
                  // With the directory's size left alone, offset plus size falls short of the end
                  // record.
                  a.end.directoryOffset = 10;
                  return zip::Bytes(a);
                },
                "the directory does not end where the end record begins"},
        Refused{"TooFewEntriesDeclared",
                [] {
                  auto a = withEntries(twoEntries());
                  // Both counts are lowered together so that they agree with each other; what
                  // gives the lie away is the second record left over in the directory.
                  a.end.entries = 1;
                  a.end.entriesOnDisk = 1;
                  return zip::Bytes(a);
                },
                "the directory holds more than its entries"},
        Refused{"TwoRecordsShareOneLocalEntry",
                [] {
                  auto e = twoEntries();
                  e.push_back(zip::Stored("pages/q.json", "[1,2,3]"));
                  // The third record uses the local entry of index 1. Its central name is set to
                  // that entry's name below, so the two headers agree and the shared bytes are
                  // what is left to object to.
                  e.back().sharesLocalOf = 1;
                  e.back().central.name = "pages/p.json";
                  return zip::Bytes(e);
                },
                "entries overlap"},
        // An entry inside another's stored bytes: the overlapping-entry bomb.
        Refused{"EntryInsideAnother",
                [] {
                  auto e = twoEntries();
                  e.push_back(zip::Deflated("pages/q.json", std::string(1000, 'x')));
                  // The host is index 1, the stored entry.
                  e.back().inside = 1;
                  return zip::Bytes(e);
                },
                "entries overlap"},
        Refused{"BytesBeforeTheFirstEntry",
                [] {
                  auto a = withEntries(twoEntries());
                  a.prefix = "#!/bin/sh\nexit 0\n";
                  return zip::Bytes(a);
                },
                "bytes outside every entry"},
        Refused{"BytesBetweenEntries",
                [] {
                  auto e = twoEntries();
                  e[1].before = "hidden";
                  return zip::Bytes(e);
                },
                "bytes outside every entry"},
        Refused{"BytesBeforeTheDirectory",
                [] {
                  auto a = withEntries(twoEntries());
                  a.beforeDirectory = "hidden";
                  return zip::Bytes(a);
                },
                "bytes outside every entry"},
        Refused{"NoLocalHeaderWhereTheDirectoryPoints",
                [] {
                  auto e = twoEntries();
                  // One byte into the first local header: the bytes there begin with the K of
                  // "PK", so they cannot be a local header signature.
                  e[1].central.localOffset = 1;
                  return zip::Bytes(e);
                },
                "no local header where the directory points"},
        Refused{"SizeReachingIntoTheDirectory",
                [] {
                  auto e = twoEntries();
                  // Both headers get the same false size, so they do not contradict each other.
                  // The entry has 7 bytes of data, and 1000 runs past everything that stands
                  // before the directory.
                  e[1].central.compressedSize = 1000;
                  e[1].local.compressedSize = 1000;
                  return zip::Bytes(e);
                },
                "an entry's data reaches into the directory"},
        Refused{"SecondDisk",
                [] {
                  auto a = withEntries(twoEntries());
                  a.end.disk = 1;
                  return zip::Bytes(a);
                },
                "Multi-disk zip archives not supported"},
        Refused{"Zip64RecordNotWhereTheLocatorPoints",
                [] {
                  auto a = withEntries(twoEntries());
                  a.zip64 = true;
                  // Offset 0 is where the first entry's local header stands, not a zip64 end
                  // record.
                  a.end64.recordOffset = 0;
                  return zip::Bytes(a);
                },
                "the zip64 end record is not where its locator points"},
        Refused{"EndRecordDisagreesWithZip64",
                [] {
                  auto a = withEntries(twoEntries());
                  a.zip64 = true;
                  // The archive has two entries, which the zip64 record still says. A 1 here is a
                  // real count and not the 0xFFFF that tells a reader to look in the zip64 record,
                  // so the two have to match.
                  a.end.entries = 1;
                  return zip::Bytes(a);
                },
                "the end record disagrees with the zip64 end record"}),
    [](const testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

// An archive cut short inside any of its structures is refused, never read
// past its end.
TEST(ZipReader, ArchiveCutInsideEachStructure) {
  zip::Archive a = withEntries(twoEntries());
  // The descriptor, the zip64 records and the comment are switched on so that there is one of each
  // structure to cut through.
  a.entries[0].descriptor = zip::Descriptor{};
  a.zip64 = true;
  a.comment = "a comment";
  zip::Written w = zip::Write(a);
  const zip::Layout& l = w.layout;
  // Each value is the number of bytes kept, taken from the writer's own layout so that it follows
  // the archive if that changes. For example, data - 2 loses the end of the first local header,
  // and size - 1 loses only the last byte of the comment. The zip64 positions can be dereferenced
  // because zip64 is set above.
  std::vector<size_t> cuts = {1,
                              l.entries[0].data - 2,
                              l.entries[0].dataEnd - 1,
                              l.entries[0].descriptor + 3,
                              l.entries[1].local + 5,
                              l.directory + 10,
                              l.directoryEnd - 1,
                              *l.zip64End + 8,
                              *l.zip64Locator + 4,
                              l.end + 10,
                              l.comment + 4,
                              w.bytes.size() - 1};
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    EXPECT_FALSE(read(w.bytes.substr(0, cut)).ok);
  }
  // The uncut archive must read well; otherwise the loop would pass for an archive that is bad at
  // full length too.
  EXPECT_TRUE(read(w.bytes).ok);
}

// Archives every reader takes as they are, the ways zip tools write them.
struct Accepted {
  const char* name;
  std::function<std::string()> bytes;
  // Names with contents, in the order Payload lists them; the comparison is exact, so order and
  // duplicates count.
  std::vector<std::pair<std::string, std::string>> want;
};

void PrintTo(const Accepted& c, std::ostream* os) { *os << c.name; }

class AcceptedArchive : public testing::TestWithParam<Accepted> {};

TEST_P(AcceptedArchive, ReadsEveryEntry) {
  Reading got = read(GetParam().bytes());
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.entries, GetParam().want);
}

// Letters from a fixed seed, the same on each run. The arithmetic wraps modulo 2^32, which is
// defined for unsigned types, and the shift drops the low bits, which repeat with short periods in
// such a generator. The first step turns 7 into 3429651764; shifted that is 52332, and 52332 % 26
// is 20, so the text starts with 'u'. Random letters need about 4.7 bits each, so the deflated
// data stays large too.
const std::string kBig = [] {
  std::string s;
  uint32_t x = 7;
  for (int i = 0; i < 200000; ++i) {
    x = x * 1103515245u + 12345u;
    s.push_back(static_cast<char>('a' + (x >> 16) % 26));
  }
  return s;
}();

INSTANTIATE_TEST_SUITE_P(
    Writers, AcceptedArchive,
    testing::Values(
        Accepted{"EmptyArchive", [] { return zip::Bytes(std::vector<zip::Entry>{}); }, {}},
        Accepted{"DataDescriptors",
                 [] {
                   // Three forms of descriptor in one archive: with a signature, without one, and
                   // wide. The format leaves the signature optional, so the reader has to work out
                   // the form entry by entry.
                   auto e = twoEntries();
                   e[0].descriptor = zip::Descriptor{};  // with its signature
                   e[1].descriptor = zip::Descriptor{.signature = false};
                   e.push_back(zip::Deflated("pages/big.json", kBig));
                   e.back().descriptor = zip::Descriptor{.wide = true};
                   return zip::Bytes(e);
                 },
                 {{"document.json", "{\"a\":1}"}, {"pages/p.json", "[1,2,3]"}, {"pages/big.json", kBig}}},
        Accepted{"Zip64Archive",
                 [] {
                   auto a = withEntries(twoEntries());
                   // Zip64 records may appear in an archive of any size, so a small one that has
                   // them must read like one that has not.
                   a.zip64 = true;
                   return zip::Bytes(a);
                 },
                 {{"document.json", "{\"a\":1}"}, {"pages/p.json", "[1,2,3]"}}},
        Accepted{"Zip64SizesInOneHeaderOnly",
                 [] {
                   auto e = twoEntries();
                   // The two headers of an entry now store the same sizes in different forms, the
                   // first entry with zip64 in the central header and the second in the local one.
                   // They must be compared by value, or honest archives would be refused as having
                   // differing headers.
                   e[0].zip64 = zip::Zip64::kCentral;
                   e[1].zip64 = zip::Zip64::kLocal;
                   return zip::Bytes(e);
                 },
                 {{"document.json", "{\"a\":1}"}, {"pages/p.json", "[1,2,3]"}}},
        // The longest comment there can be: the end record is found 64 KiB
        // from the end of the file.
        Accepted{"LongestComment",
                 [] {
                   auto a = withEntries(twoEntries());
                   // 0xFFFF is the most a 16-bit length can say. With the 22 fixed bytes of the
                   // end record before it, that record starts 65,557 bytes from the end of the
                   // file, so a shorter search would miss it.
                   a.comment = std::string(0xFFFF, 'c');
                   return zip::Bytes(a);
                 },
                 {{"document.json", "{\"a\":1}"}, {"pages/p.json", "[1,2,3]"}}},
        Accepted{"DirectoriesAndEmptyEntries",
                 [] {
                   // Three kinds of entry without content. A directory is listed like the others,
                   // with its trailing slash and empty content. A deflated empty entry normally
                   // has compressed bytes all the same, so a compressed size above zero does not
                   // mean there is content.
                   return zip::Bytes({zip::Directory("images/"), zip::Stored("empty", ""),
                                      zip::Deflated("empty.json", "")});
                 },
                 {{"images/", ""}, {"empty", ""}, {"empty.json", ""}}},
        // The later entry of a name wins; the name keeps its first place.
        Accepted{"DuplicateNames",
                 [] {
                   return zip::Bytes({zip::Deflated("a.json", "first"), zip::Stored("b.json", "b"),
                                      zip::Deflated("a.json", "second")});
                 },
                 {{"a.json", "second"}, {"b.json", "b"}}},
        // Names are the stored bytes, whatever the UTF-8 flag says, with no
        // Unicode Path extra field put in their place.
        Accepted{"NamesAsStored",
                 [] {
                   // The bytes FF and FE cannot occur in valid UTF-8, yet the entry claims to be
                   // UTF-8; the name must come through without repair or refusal.
                   auto bad = zip::Deflated("pages/\xff\xfe.json", "x");
                   bad.utf8 = true;
                   auto control = zip::Deflated("pages/a\x01\x1b.json", "y");
                   control.utf8 = true;
                   auto upath = zip::Deflated("pages/stored.json", "z");
                   upath.extra = zip::UnicodePath("pages/stored.json", "pages/other.json");
                   // The length is given because a string built from the literal alone would stop
                   // at the NUL: 9 bytes before it, the NUL and the "b" make 11.
                   auto nul = zip::Deflated(std::string("morvane/a\0b", 11), "n");
                   return zip::Bytes({bad, control, upath, nul});
                 },
                 {{"pages/\xff\xfe.json", "x"},
                  {"pages/a\x01\x1b.json", "y"},
                  {"pages/stored.json", "z"},
                  {std::string("morvane/a\0b", 11), "n"}}}),
    [](const testing::TestParamInfo<Accepted>& info) { return std::string(info.param.name); });

// Over 65,535 entries, where only the zip64 end record can count them.
TEST(ZipReader, MoreEntriesThanTheEndRecordCounts) {
  std::vector<zip::Entry> entries;
  // The end record's count has 16 bits. Taken modulo 65,536, 70,000 would become 4,464, which the
  // size check below would catch, and the last name shows that the list runs to its end.
  for (int i = 0; i < 70000; ++i) entries.push_back(zip::Stored("e/" + std::to_string(i), "d"));
  Reading got = read(zip::Bytes(entries));
  ASSERT_TRUE(got.ok) << got.error;
  ASSERT_EQ(got.entries.size(), 70000u);
  EXPECT_EQ(got.entries.back().first, "e/69999");
}

// Faults of one entry fail that entry only, when it is read: fatal for what
// Payload reads, an error of LoadContent for an image.
struct Fault {
  const char* name;
  // Changes a sound entry before it is written. It runs once for the page and once for the image,
  // so it must not depend on the entry's name.
  std::function<void(zip::Entry&)> lie;
  const char* error;
};

void PrintTo(const Fault& c, std::ostream* os) { *os << c.name; }

class EntryFault : public testing::TestWithParam<Fault> {};

// Runs the same fault down both paths. The page is read by Payload, so Payload fails; the image is
// held back by imagesOnly, so Payload succeeds and LoadContent fails. In both cases the message
// must name the entry, since the file itself is readable.
TEST_P(EntryFault, FailsThatEntryWhenRead) {
  const Fault& tc = GetParam();
  for (const char* name : {"pages/p.json", "images/i.png"}) {
    SCOPED_TRACE(name);
    auto e = zip::Deflated(name, "entry data, entry data, entry data");
    tc.lie(e);
    TempDir dir;
    std::string path = dir / "doc.sketch";
    // The sound document.json comes first, so the image case can show that a faulty neighbour does
    // not cost the other entries.
    testing_support::WriteFile(path, zip::Bytes({zip::Deflated("document.json", "{}"), e}));
    auto z = archive::NewZip(path);
    auto payload = z->Payload(imagesOnly);
    if (std::string_view(name).rfind("images", 0) == 0) {
      ASSERT_TRUE(payload.ok()) << payload.error().message();
      ASSERT_NE(payload->find("document.json"), nullptr);
      auto data = z->LoadContent(name);
      ASSERT_FALSE(data.ok());
      EXPECT_THAT(std::string(data.error().message()), HasSubstr(name));
      EXPECT_THAT(std::string(data.error().message()), HasSubstr(tc.error));
    } else {
      ASSERT_FALSE(payload.ok());
      EXPECT_THAT(std::string(payload.error().message()), HasSubstr(name));
      EXPECT_THAT(std::string(payload.error().message()), HasSubstr(tc.error));
    }
  }
}

// Changes to e.local alone make the two headers disagree. Changes to both headers keep them in
// agreement, so the feature itself must be refused. WrongChecksum sets the entry's own crc, and
// the error expected is one of the data, not of differing headers. BrokenDeflateStream starts with
// FF, whose low three bits announce a final block of type 3, a type that deflate reserves and no
// decoder accepts.
INSTANTIATE_TEST_SUITE_P(
    Entries, EntryFault,
    testing::Values(
        Fault{"LocalNameDiffers", [](zip::Entry& e) { e.local.name = "pages/x.json"; },
              "local header names another entry"},
        Fault{"LocalMethodDiffers", [](zip::Entry& e) { e.local.method = zip::kStored; },
              "local header method differs"},
        Fault{"LocalCrcDiffers", [](zip::Entry& e) { e.local.crc = 1; },
              "local header sizes or CRC-32 differ"},
        Fault{"LocalSizeDiffers", [](zip::Entry& e) { e.local.uncompressedSize = 1; },
              "local header sizes or CRC-32 differ"},
        Fault{"LocalDescriptorFlagDiffers",
              [](zip::Entry& e) { e.local.flags = zip::kFlagDescriptor; },
              "local header flags differ"},
        Fault{"Encrypted",
              [](zip::Entry& e) {
                // Set in both headers, or the entry would fail for differing flags before its
                // encryption mattered.
                e.local.flags = zip::kFlagEncrypted;
                e.central.flags = zip::kFlagEncrypted;
              },
              "open entry", },
        Fault{"AesEncrypted",
              [](zip::Entry& e) {
                e.local.method = 99;
                e.central.method = 99;
              },
              "Encryption method not supported"},
        Fault{"UnsupportedMethod",
              [](zip::Entry& e) {
                // The same number in both headers, so that the method is what is refused and not a
                // disagreement about it.
                e.local.method = 12;
                e.central.method = 12;
              },
              "Compression method not supported"},
        Fault{"WrongChecksum", [](zip::Entry& e) { e.crc = 12345; }, "CRC error"},
        Fault{"BrokenDeflateStream", [](zip::Entry& e) { e.raw = std::string("\xff\xff\xff", 3); },
              "Compressed data invalid"}),
    [](const testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

// An entry that a later one of its name replaces is still checked: a
// damaged page followed by a good one fails, deferred or not.
TEST(ZipReader, DamagedEntryReplacedByAGoodOneStillFails) {
  // The second predicate decides which entries are deferred; here it answers the same for each
  // name. The error must come from Payload itself either way, not from a later use of the content.
  for (bool deferred : {true, false}) {
    SCOPED_TRACE(deferred);
    auto bad = zip::Deflated("pages/p.json", "{\"damaged\":true}");
    bad.crc = 1;
    TempDir dir;
    std::string path = dir / "doc.sketch";
    testing_support::WriteFile(path, zip::Bytes({bad, zip::Deflated("pages/p.json", "{}")}));
    auto payload = archive::NewZip(path)->Payload(
        {}, [&](std::string_view) { return deferred; });
    ASSERT_FALSE(payload.ok());
    // The message is compared whole: an entry's fault reads "read entry NAME: ...", while an
    // archive refused as a whole reads "open PATH: ...".
    EXPECT_EQ(payload.error().message(), "read entry pages/p.json: CRC error");
  }
}

// Entries that are only copied may expand as far as deflate can; entries
// held in memory and parsed only a hundred times past 1 MiB.
TEST(ZipReader, ExpansionBoundByUse) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  TempDir dir;
  std::string path = dir / "doc.sketch";
  // Zeros deflate at close to the format's limit of about 1032 to 1, so 7 MiB shrinks to little
  // more than 7,100 bytes. At a hundred to one it would need some 73,400, so the data passes one
  // bound and breaks the other.
  std::string blank(7 * kMiB, '\0');
  // The same content under two names, so only the way each entry is used can explain the different
  // results.
  testing_support::WriteFile(path, zip::Bytes({zip::Deflated("images/blank.bmp", blank),
                                               zip::Deflated("pages/blank.json", blank)}));
  auto z = archive::NewZip(path);
  auto payload = z->Payload(imagesOnly);
  ASSERT_FALSE(payload.ok());
  EXPECT_EQ(payload.error().message(),
            "read entry pages/blank.json: entry expands too much to be genuine");

  auto z2 = archive::NewZip(path);
  // This filter holds back the page as well, so its expansion does not stop Payload and the image
  // can be asked for.
  auto payload2 = z2->Payload([](std::string_view) { return true; });
  ASSERT_TRUE(payload2.ok()) << payload2.error().message();
  auto image = z2->LoadContent("images/blank.bmp");
  ASSERT_TRUE(image.ok()) << image.error().message();
  EXPECT_EQ(image->view(), blank);

  // Past what deflate can produce at all, a copy is refused too.
  auto liar = zip::Deflated("images/bomb.bmp", std::string(1000, '\0'));
  // Only the declared size lies. At 1032 to 1, 2 MiB needs over 2,000 compressed bytes, and a run
  // of 1000 zeros deflates to far fewer.
  liar.size = 2 * kMiB;
  testing_support::WriteFile(path, zip::Bytes({liar}));
  auto z3 = archive::NewZip(path);
  // Payload succeeds because the image is filtered; the false size matters only when LoadContent
  // asks for the entry.
  ASSERT_TRUE(z3->Payload(imagesOnly).ok());
  auto bomb = z3->LoadContent("images/bomb.bmp");
  ASSERT_FALSE(bomb.ok());
  EXPECT_THAT(std::string(bomb.error().message()), HasSubstr("entry expands too much to be genuine"));
}

// Copies come in pieces: a large deflated entry is inflated as a stream,
// and every piece is handed on before the CRC-32 is known.
TEST(ZipReader, CopyDataStreamsLargeEntries) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  std::string big;
  // The product wraps modulo 2^32 and scatters the numbers, so the text begins
  // "0,2654435761,1013904226," and does not shrink away as a run would. It ends at most 10 bytes
  // past 9 MiB.
  for (uint32_t i = 0; big.size() < 9 * kMiB; ++i) big += std::to_string(i * 2654435761u) + ",";
  struct Case {
    const char* name;
    zip::Entry entry;
    const char* error;  // nullptr: copied whole
  };
  auto damaged = zip::Deflated("d", big);
  damaged.crc = 1;
  auto longer = zip::Deflated("l", big);
  // Named for the data: it is 10 bytes longer than the size declared for it. The next case is the
  // reverse, where the stream ends 10 bytes early.
  longer.size = big.size() - 10;
  auto shorter = zip::Deflated("s", big);
  shorter.size = big.size() + 10;
  auto cut = zip::Deflated("c", big);
  // Only the first 1000 bytes of the compressed stream are kept, so it breaks off before its final
  // block.
  cut.raw = zip::Deflate(big).substr(0, 1000);
  std::vector<Case> cases = {
      {"deflated", zip::Deflated("x", big), nullptr},
      {"stored", zip::Stored("x", big), nullptr},
      {"small", zip::Deflated("x", "small"), nullptr},
      {"damaged", damaged, "read entry d: CRC error"},
      {"longer", longer, "read entry l: entry data does not match its declared size"},
      {"shorter", shorter, "read entry s: entry data does not match its declared size"},
      {"cut", cut, "read entry c: Compressed data invalid"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    std::string path = dir / "doc.sketch";
    testing_support::WriteFile(path, zip::Bytes({tc.entry}));
    // Works below NewZip and Payload: the file is opened and its directory read by hand, because
    // CopyData takes a single record.
    auto file = archive::File::Open(path);
    ASSERT_TRUE(file.ok());
    auto records = archive::ReadDirectory(*file);
    ASSERT_TRUE(records.ok()) << records.error().message();
    std::string copied;
    size_t pieces = 0;
    auto err = archive::CopyData(*file, records->at(0), [&](std::string_view piece) {
      // No piece may be larger than the greater of the two limits, so a caller can rely on a
      // bounded amount of memory at a time.
      EXPECT_LE(piece.size(), std::max<size_t>(archive::kCopyPiece, archive::kWholeCopy));
      copied += piece;
      ++pieces;
      // An empty Error means success and lets the copy go on.
      return support::Error();
    });
    // For a failing entry the copied bytes are not looked at: pieces may have been handed on
    // before the error, so a caller must discard its output when CopyData fails.
    if (tc.error) {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.message(), tc.error);
    } else {
      ASSERT_FALSE(err) << err.message();
      EXPECT_EQ(copied, tc.entry.data);
      // Only entries above kWholeCopy have to arrive in several pieces; the small one may come in
      // one.
      if (tc.entry.data.size() > archive::kWholeCopy) {
        EXPECT_GT(pieces, 1u);
      }
    }
  }
}

// The document path must name a regular file.
TEST(ZipReader, DocumentThatIsNoFile) {
  TempDir dir;
  // NewZip reports nothing about a bad path; the error comes from the first Payload call, so
  // callers have to check there.
  auto missing = archive::NewZip(dir / "missing.sketch")->Payload({});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "open " + (dir / "missing.sketch") + ": no such file or directory");
  auto directory = archive::NewZip(dir.path())->Payload({});
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().message(), "open " + dir.path() + ": is a directory");
}

}  // namespace
