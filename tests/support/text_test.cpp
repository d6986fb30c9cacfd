// Quoting, paths and number texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/numbers.h"
#include "support/path.h"
#include "support/quote.h"

namespace {

// A byte that is not part of valid UTF-8 is escaped on its own with two hex digits, while a valid
// but unprintable code point beyond ASCII gets one escape of four or eight digits. An encoded
// surrogate counts as invalid, so it gives three byte escapes. A U+FFFD really present in the text
// is kept, and so cannot be mistaken for a decoding failure.
TEST(QuoteTest, Quote) {
  struct Case {
    const char* name;
    // A std::string because one input begins with a NUL byte, which would end a C string at once.
    std::string in;
    std::string want;
  } cases[] = {
      {"empty", "", R"("")"},
      {"plain", "abc", R"("abc")"},
      {"quote and backslash", "a\"b\\", R"("a\"b\\")"},
      {"named escapes", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"other controls and DEL", std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"printable runes kept", "héllo, 世界 😀 \xEF\xBF\xBD", "\"héllo, 世界 😀 \xEF\xBF\xBD\""},
      {"invalid bytes", "\xff\xfe", R"("\xff\xfe")"},
      {"truncated sequence", "\xe4\xb8!", R"("\xe4\xb8!")"},
      {"encoded surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"C1 control", "\u0085", R"("\u0085")"},
      {"no-break space", "\u00a0", R"("\u00a0")"},
      {"soft hyphen", "\u00ad", R"("\u00ad")"},
      {"zero width space", "\u200b", R"("\u200b")"},
      {"line separator", "\u2028", R"("\u2028")"},
      {"byte order mark", "\ufeff", R"("\ufeff")"},
      {"private use", "\ue000", R"("\ue000")"},
      {"noncharacter", "\U0001fffe", R"("\U0001fffe")"},
      {"supplementary private use", "\U00100000", R"("\U00100000")"},
      // Unassigned code points are not printable.
      {"unassigned in the Greek block", "\u0378", R"("\u0378")"},
      {"unassigned between specials", "\ufff0", R"("\ufff0")"},
      {"unassigned supplementary", "\U0003fffd", R"("\U0003fffd")"},
      {"unassigned next to assigned", "\u0377\u0378\u037a", "\"\u0377\\u0378\u037a\""},
      // Ranges given by their first and last code point.
      {"CJK and Hangul ranges", "\u3400\u4dbf\uac00\ud7a3", "\"\u3400\u4dbf\uac00\ud7a3\""},
      {"past the end of a range", "\ud7a4", R"("\ud7a4")"},
      {"format character", "\u0600", R"("\u0600")"},
      {"mark", "e\u0301", "\"e\u0301\""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(support::Quote(tc.in), tc.want);
  }
}

// Here printable characters beyond ASCII are escaped too, with four digits up to U+FFFF and eight
// above it. A real U+FFFD and an invalid byte still give different texts.
TEST(QuoteTest, QuoteToASCII) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"ascii", "a b~", R"("a b~")"},
      {"escapes", "\"\\\n\x01", R"("\"\\\n\x01")"},
      {"two-byte", "é", R"("\u00e9")"},
      {"supplementary", "😀", R"("\U0001f600")"},
      {"encoded U+FFFD", "\xEF\xBF\xBD", R"("\ufffd")"},
      {"invalid byte", "\xff", R"("\xff")"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(support::QuoteToASCII(tc.in), tc.want);
  }
}

// Paths are cleaned as text alone. Each ".." removes the name before it; with none left it is kept
// in a relative path and dropped at the root. In "abc/../../././../def" the first ".." removes
// "abc", the other two stay, and the result is "../../def". An empty result becomes ".", and names
// such as "..." or "b.." are ordinary.
TEST(PathTest, Clean) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"..", ".."},
      {"/", "/"},
      {"abc", "abc"},
      {"a/b/c", "a/b/c"},
      {"abc/", "abc"},
      {"/abc/", "/abc"},
      {"//abc//", "/abc"},
      {"abc//def//ghi", "abc/def/ghi"},
      {"output//images/", "output/images"},
      {"./abc", "abc"},
      {"/./abc", "/abc"},
      {"abc/./def", "abc/def"},
      {"abc/.", "abc"},
      {"abc/..", "."},
      {"x/../meta.json", "meta.json"},
      {"../../abc", "../../abc"},
      {"abc/../../..", "../.."},
      {"/abc/../../..", "/"},
      {"/..", "/"},
      {"abc/def/../ghi/../jkl", "abc/jkl"},
      {"abc//./../def", "def"},
      {"abc/../../././../def", "../../def"},
      {"a/.../..b/b..", "a/.../..b/b.."},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.in);
    EXPECT_EQ(support::Clean(tc.in), tc.want);
  }
}

// Empty parts are left out before joining, so two empty parts give "" and not the "." that
// cleaning an empty path would give. A slash at the start of the second part does not make the
// result absolute if the first part is relative.
TEST(PathTest, Join) {
  struct Case {
    const char* a;
    const char* b;
    const char* want;
  } cases[] = {
      {"", "", ""},
      {"a", "", "a"},
      {"", "b", "b"},
      {"", "/", "/"},
      {"out", "images", "out/images"},
      {"out/", "/images/", "out/images"},
      {"out", "a.png", "out/a.png"},
      {"out", ".", "out"},
      {"out", "..", "."},
      {"out", "../x", "x"},
      {"/", "a", "/a"},
      {"./out", "", "out"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.a) + " + " + tc.b);
    EXPECT_EQ(support::Join(tc.a, tc.b), tc.want);
  }
}

