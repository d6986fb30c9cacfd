/*
 * Tests the decoder that turns binary property list bytes into objects, from single values to
 * hostile graphs. Writer adds objects and hands back their numbers, Finish completes the data with
 * the chosen top object, and decode runs a Decoder over it. Malformed data yields a specific
 * error, whereas bad element or top indices, cycles and excessive growth yield ErrFault with a
 * separate description. Some cases patch trailer fields after Finish, since Writer itself would
 * produce consistent ones.
 */
#include "bplist/reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "testkit/plist.h"

namespace bplist {
namespace {

using testkit::plist::Writer;

MATCHER_P(IsErr, target, "") { return support::Is(arg, target); }

// The Decoder is local, so the fault description has to be copied out here, before it is
// destroyed. Callers that only need the error pass no fault pointer.
support::Result<ObjectPtr> decode(const std::string& data, std::string* fault = nullptr) {
  Decoder d(data);
  auto r = d.Decode();
  if (fault != nullptr) *fault = d.FaultDescription();
  return r;
}

TEST(Decoder, RejectsHeadersOtherThanVersion00) {
  Writer w;
  // The bad cases reuse this data from byte 8 on, so their header is the only thing wrong.
  // Decoding it unchanged at the end shows that the rest is valid.
  std::string good = w.Finish(w.Bool(true));
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {
      {"version 01", "bplist01" + good.substr(8)},
      {"version 10", "bplist10" + good.substr(8)},
      {"other magic", "xplist00" + good.substr(8)},
      {"shorter than a header", "bplis"},
      {"empty", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto r = decode(tc.data);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), IsErr(ErrInvalidHeader));
  }
  auto r = decode(good);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)->String(), "true");
}

