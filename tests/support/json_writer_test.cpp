/*
 * Pins down the exact bytes the JSON writer leaves in a buffer and the errors it reports. The
 * tests bind a json::Writer to a json::Buffer, make one or more writes, then compare error() and
 * the buffer's text with hand-written expectations or with text built separately. AppendNumber and
 * AppendQuoted are also called directly, with no Writer around them. A Writer keeps its first
 * error, so the tables make a new one for each row. Calls made in a wrong order are a separate
 * matter: they trip assertions, which the last test checks in debug builds.
 */
#include "support/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/numbers.h"

namespace {

// The rows fix where the notation changes: plain digits from 1e-6 up to, but not including, 1e21,
// and exponent form outside that range, by magnitude whatever the sign. Digits are the fewest that
// read back to the same double, so 1.2345678901234568e20 has its 17 digits padded with zeros to
// 123456789012345680000 instead of showing the double's exact value.
TEST(JSONWriterTest, Numbers) {
  struct Case {
    const char* name;
    double value;
    const char* want;
  } cases[] = {
      {"fraction", 0.1, "0.1"},
      {"integer", 123456789, "123456789"},
      {"negative", -1.5, "-1.5"},
      {"zero", 0.0, "0"},
      {"negative zero", -0.0, "-0"},
      {"smallest plain", 1e-6, "0.000001"},
      {"just below plain", 9.99e-7, "9.99e-7"},
      {"small exponent drops zero", 1e-7, "1e-7"},
      {"two-digit negative exponent", 1.5e-10, "1.5e-10"},
      {"1e20 in full", 1e20, "100000000000000000000"},
      {"large plain with shortest digits", 1.2345678901234568e20, "123456789012345680000"},
      {"1e21 switches to exponent", 1e21, "1e+21"},
      {"1e23 keeps shortest digits", 1e23, "1e+23"},
      {"smallest subnormal", 5e-324, "5e-324"},
      {"largest double", std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {"negative exponent form", -2.5e-8, "-2.5e-8"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::Buffer out;
    json::Writer w(out);
    w.number(tc.value);
    EXPECT_TRUE(w.error().ok());
    EXPECT_EQ(out, tc.want);
  }
}

// Fractions are remembered by their bits once written: values written
// again, values that share a slot, a value and its negation, and texts too
// long to remember must all read as if written the first time.
TEST(JSONWriterTest, RepeatedFractionsAreWrittenAsNew) {
  std::vector<double> values;
  // Multiples of 7 give whole numbers (7 / 7.0 is 1), so integers are mixed in among the
  // fractions.
  for (int i = 1; i <= 3000; ++i) values.push_back(i / 7.0);
  for (int i = 1; i <= 3000; ++i) values.push_back(-(i / 7.0));
  values.push_back(-1.2345678901234567e-6);  // 25 bytes of text
  values.push_back(0.1);
  std::vector<double> order;
  // Round 0 walks forward by 1, round 1 by 2 and round 2 by 3, each followed by a full backward
  // walk. Repeats thus come at many distances: round 0 ends on 0.1 and its backward walk starts on
  // 0.1 at once, while the first value returns only after all the others.
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < values.size(); i += round + 1) order.push_back(values[i]);
    for (size_t i = values.size(); i-- > 0;) order.push_back(values[i]);
  }
  json::Buffer out;
  std::string want;
  json::Writer w(out);
  w.beginArray();
  for (size_t i = 0; i < order.size(); ++i) {
    w.number(order[i]);
    if (i) want += ',';
    // The expected text comes from the plain formatter, so a wrongly remembered text shows up as a
    // difference.
    want += support::FormatFloatPlain(order[i]);
  }
  w.endArray();
  ASSERT_TRUE(w.error().ok());
  EXPECT_EQ(std::string(out), "[" + want + "]");
}

TEST(JSONWriterTest, NonFiniteNumbersFailTheEncoding) {
  for (double d : {std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(d);
    json::Buffer out;
    EXPECT_FALSE(json::AppendNumber(out, d));
    // A refused number leaves the buffer untouched, which lets the Writer below start on the same
    // one.
    EXPECT_EQ(out, "");

    json::Writer w(out);
    w.beginArray();
    w.number(1);
    w.number(d);
    w.number(2);  // writing goes on; the first error stays
    w.endArray();
    EXPECT_TRUE(support::Is(w.error(), json::ErrUnsupportedValue));
  }
  json::Buffer out;
  json::Writer w(out);
  w.number(std::nan(""));
  // The message puts the offending value before the general error, while support::Is still matches
  // the general one.
  EXPECT_EQ(w.error().message(), "NaN: json: unsupported value");
}

TEST(JSONWriterTest, StringEscapes) {
  struct Case {
    const char* name;
    // A std::string, not a char pointer, because the control-character row holds a NUL and needs
    // its explicit length of 5.
    std::string in;
    std::string want;  // without the quotes
  } cases[] = {
      {"html-safe", "A & B <1>", R"(A \u0026 B \u003c1\u003e)"},
      {"quote and backslash", "\"\\", R"(\"\\)"},
      {"named controls", "\n\r\t", R"(\n\r\t)"},
      {"other controls as \\u00XX", std::string("\x00\x01\b\f\x1f", 5),
       R"(\u0000\u0001\u0008\u000c\u001f)"},
      {"DEL and slash kept", "\x7f/", "\x7f/"},
      {"line separators", "a\u2028b\u2029c", R"(a\u2028b\u2029c)"},
      {"neighbour of the separators kept", "\u2027\u202a", "\u2027\u202a"},
      {"valid UTF-8 kept", "é€😀", "é€😀"},
      {"encoded U+FFFD kept", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"invalid byte", "a\xFF!", R"(a\ufffd!)"},
      {"stray continuation", "\x80", R"(\ufffd)"},
      {"truncated three-byte", "\xE2\x82", R"(\ufffd\ufffd)"},
      {"truncated four-byte at end", "x\xF0\x9F\x98", R"(x\ufffd\ufffd\ufffd)"},
      {"truncated then ASCII", "\xE2\x82!", R"(\ufffd\ufffd!)"},
      {"overlong two-byte", "\xC0\xAF", R"(\ufffd\ufffd)"},
      {"overlong three-byte", "\xE0\x80\xAF", R"(\ufffd\ufffd\ufffd)"},
      {"encoded surrogate", "\xED\xA0\x80", R"(\ufffd\ufffd\ufffd)"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},
  };
  // Each case also with plain text around it, so that the bytes to escape
  // fall inside the sixteen-byte scan and in the tail after it.
  const std::string pads[] = {"", "0123456789abcdefg", "ABCDEFGHIJKLMNO"};
  for (const auto& tc : cases) {
    // The pads are 0, 17 and 15 bytes long. After 15 bytes, a multi-byte sequence starts on the
    // last byte of the first sixteen and runs over into the next.
    for (const std::string& pad : pads) {
      SCOPED_TRACE(std::string(tc.name) + " padded by " + std::to_string(pad.size()));
      // The leading "x" shows that quoting appends to what is already there.
      json::Buffer out("x");
      json::AppendQuoted(out, pad + tc.in + pad);
      EXPECT_EQ(std::string(out), "x\"" + pad + tc.want + pad + "\"");
    }
  }
}

TEST(JSONWriterTest, NestedContainersPlaceCommasAndColons) {
  json::Buffer out;
  json::Writer w(out);
  w.object([&] {
    w.field("<class>", "x");
    w.key("list").array([&] {
      // The integer widths matter here and at int8_t below: a one-byte integer must come out as
      // the number -3, not as a character.
      w.value(uint64_t{1});
      w.object([&] { w.field("c", true); });
      w.array([] {});
      w.null();
      // Raw text counts as one array element: it gets its comma like the others and loses its
      // blanks.
      w.raw(" { \"r\" : 1 } ");
    });
    w.key("empty").object([] {});
    w.field("n", int8_t{-3});
    w.field("f", 0.5f);
    w.field("s", std::string("t"));
  });
  EXPECT_TRUE(w.error().ok());
  EXPECT_EQ(out, R"({"\u003cclass\u003e":"x","list":[1,{"c":true},[],null,{"r":1}],)"
                 R"("empty":{},"n":-3,"f":0.5,"s":"t"})");
}

// Compacting drops blanks outside strings but keeps the spelling of numbers and existing escapes,
// so 1.50 stays 1.50. Inside strings, &, <, > and the two line separators are still escaped, yet
// invalid UTF-8 passes through, unlike in AppendQuoted, which replaces it.
TEST(JSONWriterTest, RawTextsAreCompacted) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"blanks between tokens", " {\n\t\"a\" : [ 1 , 2 ] ,\r\n \"b\" : null } ",
       R"({"a":[1,2],"b":null})"},
      {"blanks inside strings kept", R"([" a  b ", "\t"])", R"([" a  b ","\t"])"},
      {"escapes kept", R"(["\u00e9\n\/\"\\\b"])", R"(["\u00e9\n\/\"\\\b"])"},
      {"number forms kept", "[1.50, -0, 1E+2, 0.0e-0, 10]", "[1.50,-0,1E+2,0.0e-0,10]"},
      {"html escaped in strings", R"({"<k>":"a&b"})", R"({"\u003ck\u003e":"a\u0026b"})"},
      {"separators escaped", "\"a\u2028b\u2029\"", R"("a\u2028b\u2029")"},
      {"invalid UTF-8 kept", "\"\xFF\xE2\x80\"", "\"\xFF\xE2\x80\""},
      {"scalar", " true ", "true"},
      {"empty containers", "[ {} , [ ] , { } ]", "[{},[],{}]"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::Buffer out;
    json::Writer w(out);
    w.raw(tc.in);
    EXPECT_TRUE(w.error().ok()) << w.error().message();
    EXPECT_EQ(std::string_view(out), tc.want);
  }
}