// Results are rounded to the nearest double. 9007199254740993 is 2^53 + 1, halfway between two
// doubles, and goes to the even one. Values too small to represent become zero instead of an
// error: 0x1p-1076 is a quarter of the smallest positive double. Exponents with twenty digits must
// not overflow whatever counts them.
TEST(ParseFloatTest, Values) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* in;
    double want;
  } cases[] = {
      {"0", 0},
      {"1", 1},
      {"+1", 1},
      {"-1.5", -1.5},
      {".5", 0.5},
      {"1.", 1},
      {"00012", 12},
      {"1e3", 1000},
      {"1E-3", 0.001},
      {"1e+3", 1000},
      {"0.1", 0.1},
      {"9007199254740993", 9007199254740992.0},  // ties go to even
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"4.9406564584124654e-324", 5e-324},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"1e-400", 0},
      {"1e-99999999999999999999", 0},
      {"0e999999", 0},
      {"0x1.8p3", 12},
      {"0X1P-2", 0.25},
      {"0x.8p1", 1},
      {"0x1p-1074", 5e-324},
      {"0x1p-1076", 0},
      {"1_000.5", 1000.5},
      {"1_2.5_0e1_0", 12.5e10},
      {"0x_1p0", 1},
      {"inf", inf},
      {"+Inf", inf},
      {"-INFINITY", -inf},
      {"iNfInItY", inf},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.in);
    auto got = support::ParseFloat(tc.in);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, tc.want);
  }
  // NaN compares unequal even to itself, so it cannot be a row in the table above.
  for (const char* nan : {"nan", "NaN", "NAN"}) {
    auto got = support::ParseFloat(nan);
    ASSERT_TRUE(got.ok());
    EXPECT_TRUE(std::isnan(*got));
  }
  // Negative zero equals 0, so only signbit can show that the sign was kept, including when the
  // value underflows to zero.
  for (const char* negativeZero : {"-0", "-0.0e5", "-1e-400", "-0x1p-1076"}) {
    SCOPED_TRACE(negativeZero);
    auto got = support::ParseFloat(negativeZero);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, 0);
    EXPECT_TRUE(std::signbit(*got));
  }
}

TEST(ParseFloatTest, Errors) {
  // Some near misses of accepted forms: hexadecimal needs a "p" exponent, an underscore must have
  // a digit or base prefix before it and a digit after it, spaces are not trimmed, and "nan" takes
  // no sign although "inf" does.
  const char* syntax[] = {
      "",          "abc",  "1x",  " 1",    "1 ",   "+",    "-",     ".",     "e5",   "1e",
      "1e+",       "0x",   "0x1", "0x1.8", "0xp1", "0x1p", "++1",   "+nan",  "-nan", "infin",
      "infinityx", "1__0", "_1",  "1_",    "1_.5", "1e_5", "0b101", "1.2.3", "1,5",  "0x1.8e3",
  };
  for (const char* s : syntax) {
    SCOPED_TRACE(s);
    auto got = support::ParseFloat(s);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(),
              "strconv.ParseFloat: parsing " + support::Quote(s) + ": invalid syntax");
  }
  // 1.7976931348623159e308 lies just past the point where rounding would still give the largest
  // double, and 0x1p1024 is the first power of two beyond it. Too large is an error, unlike too
  // small.
  for (const char* s :
       {"1e999", "-1e309", "1.7976931348623159e308", "0x1p1024", "1e99999999999999999999"}) {
    SCOPED_TRACE(s);
    auto got = support::ParseFloat(s);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(),
              "strconv.ParseFloat: parsing " + support::Quote(s) + ": value out of range");
  }
  // The loops above build the expected message with Quote; here it is spelled out, so the escaping
  // inside the message is checked independently.
  auto quoted = support::ParseFloat("\xff");
  ASSERT_FALSE(quoted.ok());
  EXPECT_EQ(quoted.error().message(), R"(strconv.ParseFloat: parsing "\xff": invalid syntax)");
}

// Digits are the fewest that read back as the same double, and zeros fill the places up to the
// decimal point. So 1e23 gives a 1 and 23 zeros although the stored double is not exactly that
// number, while 0.1 + 0.2 needs 17 digits to differ from 0.3.
TEST(FormatFloatPlainTest, ShortestDigitsWithoutExponent) {
  struct Case {
    double in;
    std::string want;
  } cases[] = {
      {1.5, "1.5"},
      {2, "2"},
      {0, "0"},
      {-0.0, "-0"},
      {-2.5, "-2.5"},
      {-2, "-2"},
      {1000, "1000"},
      {9007199254740991, "9007199254740991"},   // the largest whole number written as one
      {9007199254740992, "9007199254740992"},   // from here on through the digits
      {-9007199254740994, "-9007199254740994"},
      {1e20, "100000000000000000000"},
      {123.456, "123.456"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-7, "0.0000001"},
      {1e21, "1" + std::string(21, '0')},
      {1e23, "1" + std::string(23, '0')},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0')},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& tc : cases) {
    // Cut to 40 characters because the longest expected texts have more than 300.
    SCOPED_TRACE(tc.want.substr(0, 40));
    EXPECT_EQ(support::FormatFloatPlain(tc.in), tc.want);
  }
}

}  // namespace
