/*
 * Checks how an archived attributed string, a base64 property list held by a text layer, becomes
 * plain text plus a list of styled runs. Most tests describe an archive through ArchiveBuilder,
 * encode it with archiveText and pass it to convert, which returns both the result and whatever
 * was printed. The printed text matters because some unexpected values are reported on standard
 * output while conversion goes on, whereas others refuse the whole archive. The remaining tests
 * skip the archive and call ParseAttributeInfoData on raw run tables or detail::parseAttribute on
 * objects built by hand.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "bplist/errors.h"
#include "bplist/plist_test_util.h"
#include "testkit/base64.h"
#include "testkit/plist.h"
#include "text/archived.h"
#include "text/text.h"

namespace text {
namespace {

using bplist::NewArrayObj;
using bplist::NewDictionaryObj;
using bplist::NewIntegerObj;
using bplist::NewRealObj;
using bplist::NewStringObj;
using bplist::ObjectPtr;
using testkit::plist::ArchiveBuilder;
using plist_test::CaptureStdout;
using testkit::plist::Writer;

// Matches through support::Is against a known error value, so these tests do not depend on the
// wording of messages.
MATCHER_P(IsErr, target, "") { return support::Is(arg, target); }

using BuildRoot = std::function<int(ArchiveBuilder&)>;

// The base64 archive text of an attributed string whose root buildRoot adds.
std::string archiveText(const BuildRoot& buildRoot) {
  // The builder works on w, so the writer has to be declared first and outlive it.
  Writer w;
  ArchiveBuilder a(w);
  int root = buildRoot(a);
  return testkit::Base64(a.Finish(root));
}

// The result of one conversion together with its standard output, so a test can check that a
// success was also silent.
struct Converted {
  support::Result<sketch::AttributedStringValue> value;
  std::string out;
};

Converted convert(const std::string& archive) {
  layer::Layer l;
  l.textLayer.emplace();
  l.textLayer->attributedString.archivedAttributedString.archive = archive;
  // Capturing starts just before the call and ends after it, so out holds what the conversion
  // printed and nothing from the setup.
  CaptureStdout capture;
  auto r = NewAttributedStringValue(l);
  return {std::move(r), capture.Finish()};
}

// Root entries of an archived attributed string.
int attributedString(ArchiveBuilder& a, std::vector<std::pair<std::string, int>> entries) {
  // The int in each entry is the number of an object already added, not a value: a.w() calls place
  // a value directly in the dictionary, while a.U() makes a reference to an archived object.
  return a.Object("NSAttributedString", std::move(entries));
}

// Run tables contain zero bytes, so callers pass a string_view with an explicit length; a bare
// literal would stop at the first zero.
int runTable(ArchiveBuilder& a, std::string_view bytes) {
  return a.Object("NSMutableData", {{"NS.data", a.w().Data(bytes)}});
}

// The list holds references to the dictionaries. A dictionary's position in dicts is the style
// index that the run table uses.
int styleList(ArchiveBuilder& a, const std::vector<int>& dicts) {
  std::vector<int> refs;
  for (int d : dicts) refs.push_back(a.U(d));
  return a.Object("NSMutableArray", {{"NS.objects", a.w().Array(refs)}});
}

// The table reads as pairs of length and style index: 05 00 gives five bytes style 0 (kerning), 03
// 01 gives three bytes style 1 (underline). Together they cover the eight bytes of "HelloBob", and
// each location is the sum of the lengths before it.
TEST(NewAttributedStringValue, SplitsTheTextIntoRuns) {
  auto c = convert(archiveText([](ArchiveBuilder& a) {
    int kern = a.NSDict({{"NSKern", a.w().Real(1.5)}});
    int underline = a.NSDict({{"NSUnderline", a.w().Int(1)}});
    int text = a.Object("NSMutableString", {{"NS.string", a.w().Ascii("HelloBob")}});
    return attributedString(
        a, {{"NSString", a.U(text)},
            {"NSAttributes", a.U(styleList(a, {kern, underline}))},
            {"NSAttributeInfo", a.U(runTable(a, std::string_view("\x05\x00\x03\x01", 4)))}});
  }));
  ASSERT_TRUE(c.value.ok()) << c.value.error().message();
  EXPECT_EQ(c.out, "");
  // The reported class is this fixed name, although the archive's root object was written as
  // NSAttributedString.
  EXPECT_EQ(c.value->cls, "NSConcreteAttributedString");
  EXPECT_EQ(c.value->text, "HelloBob");
  ASSERT_TRUE(c.value->attributes);
  const auto& attrs = *c.value->attributes;
  ASSERT_EQ(attrs.size(), 2u);
  EXPECT_EQ(attrs[0].location, 0);
  EXPECT_EQ(attrs[0].length, 5u);
  EXPECT_EQ(attrs[0].text, "Hello");
  EXPECT_EQ(attrs[0].nsKern, 1.5);
  // A key missing from a run's style leaves the field at zero; nothing carries over between runs.
  EXPECT_EQ(attrs[0].nsUnderline, 0);
  EXPECT_EQ(attrs[1].location, 5);
  EXPECT_EQ(attrs[1].length, 3u);
  EXPECT_EQ(attrs[1].text, "Bob");
  EXPECT_EQ(attrs[1].nsUnderline, 1);
  // No colour key: the colour record stays empty.
  EXPECT_EQ(attrs[1].nsColor.cls, "");
  EXPECT_EQ(attrs[1].nsColor.valueRepresentation, 0);
  EXPECT_EQ(attrs[1].nsColor.color, "");
}

// Run lengths count UTF-8 bytes, not characters. The text is stored as UTF-16, but its é becomes
// C3 A9, six bytes in all, so a first run of two bytes ends in the middle of that character.
TEST(NewAttributedStringValue, RunsCutTheTextByBytes) {
  auto c = convert(archiveText([](ArchiveBuilder& a) {
    int style = a.NSDict({});
    return attributedString(
        a, {{"NSString", a.w().Utf16(u"h\xE9llo")},
            {"NSAttributes", a.U(styleList(a, {style}))},
            {"NSAttributeInfo", a.U(runTable(a, std::string_view("\x02\x00\x04\x00", 4)))}});
  }));
  ASSERT_TRUE(c.value.ok()) << c.value.error().message();
  const auto& attrs = *c.value->attributes;
  ASSERT_EQ(attrs.size(), 2u);
  // Neither piece is valid UTF-8 alone, yet joined they give the text back unchanged. Rounding to
  // whole characters would break this and shift later locations.
  EXPECT_EQ(attrs[0].text, "h\xC3");
  EXPECT_EQ(attrs[1].text, "\xA9llo");
  EXPECT_EQ(attrs[1].location, 2);
  EXPECT_EQ(attrs[1].length, 4u);
}

// When NSAttributes is a dictionary instead of a list of them, no run table is needed: one run
// starts at 0 and takes the full byte length, six here because é counts as two.
TEST(NewAttributedStringValue, OneDictionaryCoversTheWholeText) {
  auto c = convert(archiveText([](ArchiveBuilder& a) {
    int attrs = a.NSDict({{"NSStrikethrough", a.w().Int(2)}});
    return attributedString(a,
                            {{"NSString", a.w().Utf16(u"h\xE9llo")}, {"NSAttributes", a.U(attrs)}});
  }));
  ASSERT_TRUE(c.value.ok()) << c.value.error().message();
  ASSERT_EQ(c.value->attributes->size(), 1u);
  const auto& attr = c.value->attributes->front();
  EXPECT_EQ(attr.location, 0);
  EXPECT_EQ(attr.length, 6u);
  EXPECT_EQ(attr.text, "h\xC3\xA9llo");
  EXPECT_EQ(attr.nsStrikethrough, 2);
}

// These inputs convert successfully in spite of their odd shape. Each case fixes the exact
// message, the text that survives and the number of runs, so a change that turns a message into an
// error, or silences it, shows up here.
TEST(NewAttributedStringValue, UnexpectedShapesPrintAndGoOn) {
  struct Case {
    const char* name;
    BuildRoot build;
    std::string out;
    std::string text;
    size_t attributes;
  } cases[] = {
      {"immutable array of attributes",
       [](ArchiveBuilder& a) {
         // Lists are recognised by the class name NSMutableArray; the immutable class is reported
         // and leaves no runs, while the text is kept.
         return attributedString(
             a, {{"NSString", a.w().Ascii("x")}, {"NSAttributes", a.U(a.Object("NSArray", {}))}});
       },
       "unknown NSAttributes class \"NSArray\"\n", "x", 0},
      {"NSString of another kind",
       [](ArchiveBuilder& a) {
         // A value that is neither text nor a dictionary is printed and the text stays empty.
         return attributedString(a, {{"NSString", a.w().Int(5)}});
       },
       "unknown NSString type \"5\"\n", "", 0},
      {"kerning given as text",
       [](ArchiveBuilder& a) {
         // Only the bad value is skipped: the run itself is still produced, hence one attribute.
         // The quote inside the text is printed with a backslash.
         int attrs = a.NSDict({{"NSKern", a.w().Ascii("wi\"de")}});
         return attributedString(a, {{"NSString", a.w().Ascii("x")}, {"NSAttributes", a.U(attrs)}});
       },
       "unknown data type for NSKern key: string \"wi\\\"de\"\n", "x", 1},
      {"text transform given as a boolean",
       [](ArchiveBuilder& a) {
         int attrs = a.NSDict({{"MSAttributedStringTextTransformAttribute", a.w().Bool(true)}});
         return attributedString(a, {{"NSString", a.w().Ascii("x")}, {"NSAttributes", a.U(attrs)}});
       },
       "unknown data type for MSAttributedStringTextTransformAttribute key: bool \"true\"\n", "x",
       1},
      {"no run table",
       [](ArchiveBuilder& a) {
         // Without a table nothing says where the style applies, so the list is accepted but
         // yields no runs, and nothing is printed.
         int style = a.NSDict({});
         return attributedString(
             a, {{"NSString", a.w().Ascii("x")}, {"NSAttributes", a.U(styleList(a, {style}))}});
       },
       "", "x", 0},
      {"attributes without class",
       [](ArchiveBuilder& a) {
         // This dictionary is built without a.Object or a.NSDict, so it carries no class entry. It
         // is passed over without a message, unlike a class with an unknown name.
         int attrs = a.Add(a.w().Dict(std::vector<std::pair<std::string, int>>{}));
         return attributedString(a, {{"NSString", a.w().Ascii("x")}, {"NSAttributes", a.U(attrs)}});
       },
       "", "x", 0},
      {"no attributes", [](ArchiveBuilder& a) { return attributedString(a, {}); }, "", "", 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto c = convert(archiveText(tc.build));
    ASSERT_TRUE(c.value.ok()) << c.value.error().message();
    EXPECT_EQ(c.out, tc.out);
    EXPECT_EQ(std::string_view(c.value->text), tc.text);
    ASSERT_TRUE(c.value->attributes);  // written [] when empty
    EXPECT_EQ(c.value->attributes->size(), tc.attributes);
  }
}

// These shapes make the whole conversion fail with ErrInvalidAttributedString. Most cases break
// one thing in an otherwise ordinary archive, so that the refusal can be traced to it.
TEST(NewAttributedStringValue, RefusesArchivesOfAnotherShape) {
  // Builds an archive with one style and the given table. The text is three bytes and the list has
  // a single dictionary, so a run of length 4 goes past the end and style index 1 is already out
  // of range. The int in a style entry is again an object number.
  auto withStyles = [](std::string_view table, std::vector<std::pair<std::string, int>> style,
                       const char* text = "abc") {
    // Captures by value because the returned function runs later, inside the test loop. The table
    // stays a view, which holds only because callers pass string literals.
    return [=](ArchiveBuilder& a) {
      int s = a.NSDict(style);
      return attributedString(a, {{"NSString", a.w().Ascii(text)},
                                  {"NSAttributes", a.U(styleList(a, {s}))},
                                  {"NSAttributeInfo", a.U(runTable(a, table))}});
    };
  };
  struct Case {
    const char* name;
    BuildRoot build;
  } cases[] = {
      {"root not a dictionary", [](ArchiveBuilder& a) { return a.Add(a.w().Ascii("x")); }},
      {"NSString dictionary without a string",
       [](ArchiveBuilder& a) {
         // The class is accepted but NS.string holds an integer. This is refused, while an integer
         // directly under NSString is merely printed.
         int s = a.Object("NSMutableString", {{"NS.string", a.w().Int(1)}});
         return attributedString(a, {{"NSString", a.U(s)}});
       }},
      {"NSAttributes not a dictionary",
       [](ArchiveBuilder& a) {
         return attributedString(a, {{"NSAttributes", a.w().Ascii("x")}});
       }},
      {"NSMutableArray without a list",
       [](ArchiveBuilder& a) {
         int s = a.Object("NSMutableArray", {{"NS.objects", a.w().Ascii("x")}});
         return attributedString(a, {{"NSAttributes", a.U(s)}});
       }},
      {"NSAttributeInfo without NS.data",
       [](ArchiveBuilder& a) {
         return attributedString(a, {{"NSAttributeInfo", a.U(a.Object("NSMutableData", {}))}});
       }},
      {"run table ending inside a run", withStyles(std::string_view("\x01\x00\x01", 3), {})},
      {"run past the end of the text", withStyles(std::string_view("\x04\x00", 2), {})},
      {"style index beyond the list", withStyles(std::string_view("\x01\x01", 2), {})},
      {"superscript not an integer",
       withStyles(std::string_view("\x01\x00", 2), {{"NSSuperScript", 0}})},
      {"many runs sharing one large style",
       [](ArchiveBuilder& a) {
         // The 100000-character string is stored once and shared by reference. The 2000 zero bytes
         // make 1000 runs of length 0 and style 0, which are valid against the empty text and the
         // one-entry list, so only the repetition is left to refuse.
         int big = a.Add(a.w().Ascii(std::string(100000, 'x')));
         int s = a.NSDict({{"NSFontNameOfSorts", a.U(big)}});
         std::string table(2000, '\0');
         return attributedString(a, {{"NSString", a.w().Ascii("")},
                                     {"NSAttributes", a.U(styleList(a, {s}))},
                                     {"NSAttributeInfo", a.U(runTable(a, table))}});
       }},
      {"broken reference",
       [](ArchiveBuilder& a) {
         // Object 99 does not exist in an archive this small, so following the reference fails.
         return attributedString(a, {{"NSString", a.w().Uid(99)}});
       }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto c = convert(archiveText(tc.build));
    ASSERT_FALSE(c.value.ok());
    EXPECT_THAT(c.value.error(), IsErr(ErrInvalidAttributedString));
  }
  auto c = convert("");
  ASSERT_FALSE(c.value.ok());
  EXPECT_THAT(c.value.error(), IsErr(ErrInvalidAttributedString));
}

TEST(NewAttributedStringValue, Base64) {
  // Enough 0xFF bytes that the base64 text holds "/" characters.
  std::string text = archiveText([](ArchiveBuilder& a) {
    // The object is never referenced from the root; it only feeds the encoder. Six 0xFF bytes are
    // 48 one bits, enough to fill at least one whole 6-bit group at any alignment, and such a
    // group is written "/".
    a.Add(a.w().Data("\xFF\xFF\xFF\xFF\xFF\xFF"));
    return attributedString(a, {{"NSString", a.w().Ascii("ok")}});
  });
  ASSERT_NE(text.find('/'), std::string::npos);
  std::string escaped;
  for (char ch : text) {
    // Writes each "/" as "\/", an escape JSON permits, and the conversion has to accept it.
    if (ch == '/') escaped.push_back('\\');
    escaped.push_back(ch);
  }
  auto c = convert(escaped);
  ASSERT_TRUE(c.value.ok()) << c.value.error().message();
  EXPECT_EQ(c.value->text, "ok");
  // Line breaks are skipped wherever they fall: inside a group of four,
  // between groups, and before and inside the padding.
  ASSERT_NE(text.find('='), std::string::npos);
  std::string wrapped;
  for (size_t i = 0; i < text.size(); ++i) {
    // Breaks come before positions 3, 10, 17, 24 and so on. As 7 and 4 share no factor, they fall
    // at every offset inside a group of four; the next line adds breaks on group boundaries.
    if (i % 7 == 3) wrapped += "\r\n";
    if (i % 8 == 0) wrapped += "\n";
    if (text[i] == '=') wrapped += "\n";
    wrapped.push_back(text[i]);
  }
  wrapped += "\n";
  auto w = convert(wrapped);
  ASSERT_TRUE(w.value.ok()) << w.value.error().message();
  EXPECT_EQ(w.value->text, "ok");

  // The position in the message is the offset of the first character that cannot be accepted,
  // counted from 0: the "!" at 4, or the first "=" of "Y===" at 1. For missing padding it is the
  // input's length, 3.
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"character outside the alphabet", "YWJj!A==", "illegal base64 data at input byte 4"},
      {"missing padding", "YWI", "illegal base64 data at input byte 3"},
      {"padding too early", "Y===", "illegal base64 data at input byte 1"},
      {"text after padding", "YQ==YQ==", "illegal base64 data at input byte 4"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto r = convert(tc.text);
    ASSERT_FALSE(r.value.ok());
    EXPECT_EQ(r.value.error().message(), tc.message);
  }
  // Well-formed base64 that is not a property list fails in the reader.
  auto r = convert("YWJj");
  // "YWJj" decodes to "abc", so decoding succeeds and the property list reader rejects the header.
  // Its own error must still be recognisable after passing through the conversion.
  ASSERT_FALSE(r.value.ok());
  EXPECT_THAT(r.value.error(), IsErr(bplist::ErrInvalidHeader));
}

// A run is a length in groups of seven bits, lowest first, with the high bit set on all but the
// last byte, followed by one style byte. C8 01 is 0x48 + (1 << 7) = 72 + 128 = 200. The style byte
// is never continued, so FF is simply 255. A lone zero at the end is dropped, but a zero followed
// by a style byte is an empty run.
TEST(ParseAttributeInfoData, Runs) {
  struct Case {
    const char* name;
    std::string data;
    // Each start is the total of the earlier lengths, so an empty run leaves the next start
    // unchanged.
    std::vector<std::array<int64_t, 3>> want;  // start, length, style
  } cases[] = {
      {"two short runs", std::string("\x05\x00\x03\x01", 4), {{0, 5, 0}, {5, 3, 1}}},
      {"single trailing zero is ignored", std::string("\x05\x00\x00", 3), {{0, 5, 0}}},
      {"zero elsewhere is an empty run",
       std::string("\x00\x00\x05\x01", 4),
       {{0, 0, 0}, {0, 5, 1}}},
      {"length of 200 takes two bytes", std::string("\xC8\x01\x02", 3), {{0, 200, 2}}},
      {"style byte above 127", std::string("\x01\xFF", 2), {{0, 1, 255}}},
      {"empty", "", {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto runs = ParseAttributeInfoData(tc.data);
    ASSERT_TRUE(runs.ok());
    ASSERT_EQ(runs->size(), tc.want.size());
    for (size_t i = 0; i < tc.want.size(); ++i) {
      EXPECT_EQ((*runs)[i].start, tc.want[i][0]);
      EXPECT_EQ((*runs)[i].length, tc.want[i][1]);
      EXPECT_EQ((*runs)[i].styleIndex, tc.want[i][2]);
    }
  }
}

// 05 is a length without a style, C8 promises another length byte that never comes, and C8 01
// completes the length 200 but again lacks a style. The last table is long enough, and is refused
// because its length does not fit.
TEST(ParseAttributeInfoData, RefusesTablesEndingInsideARun) {
  const std::string cases[] = {
      std::string("\x05", 1), std::string("\xC8", 1), std::string("\xC8\x01", 2),
      std::string(10, '\xFF') + std::string("\x01\x00", 2),  // length beyond 63 bits
  };
  for (const auto& data : cases) {
    SCOPED_TRACE(testing::PrintToString(data));
    auto runs = ParseAttributeInfoData(data);
    ASSERT_FALSE(runs.ok());
    EXPECT_THAT(runs.error(), IsErr(ErrInvalidAttributedString));
  }
}

// Keys and objects are paired by position in two parallel lists. The helper does not check that
// the sizes agree, which lets tests pass lists of different lengths.
ObjectPtr attributeDict(bplist::Array keys, bplist::Array objects) {
  return NewDictionaryObj(
      {{"NS.keys", NewArrayObj(std::move(keys))}, {"NS.objects", NewArrayObj(std::move(objects))}});
}

// Feeds one dictionary with eight keys and nine objects. The unknown key and the object without a
// key are both ignored silently, whereas fewer objects than keys is an error in
// RefusesMalformedDictionaries.
TEST(ParseAttribute, Keys) {
  ObjectPtr font = NewDictionaryObj(
      {{"NSFontDescriptorAttributes",
        attributeDict({NewStringObj("NSFontSizeAttribute")}, {NewIntegerObj(12)})}});
  // Both colour keys fill the same field. Black is listed first and white second, so a result of
  // 1.0 in each channel proves that the later one replaced it.
  ObjectPtr white = NewDictionaryObj({{"NSWhite", NewStringObj("1")}});
  ObjectPtr black = NewDictionaryObj({});
  ObjectPtr o = attributeDict(
      {NewStringObj("NSColor"), NewStringObj("MSAttributedStringColorDictionaryAttribute"),
       NewStringObj("MSAttributedStringFontAttribute"), NewStringObj("NSBaselineOffset"),
       NewStringObj("MSAttributedStringTextTransformAttribute"), NewStringObj("NSSuperScript"),
       NewStringObj("NSParagraphStyle"), NewStringObj("Unknown")},
      {black, white, font, NewIntegerObj(-3), NewRealObj(2.7), NewIntegerObj(1),
       NewDictionaryObj({}), NewStringObj("ignored"), NewStringObj("extra object")});
  CaptureStdout capture;
  // Length 3 and location 7 are supplied by the caller and end up in the result unchanged.
  auto a = detail::parseAttribute("run", 3, 7, o);
  EXPECT_EQ(capture.Finish(), "");
  ASSERT_TRUE(a.ok()) << a.error().message();
  EXPECT_EQ(a->nsColor.color, "rgba (1.0, 1.0, 1.0, 1.0)");  // the later colour key wins
  EXPECT_EQ(a->nsFont.attributes.nsFontSizeAttribute, 12);
  // The font dictionary has descriptor attributes but no name; that is accepted and the name stays
  // empty.
  EXPECT_EQ(a->nsFont.name, "");
  EXPECT_EQ(a->nsBaselineOffset, -3);
  // The real 2.7 is cut to 2, not rounded to 3.
  EXPECT_EQ(a->textTransformAttribute, 2);
  EXPECT_EQ(a->nsSuperScript, 1);
  // The paragraph style dictionary was empty, yet its presence alone creates the record with its
  // class name.
  ASSERT_TRUE(a->nsParagraphStyle);
  EXPECT_EQ(a->nsParagraphStyle->cls, "NSParagraphStyle");
  EXPECT_EQ(a->text, "run");
  EXPECT_EQ(a->length, 3u);
  EXPECT_EQ(a->location, 7);
}

// Colours, fonts and paragraph styles must be dictionaries, and a superscript must be an integer.
// This is stricter than for kerning or the text transform, where a value of the wrong type is
// printed and the run kept.
TEST(ParseAttribute, RefusesMalformedDictionaries) {
  struct Case {
    const char* name;
    ObjectPtr o;
  } cases[] = {
      {"not a dictionary", NewStringObj("x")},
      {"keys not a list",
       NewDictionaryObj({{"NS.keys", NewStringObj("x")}, {"NS.objects", NewArrayObj({})}})},
      {"no objects", NewDictionaryObj({{"NS.keys", NewArrayObj({})}})},
      {"fewer objects than keys", attributeDict({NewStringObj("NSKern")}, {})},
      {"colour not a dictionary",
       attributeDict({NewStringObj("NSColor")}, {NewStringObj("$null")})},
      {"font not a dictionary",
       attributeDict({NewStringObj("MSAttributedStringFontAttribute")}, {NewIntegerObj(1)})},
      {"paragraph style not a dictionary",
       attributeDict({NewStringObj("NSParagraphStyle")}, {NewIntegerObj(1)})},
      {"superscript a real", attributeDict({NewStringObj("NSSuperScript")}, {NewRealObj(1)})},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto a = detail::parseAttribute("", 0, 0, tc.o);
    ASSERT_FALSE(a.ok());
    EXPECT_THAT(a.error(), IsErr(ErrInvalidAttributedString));
  }
}

// One large style repeated over many empty runs: a small archive must not
// expand into an output many times its size, so the run budget grows with
// the archive and this one is refused.
TEST(NewAttributedStringValue, SmallArchiveCannotRepeatALargeStyleOverManyRuns) {
  auto build = [](int runs) {
    return archiveText([runs](ArchiveBuilder& a) {
      // Kerning given as text is reported by printing, not refused, so the style alone does not
      // make the archive fail.
      int big = a.NSDict({{"NSKern", a.w().Ascii(std::string(8000, 'x'))}});
      int text = a.Object("NSMutableString", {{"NS.string", a.w().Ascii("t")}});
      std::string table;
      // Two zero bytes are one run of length 0 with style 0, so each extra run costs the archive
      // two bytes but uses the 8000-character style again.
      for (int i = 0; i < runs; ++i) table += std::string("\x00\x00", 2);
      // The closing run covers the one byte of "t", so the table ends in a normal run that matches
      // the text exactly.
      table += std::string("\x01\x00", 2);
      return attributedString(a, {{"NSString", a.U(text)},
                                  {"NSAttributes", a.U(styleList(a, {big}))},
                                  {"NSAttributeInfo", a.U(runTable(a, table))}});
    });
  };
  // Eleven runs repeat about 88,000 characters, which is still accepted; this shows that the
  // refusal below comes from the number of runs and not from the shape.
  auto few = convert(build(10));
  ASSERT_TRUE(few.value.ok()) << few.value.error().message();
  // Here 8001 runs would repeat about 64 million characters, while the run table has grown to only
  // 16,002 bytes.
  auto many = convert(build(8000));
  EXPECT_THAT(many.value.error(), IsErr(ErrInvalidAttributedString));
}

}  // namespace
}  // namespace text