// Integers of 2 and 4 bytes are unsigned, but 8 bytes of ones read as -1. Dates lose their
// fraction toward zero: -1.5 becomes -1 and gives 23:59:59, where rounding down would give
// 23:59:58. For the leap day, 5097600 seconds are 59 days and lead to 1 March 2001; 1095 days more
// fall on 29 February 2004.
TEST(Decoder, ReadsScalars) {
  struct Case {
    const char* name;
    std::function<int(Writer&)> build;
    ObjType type;
    std::string_view kind;
    std::string text;
  } cases[] = {
      {"2-byte integer is unsigned", [](Writer& w) { return w.Int(0xFFFF, 2); }, NumberType,
       "int64", "65535"},
      {"4-byte integer is unsigned", [](Writer& w) { return w.Int(0xFFFFFFFF, 4); }, NumberType,
       "int64", "4294967295"},
      {"8-byte integer is signed", [](Writer& w) { return w.Int(~uint64_t{0}, 8); }, NumberType,
       "int64", "-1"},
      {"16-byte integer keeps its low half",
       [](Writer& w) {
         // The low four bits of an integer marker are a power of two: 0x14 means 2^4 = 16 bytes.
         // The high half is nonzero, so the expected 42 shows that it is dropped.
         std::string s = "\x14";
         testkit::plist::AppendBE(s, 0x0102030405060708, 8);
         testkit::plist::AppendBE(s, 42, 8);
         return w.Raw(s);
       },
       NumberType, "int64", "42"},
      {"single precision real is widened", [](Writer& w) { return w.Real32(0.1f); }, NumberType,
       "float64", "0.10000000149011612"},
      {"whole real prints without fraction", [](Writer& w) { return w.Real(2.0); }, NumberType,
       "float64", "2"},
      {"date truncates toward zero (positive)", [](Writer& w) { return w.Date(0.5); }, DateType,
       "date", "2001-01-01T00:00:00Z"},
      {"date truncates toward zero (negative)", [](Writer& w) { return w.Date(-1.5); }, DateType,
       "date", "2000-12-31T23:59:59Z"},
      {"NaN date is the reference date",
       [](Writer& w) { return w.Date(std::numeric_limits<double>::quiet_NaN()); }, DateType, "date",
       "2001-01-01T00:00:00Z"},
      {"far future date is clamped", [](Writer& w) { return w.Date(1e300); }, DateType, "date",
       "9999-12-31T23:59:59Z"},
      {"far past date is clamped", [](Writer& w) { return w.Date(-1e300); }, DateType, "date",
       "0001-01-01T00:00:00Z"},
      {"leap day", [](Writer& w) { return w.Date(5097600 + 86400 * 365 * 3); }, DateType, "date",
       "2004-02-29T00:00:00Z"},
      {"count of 20 in a following integer",
       [](Writer& w) { return w.Ascii("abcdefghijklmnopqrst"); }, StringType, "string",
       "abcdefghijklmnopqrst"},
      {"lone high surrogate becomes U+FFFD", [](Writer& w) { return w.Utf16(u"a\xD800z"); },
       StringType, "string", "a\xEF\xBF\xBDz"},
      {"lone low surrogate becomes U+FFFD", [](Writer& w) { return w.Utf16(u"\xDC00"); },
       StringType, "string", "\xEF\xBF\xBD"},
      {"surrogate pair is combined", [](Writer& w) { return w.Utf16(u"\xD83D\xDE00!"); },
       StringType, "string", "\xF0\x9F\x98\x80!"},
      {"data keeps its bytes", [](Writer& w) { return w.Data(std::string("a\0b", 3)); }, DataType,
       "data", std::string("a\0b", 3)},
      {"2-byte UID", [](Writer& w) { return w.Uid(300, 2); }, UIDType, "int64", "300"},
      {"false", [](Writer& w) { return w.Bool(false); }, BooleanType, "bool", "false"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A fresh Writer for each case keeps object numbers and offsets independent of the cases
    // before it.
    Writer w;
    int top = tc.build(w);
    auto r = decode(w.Finish(top));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ((*r)->ObjectType(), tc.type);
    EXPECT_EQ(KindName((*r)->Value()), tc.kind);
    EXPECT_EQ((*r)->String(), tc.text);
  }
  // Counts of 15 or more do not fit in the marker: its low bits become 0xF and an integer object
  // follows, here 0x10 for one byte and 0x14 for 20.
  EXPECT_EQ(Writer::Count(0x50, 20), std::string("\x5F\x10\x14", 3));
}

TEST(Decoder, FixedWidthValueRunningPastTheEndReadsAsZero) {
  // An 8-byte integer whose marker is the very last byte of the data: the
  // offset table sits at 19 (0x13), so the trailer's last byte is 0x13.
  std::string data = "bplist00";
  data += std::string("\x5A") + "0123456789";  // object 0 at 8, 11 bytes
  ASSERT_EQ(data.size(), 19u);
  // 19 bytes of header and string, two one-byte table entries and the 32-byte trailer make 53
  // bytes.
  const uint64_t size = 19 + 2 + 32;
  data.push_back(8);
  // Object 1 is placed at offset 52, the last byte of the trailer. That byte is 0x13, an integer
  // marker for 2^3 = 8 bytes, none of which exist.
  data.push_back(static_cast<char>(size - 1));
  // The trailer is six zero bytes, the offset size and the reference size, then three 8-byte
  // numbers: object count 2, top object 1 and table offset 19.
  data.append(6, '\0');
  data.push_back(1);
  data.push_back(1);
  testkit::plist::AppendBE(data, 2, 8);
  testkit::plist::AppendBE(data, 1, 8);
  testkit::plist::AppendBE(data, 19, 8);
  ASSERT_EQ(data.size(), size);
  ASSERT_EQ(data.back(), '\x13');
  auto r = decode(data);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ((*r)->String(), "0");
}

// Failures that have an error of their own. Sizes are checked where they are declared: real marker
// 0x21 means 2^1 = 2 bytes, integer marker 0x15 means 2^5 = 32, and UID marker 0x82 means 2 + 1 =
// 3.
TEST(Decoder, Errors) {
  struct Case {
    const char* name;
    std::function<std::string()> build;
    support::Error want;
  } cases[] = {
      {"real of 2 bytes",
       [] {
         Writer w;
         return w.Finish(w.Raw(std::string("\x21\x00\x00", 3)));
       },
       ErrIllegalFloatSize},
      {"integer of 32 bytes",
       [] {
         Writer w;
         return w.Finish(w.Raw("\x15"));
       },
       ErrIllegalIntSize},
      {"UID of 3 bytes",
       [] {
         Writer w;
         return w.Finish(w.Raw(std::string("\x82\x00\x00\x01", 4)));
       },
       ErrIllegalIntSize},
      {"count of 32 bytes",
       [] {
         Writer w;
         return w.Finish(w.Raw("\x5F\x15"));
       },
       ErrIllegalIntSize},
      {"set marker",
       [] {
         Writer w;
         return w.Finish(w.Raw("\xC0"));
       },
       ErrUnknownMarker},
      {"unreachable null marker",
       [] {
         Writer w;
         // The top object does not refer to this one, yet decoding must fail: objects in the table
         // are read even if nothing reaches them.
         w.Raw(std::string(1, '\0'));
         return w.Finish(w.Bool(true));
       },
       ErrUnknownMarker},
      {"string longer than the data",
       [] {
         Writer w;
         return w.Finish(
             w.Raw("\x5F\x10\x7F"
                   "abc"));
       },
       ErrCountExceedsData},
      {"UTF-16 string longer than the data",
       [] {
         Writer w;
         return w.Finish(
             w.Raw("\x6F\x10\x30"
                   "abc"));
       },
       ErrCountExceedsData},
      {"array count near 2^63",
       [] {
         Writer w;
         // The count is 2^63 - 1, so code that multiplies it by the reference size before checking
         // it could overflow and accept it.
         return w.Finish(w.Raw("\xAF\x13\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF"));
       },
       ErrCountExceedsData},
      {"dictionary count beyond the data",
       [] {
         Writer w;
         return w.Finish(w.Raw(std::string("\xDF\x11\x10\x00", 4)));
       },
       ErrCountExceedsData},
      {"object count near 2^64",
       [] {
         Writer w;
         std::string s = w.Finish(w.Bool(true));
         // Claims 2^63 - 1 objects for data that holds one; the trailer must be refused before
         // anything is sized by this number.
         testkit::plist::PatchTrailer(s, testkit::plist::kTrailerObjectCount, ~uint64_t{0} >> 1);
         return s;
       },
       ErrInvalidTrailer},
      {"offset table past the end",
       [] {
         Writer w;
         std::string s = w.Finish(w.Bool(true));
         testkit::plist::PatchTrailer(s, testkit::plist::kTrailerTableOffset, 1000);
         return s;
       },
       ErrInvalidTrailer},
      {"offset size of 3",
       [] {
         Writer w;
         std::string s = w.Finish(w.Bool(true));
         testkit::plist::PatchTrailer(s, testkit::plist::kTrailerOffsetIntSize, 3);
         return s;
       },
       ErrIllegalIntSize},
      {"reference size of 3",
       [] {
         Writer w;
         int b = w.Bool(true);
         std::string s = w.Finish(w.Array({b}));
         testkit::plist::PatchTrailer(s, testkit::plist::kTrailerObjectRefSize, 3);
         return s;
       },
       ErrIllegalIntSize},
      {"too short for a trailer", [] { return std::string("bplist00\x09"); }, ErrInvalidTrailer},
      {"object position past the end",
       [] {
         Writer w;
         std::string s = w.Finish(w.Bool(true));
         // The trailer fills the last 32 bytes, so the byte at size - 33 is the end of the offset
         // table. The whole data is 42 bytes long, which puts position 200 well outside it.
         s[s.size() - 33] = static_cast<char>(200);  // the one offset-table entry
         return s;
       },
       ErrEOF},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto r = decode(tc.build());
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), IsErr(tc.want)) << r.error().message();
  }
}