TEST(JSONWriterTest, InvalidRawTextsFail) {
  const std::string cases[] = {
      "",      "  ",   "{",        "[1,]",         "{\"a\"}",     "{\"a\":1,}",
      "{,}",   "[,1]", "01",       "1.",           ".5",          "-",
      "+1",    "1e",   "1e+",      "tru",          "nul",         "[1 2]",
      "{} {}", "1 x",  "\"a\nb\"", R"("\x")",      R"("\u12g4")", R"("\u12")",
      "\"abc", "'a'",  "[1]]",     "{\"a\":1]",    "NaN",         "\xEF\xBB\xBF{}",
      "{1:2}", "[01]", "-01",      "[true false]", "<a>",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    json::Buffer out;
    json::Writer w(out);
    w.raw(text);
    EXPECT_TRUE(support::Is(w.error(), json::ErrInvalidRawJSON));
  }
  json::Buffer out;
  json::Writer w(out);
  w.raw("[1 2]");
  // The position counts from zero and points at the unexpected token, not the blank before it: in
  // "[1 2]" the 2 is byte 3.
  EXPECT_EQ(w.error().message(),
            "expected a comma or a closing bracket at byte 3: json: invalid raw json");
}

TEST(JSONWriterTest, RawNestingIsCappedWithoutRecursion) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  json::Buffer out;
  json::Writer ok(out);
  // 10000 levels is the deepest nesting accepted; one more is refused.
  ok.raw(nested(10000));
  EXPECT_TRUE(ok.error().ok());
  EXPECT_EQ(std::string_view(out), nested(10000));

  json::Writer deep(out);
  deep.raw(nested(10001));
  EXPECT_TRUE(support::Is(deep.error(), json::ErrInvalidRawJSON));

  // Far deeper than any stack would allow if the check recursed.
  json::Writer huge(out);
  // These brackets are never closed, so an error is due in any case; the point is that the call
  // returns at all.
  huge.raw(std::string(1000000, '['));
  EXPECT_TRUE(support::Is(huge.error(), json::ErrInvalidRawJSON));
}

#ifndef NDEBUG
// Compiled only without NDEBUG, since that macro removes assertions. Each statement runs in a
// child process, so the shared buffer stays empty here, and the empty pattern accepts whatever the
// dying process prints.
TEST(JSONWriterDeathTest, MisuseAssertsInDebugBuilds) {
  json::Buffer out;
  EXPECT_DEATH(
      {
        json::Writer w(out);
        w.beginObject();
        w.integer(1);  // a value without a key
      },
      "");
  // The reverse mistake: a key where only values belong.
  EXPECT_DEATH(
      {
        json::Writer w(out);
        w.beginArray();
        w.key("k");
      },
      "");
  // The closing call must match the innermost open container.
  EXPECT_DEATH(
      {
        json::Writer w(out);
        w.beginObject();
        w.endArray();
      },
      "");
  EXPECT_DEATH(
      {
        json::Writer w(out);
        w.null();
        w.null();  // a second top-level value
      },
      "");
}
#endif

}  // namespace
