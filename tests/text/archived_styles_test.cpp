/*
 * Feeds hand-built plist objects to the parsers for archived colours, fonts and paragraph styles
 * and checks the records they return. Accepted inputs and refused inputs have separate tests, and
 * refusals must match ErrInvalidAttributedString. Small builders wrap test entries in the
 * dictionary shapes that the parsers read. The font and paragraph tests also capture stdout,
 * because an unreadable number or an unknown key is reported there while the parse itself still
 * succeeds.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "bplist/plist_test_util.h"
#include "text/archived.h"
#include "text/text.h"

namespace text {
namespace {

using bplist::NewArrayObj;
using bplist::NewDataObj;
using bplist::NewDictionaryObj;
using bplist::NewIntegerObj;
using bplist::NewRealObj;
using bplist::NewStringObj;
using bplist::ObjectPtr;
using plist_test::CaptureStdout;

// Asks support::Is whether the error matches target, so the tests do not depend on message
// wording.
MATCHER_P(IsErr, target, "") { return support::Is(arg, target); }

// NS.keys[i] names the value at NS.objects[i]. The lengths are not compared here, which lets
// callers build the "fewer objects than keys" cases.
ObjectPtr keyed(bplist::Array keys, bplist::Array objects) {
  return NewDictionaryObj(
      {{"NS.keys", NewArrayObj(std::move(keys))}, {"NS.objects", NewArrayObj(std::move(objects))}});
}

TEST(NewNSColor, Colors) {
  struct Case {
    const char* name;
    ObjectPtr o;
    std::string want;
  } cases[] = {
      {"NSRGB with its closing zero byte",
       NewDictionaryObj({{"NSRGB", NewDataObj(std::string("0.5 0.25 0\0", 11))}}),
       "rgba (0.500000, 0.250000, 0.000000, 1.000000)"},
      {"four components", NewDictionaryObj({{"NSComponents", NewDataObj("0.1 0.2 0.3 0.4")}}),
       "rgba (0.100000, 0.200000, 0.300000, 0.400000)"},
      {"two components keep the start values",
       NewDictionaryObj({{"NSComponents", NewDataObj("0.1 0.2")}}),
       "rgba (0.000000, 0.000000, 0.000000, 1.000000)"},
      {"component that does not read keeps its start value",
       NewDictionaryObj({{"NSComponents", NewDataObj("x 1 NaN")}}),
       "rgba (0.000000, 1.000000, NaN, 1.000000)"},
      {"named components",
       keyed({NewStringObj("red"), NewStringObj("green"), NewStringObj("blue"),
              NewStringObj("alpha"), NewStringObj("other")},
             {NewRealObj(1), NewStringObj("0.5"), NewStringObj("x"), NewIntegerObj(0),
              NewStringObj("9")}),
       "rgba (1.000000, 0.500000, 0.000000, 0.000000)"},
      {"fewer objects than keys falls through to black",
       keyed({NewStringObj("red"), NewStringObj("alpha")}, {NewRealObj(1)}), "rgba (0, 0, 0, 1.0)"},
      {"fewer objects than keys falls through to NSRGB",
       NewDictionaryObj({{"NS.keys", NewArrayObj({NewStringObj("red")})},
                         {"NS.objects", NewArrayObj({})},
                         {"NSRGB", NewDataObj(std::string("1 1 1\0", 6))}}),
       "rgba (1.000000, 1.000000, 1.000000, 1.000000)"},
      {"white of 0 is white", NewDictionaryObj({{"NSWhite", NewDataObj("0")}}),
       "rgba (1.0, 1.0, 1.0, 1.0)"},
      {"nothing known is black", NewDictionaryObj({{"NSColorSpace", NewIntegerObj(1)}}),
       "rgba (0, 0, 0, 1.0)"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto c = NewNSColor(tc.o);
    // Reading c after a failure would be invalid, so this ends the whole test, including the cases
    // still to come.
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c->cls, "NSColor");
    EXPECT_EQ(c->valueRepresentation, 1);
    // The text is compared exactly, so number formatting counts: parsed components carry six
    // decimals, while the black fallback is the shorter "rgba (0, 0, 0, 1.0)". That difference
    // shows which path produced a colour.
    EXPECT_EQ(std::string_view(c->color), tc.want);
  }
}

// A list of the wrong type is an error, unlike a short list, which falls through to the next form.
// Either key alone is enough to cause the refusal, since each case leaves the other one out.
TEST(NewNSColor, RefusesMalformedColors) {
  struct Case {
    const char* name;
    ObjectPtr o;
  } cases[] = {
      {"not a dictionary", NewStringObj("$null")},
      {"empty NSRGB", NewDictionaryObj({{"NSRGB", NewDataObj("")}})},
      {"keys not a list", NewDictionaryObj({{"NS.keys", NewStringObj("red")}})},
      {"objects not a list", NewDictionaryObj({{"NS.objects", NewIntegerObj(1)}})},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto c = NewNSColor(tc.o);
    ASSERT_FALSE(c.ok());
    EXPECT_THAT(c.error(), IsErr(ErrInvalidAttributedString));
  }
}

// Nests the keyed dictionary one level down, where parseFontAttributes looks for the name and
// size.
ObjectPtr font(bplist::Array keys, bplist::Array objects) {
  return NewDictionaryObj(
      {{"NSFontDescriptorAttributes", keyed(std::move(keys), std::move(objects))}});
}

// Pairs are applied in list order, so a repeated size key ends at 14, not 10.5. A size of "abc"
// prints a message and leaves 0, yet the name beside it is kept. Without a descriptor the result
// is an empty name and size 0, even when NSName is present.
TEST(ParseFontAttributes, NameAndSize) {
  struct Case {
    const char* name;
    ObjectPtr o;
    std::string fontName;
    double size;
    std::string out;
  } cases[] = {
      {"integer size", font({NewStringObj("NSFontSizeAttribute")}, {NewIntegerObj(12)}), "", 12,
       ""},
      {"size that does not read",
       font({NewStringObj("NSFontNameAttribute"), NewStringObj("NSFontSizeAttribute")},
            {NewStringObj("Helvetica"), NewStringObj("abc")}),
       "Helvetica", 0, "strconv.ParseFloat: parsing \"abc\": invalid syntax\n"},
      {"later key wins",
       font({NewStringObj("NSFontSizeAttribute"), NewStringObj("NSFontSizeAttribute")},
            {NewRealObj(10.5), NewStringObj("14")}),
       "", 14, ""},
      {"no descriptor", NewDictionaryObj({{"NSName", NewStringObj("Helvetica")}}), "", 0, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Created before the parse and anew for each case, so one case's messages cannot show up in
    // the next.
    CaptureStdout capture;
    auto f = detail::parseFontAttributes(tc.o);
    EXPECT_EQ(capture.Finish(), tc.out);
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(std::string_view(f->nsFontNameAttribute), tc.fontName);
    EXPECT_EQ(f->nsFontSizeAttribute, tc.size);
  }
}

// Here fewer objects than keys is an error, whereas NewNSColor moves on to another form.
TEST(ParseFontAttributes, RefusesMalformedDescriptors) {
  struct Case {
    const char* name;
    ObjectPtr o;
  } cases[] = {
      {"not a dictionary", NewIntegerObj(1)},
      {"descriptor not a dictionary",
       NewDictionaryObj({{"NSFontDescriptorAttributes", NewStringObj("x")}})},
      {"fewer objects than keys", font({NewStringObj("NSFontSizeAttribute")}, {})},
      {"keys not a list", NewDictionaryObj({{"NSFontDescriptorAttributes",
                                             NewDictionaryObj({{"NS.keys", NewStringObj("x")}})}})},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto f = detail::parseFontAttributes(tc.o);
    ASSERT_FALSE(f.ok());
    EXPECT_THAT(f.error(), IsErr(ErrInvalidAttributedString));
  }
}

// Pairs the parse result with what was printed during it, so a test can check both from one call.
struct Paragraph {
  support::Result<sketch::NSParagraphStyle> style;
  std::string out;
};

// The parse runs in its own statement, before Finish collects the output. The added class entry
// must be accepted silently, or the Fields test would not see empty output.
Paragraph paragraph(bplist::Dictionary entries) {
  entries.emplace("<class>", NewStringObj("NSMutableParagraphStyle"));
  CaptureStdout capture;
  auto p = detail::parseParagraphStyle(NewDictionaryObj(std::move(entries)));
  return {std::move(p), capture.Finish()};
}

// Heights and spacing take integers, reals or numeric strings, such as "1.5" for the paragraph
// spacing. Head indent and line spacing are accepted without a message, but the record stays at 0
// although the input holds 5.
TEST(ParseParagraphStyle, Fields) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  auto p = paragraph({{"NSAlignment", NewIntegerObj(2)},
                      {"NSWritingDirection", NewIntegerObj(-1)},
                      {"NSMaxLineHeight", NewRealObj(kNaN)},
                      {"NSMinLineHeight", NewIntegerObj(3)},
                      {"NSParagraphSpacing", NewStringObj("1.5")},
                      {"NSHeadIndent", NewIntegerObj(5)},
                      {"NSLineSpacing", NewIntegerObj(5)},
                      {"NSTextLists", NewDictionaryObj({{"NS.objects", NewArrayObj({})}})},
                      {"NSTextBlocks", NewDictionaryObj({})},
                      {"NSAllowsTighteningForTruncation", NewIntegerObj(1)},
                      {"NSTabStops", NewStringObj("$null")}});
  ASSERT_TRUE(p.style.ok());
  EXPECT_EQ(p.out, "");
  const auto& s = p.style->style;
  EXPECT_EQ(p.style->cls, "NSParagraphStyle");
  EXPECT_EQ(s.alignment, 2);
  EXPECT_EQ(s.baseWritingDirection, -1);
  // A NaN height is stored as 0. A NaN left in place would fail this check, as NaN is unequal to
  // itself.
  EXPECT_EQ(s.maximumLineHeight, 0);
  EXPECT_EQ(s.minimumLineHeight, 3);
  EXPECT_EQ(s.paragraphSpacing, 1.5);
  EXPECT_EQ(s.headIndent, 0);
  EXPECT_EQ(s.lineSpacing, 0);
  // Compares pointers: "$null" yields the shared default list itself, not a copy of it.
  EXPECT_EQ(s.tabStops.get(), DefaultTabStops.get());
  ASSERT_EQ(DefaultTabStops->size(), 12u);
  EXPECT_EQ(DefaultTabStops->front(), 28);
  EXPECT_EQ(DefaultTabStops->back(), 336);
}

// Separates a present but empty list from an absent one. A plain array gives an empty list even
// though it holds an integer.
TEST(ParseParagraphStyle, TabStops) {
  auto array = paragraph({{"NSTabStops", NewArrayObj({NewIntegerObj(1)})}});
  ASSERT_TRUE(array.style.ok());
  ASSERT_TRUE(array.style->style.tabStops);
  EXPECT_TRUE(array.style->style.tabStops->empty());

  // An archived array resolves to a dictionary and leaves the stops absent.
  auto archived = paragraph({{"NSTabStops", NewDictionaryObj({{"NS.objects", NewArrayObj({})}})}});
  ASSERT_TRUE(archived.style.ok());
  EXPECT_FALSE(archived.style->style.tabStops);

  auto none = paragraph({});
  ASSERT_TRUE(none.style.ok());
  EXPECT_FALSE(none.style->style.tabStops);
}

// The expected order follows the sorted keys, not the order written here:
// NSAllowsTighteningForTruncation, NSFancy, NSMaxLineHeight, then Odd"Key. A bad value or unknown
// key does not stop the walk, and a quote inside a key is printed escaped.
TEST(ParseParagraphStyle, Messages) {
  auto p = paragraph({{"NSFancy", NewIntegerObj(1)},
                      {"Odd\"Key", NewIntegerObj(1)},
                      {"NSMaxLineHeight", NewStringObj("tall")},
                      {"NSAllowsTighteningForTruncation", NewStringObj("yes")},
                      {"NSAlignment", NewIntegerObj(1)}});
  ASSERT_TRUE(p.style.ok());
  // Keys are walked in ascending byte order.
  EXPECT_EQ(p.out,
            "strconv.ParseFloat: parsing \"yes\": invalid syntax\n"
            "unknown text style key: \"NSFancy\"\n"
            "strconv.ParseFloat: parsing \"tall\": invalid syntax\n"
            "unknown text style key: \"Odd\\\"Key\"\n");
  EXPECT_EQ(p.style->style.alignment, 1);
  EXPECT_EQ(p.style->style.maximumLineHeight, 0);
}

// Alignment and writing direction must be integer objects: a real 1 or the string "0" is refused,
// though heights accept both kinds. Text lists must be a dictionary, while tab stops may be a
// plain array.
TEST(ParseParagraphStyle, RefusesMalformedStyles) {
  struct Case {
    const char* name;
    bplist::Dictionary entries;
  } cases[] = {
      {"alignment not an integer", {{"NSAlignment", NewRealObj(1)}}},
      {"writing direction not an integer", {{"NSWritingDirection", NewStringObj("0")}}},
      {"text lists not a dictionary", {{"NSTextLists", NewArrayObj({})}}},
      {"text blocks with objects not a list",
       {{"NSTextBlocks", NewDictionaryObj({{"NS.objects", NewStringObj("$null")}})}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto p = paragraph(tc.entries);
    ASSERT_FALSE(p.style.ok());
    EXPECT_THAT(p.style.error(), IsErr(ErrInvalidAttributedString));
  }
  // The paragraph helper wraps its entries in a dictionary, so a root of another type has to go to
  // the parser directly.
  auto p = detail::parseParagraphStyle(NewStringObj("x"));
  ASSERT_FALSE(p.ok());
  EXPECT_THAT(p.error(), IsErr(ErrInvalidAttributedString));
}

}  // namespace
}  // namespace text