TEST(Decoder, SharesAnObjectReferredToTwice) {
  Writer w;
  int s = w.Ascii("shared");
  int a1 = w.Array({s});
  int a2 = w.Array({s});
  auto r = decode(w.Finish(w.Array({a1, a2})));
  ASSERT_TRUE(r.ok());
  const Array& top = *AsArray(*r);
  ASSERT_EQ(top.size(), 2u);
  // The arrays are separate objects, but both refer to one string; equal pointers show that it was
  // decoded once and shared.
  EXPECT_EQ(AsArray(top[0])->at(0).get(), AsArray(top[1])->at(0).get());
}

TEST(Decoder, LaterEqualKeyReplacesEarlier) {
  Writer w;
  int k = w.Ascii("k");
  int k2 = w.Ascii("k");
  // The two keys are different objects with the same text, so the replacement goes by key text and
  // not by object number.
  auto r = decode(w.Finish(w.Dict({{k, w.Int(1)}, {k2, w.Int(2)}})));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)->String(), "k=2");
}

TEST(Decoder, Faults) {
  struct Case {
    const char* name;
    std::function<std::string()> build;
    std::string description;
  } cases[] = {
      {"array element beyond the table",
       [] {
         Writer w;
         w.Bool(true);
         // The boolean is object 0 and the array object 1, so the table has length 2 and element 5
         // lies outside it.
         return w.Finish(w.Array({5}));
       },
       "runtime error: index out of range [5] with length 2"},
      {"top index beyond the table",
       [] {
         Writer w;
         std::string s = w.Finish(w.Bool(true));
         testkit::plist::PatchTrailer(s, testkit::plist::kTrailerTopIndex, 9);
         return s;
       },
       "runtime error: index out of range [9] with length 1"},
      {"array containing itself",
       [] {
         Writer w;
         return w.Finish(w.Array({0}));
       },
       "container at offset 8 contains itself"},
      {"dictionary containing itself through an array",
       [] {
         Writer w;
         int k = w.Ascii("k");
         // Value 2 names the array added on the next line. The key takes two bytes from offset 8,
         // so the dictionary starts at 10, the offset reported when the array leads back to it.
         int d = w.Dict({{k, 2}});
         w.Array({d});
         return w.Finish(d);
       },
       "container at offset 10 contains itself"},
      {"nesting beyond the cap",
       [] {
         // Outermost first, so that table order meets the deep end first.
         Writer w(2);
         // Array i holds only object i + 1, giving 300 levels against a limit of 256. Element
         // numbers above 255 are why this Writer uses two-byte references.
         for (int i = 0; i < 300; ++i) w.Array({i + 1});
         w.Bool(true);
         return w.Finish(0);
       },
       "containers nested deeper than 256 levels"},
      {"exponential expansion",
       [] {
         Writer w;
         int e = w.Ascii("x");
         // Two references to the previous object per level stand for 2^40 strings after 40 levels,
         // without a cycle and well within the depth limit.
         for (int i = 0; i < 40; ++i) e = w.Array({e, e});
         return w.Finish(e);
       },
       "object graph expands beyond"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::string fault;
    auto r = decode(tc.build(), &fault);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), IsErr(ErrFault));
    EXPECT_THAT(fault, testing::StartsWith(tc.description));
  }
}

// Objects may overlap: nested long-string or array headers, each running to
// the end of one region, decode into many objects as large as the region.
// A few kilobytes must not turn into megabytes per kilobyte.
TEST(Decoder, OverlappingObjectsCannotMultiplyTheData) {
  // k headers of the given width; header i declares a count of the bytes from
  // its end to the end of the region (scaled by unitWidth).
  auto nested = [](Writer& w, int k, int width, uint8_t marker, int unitWidth) {
    int first = -1;
    for (int i = 0; i < k; ++i) {
      // With k = 2000 and width 6, header 0 declares 6 * 1999 = 11994 bytes and the last one
      // declares 0. Together they claim about 12 million bytes out of a 12000-byte region. For
      // UTF-16 the count is halved, because it is in two-byte units.
      uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(k - i - 1) /
                       static_cast<uint64_t>(unitWidth);
      std::string h(1, static_cast<char>(marker | 0x0F));
      h.push_back('\x12');  // a four-byte integer object holds the count
      testkit::plist::AppendBE(h, count, 4);
      int n = w.Raw(h);
      // The first header, which spans the whole region, becomes the top object.
      if (first < 0) first = n;
    }
    return first;
  };
  struct Case {
    const char* name;
    std::function<std::string()> build;
  } cases[] = {
      {"strings",
       [&] {
         Writer w;
         return w.Finish(nested(w, 2000, 6, 0x50, 1));
       }},
      {"UTF-16 strings",
       [&] {
         Writer w;
         return w.Finish(nested(w, 2000, 6, 0x60, 2));
       }},
      {"arrays",
       [&] {
         // The header bytes double as element numbers; objects 0 to 255 are
         // booleans so that every element is one.
         Writer w;
         // These must be added first to get numbers 0 to 255, so that whatever one-byte reference
         // the header bytes form is a valid element and no index fault comes first.
         for (int i = 0; i < 256; ++i) w.Bool(true);
         return w.Finish(nested(w, 2000, 6, 0xA0, 1));
       }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::string fault;
    auto r = decode(tc.build(), &fault);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), IsErr(ErrFault));
    // This wording differs from "object graph expands beyond" above: the total size of the objects
    // read is limited separately from the tree their references describe.
    EXPECT_THAT(fault, testing::StartsWith("objects read expand beyond"));
  }
}

}  // namespace
}  // namespace bplist
