// Geometry texts in the Cocoa notation.
#include <gtest/gtest.h>

#include <string>

#include "convert/internal.h"

namespace convert {
namespace {

// Feeds texts to the point, size and rectangle readers and checks either the numbers or the exact
// error message. A case table holds the input, the expected values and an error text; a null
// wantErr means the text must be read, so each loop takes one of two branches. The readers ignore
// what follows the closing brace but insist on a space after a comma, and their messages tell
// apart input that ends early, a wrong character, a missing space and a bad number.
struct PointCase {
  const char* name;
  std::string text;
  double x = 0, y = 0;
  const char* wantErr = nullptr;  // the error's full text
};

// A number's characters are collected first and parsed afterwards, which decides the message. In
// "{1e, 2}" the text 1e is collected whole and then refused by the parser; in "{1.5x, 2}" the
// number ends at x, which is not the comma the pattern wants. A value too small for a double
// becomes 0, while one too large is an error.
TEST(NewXYPoint, Texts) {
  // The literals are split after \xA0 and \xFF because a hex escape takes in every hex digit that
  // follows; joined, the 2 or the 1 would become part of the escape.
  const PointCase cases[] = {
      {"plain", "{0.5, 0.5}", 0.5, 0.5},
      {"blanks after brace and comma", "{  0.5,   -2}", 0.5, -2},
      {"exponents", "{1e2, -2.5E-1}", 100, -0.25},
      {"signs and bare fractions", "{+.5, 5.}", 0.5, 5},
      {"text after the pattern is ignored", "{1, 2}} trailing", 1, 2},
      {"a tab is a space", "{1,\t2}", 1, 2},
      {"a no-break space is a space",
       "{1,\xC2\xA0"
       "2}",
       1, 2},
      {"underflow reads as zero", "{1e-400, 0}", 0, 0},
      {"empty", "", 0, 0, "unexpected EOF"},
      {"ends after the comma", "{0.5,", 0, 0, "unexpected EOF"},
      {"ends before the closing brace", "{0.5, 0.5", 0, 0, "unexpected EOF"},
      {"no braces", "0.5, 0.5", 0, 0, "input does not match format"},
      {"wrong closing bracket", "{0.5, 0.5]", 0, 0, "input does not match format"},
      {"number runs into a letter", "{1.5x, 2}", 0, 0, "input does not match format"},
      {"sign inside a number", "{1-2, 3}", 0, 0, "input does not match format"},
      {"second decimal point", "{1.5.5, 2}", 0, 0, "input does not match format"},
      {"second exponent before the brace", "{1, 2e5e}", 0, 0, "input does not match format"},
      {"no space after the comma", "{0.5,0.5}", 0, 0, "expected space in input to match format"},
      // A newline is never a space: right after a comma it is the missing
      // space, where a number starts it is an empty number.
      {"newline after the comma", "{1,\n2}", 0, 0, "expected space in input to match format"},
      {"CR LF after the comma", "{1,\r\n2}", 0, 0,
       R"(strconv.ParseFloat: parsing "": invalid syntax)"},
      {"newline after the comma's space", "{1, \n2}", 0, 0,
       R"(strconv.ParseFloat: parsing "": invalid syntax)"},
      {"newline before a number", "{\n1, 2}", 0, 0,
       R"(strconv.ParseFloat: parsing "": invalid syntax)"},
      {"newline after a number", "{1\n, 2}", 0, 0, "input does not match format"},
      {"no number", "{abc, 1}", 0, 0, R"(strconv.ParseFloat: parsing "": invalid syntax)"},
      {"exponent without digits", "{1e, 2}", 0, 0,
       R"(strconv.ParseFloat: parsing "1e": invalid syntax)"},
      {"too large", "{1e400, 0}", 0, 0,
       R"(strconv.ParseFloat: parsing "1e400": value out of range)"},
      // Only the decimal form is read.
      {"NaN", "{NaN, 1}", 0, 0, R"(strconv.ParseFloat: parsing "NaN": invalid syntax)"},
      {"infinity", "{-Inf, 1}", 0, 0, R"(strconv.ParseFloat: parsing "-Inf": invalid syntax)"},
      {"hexadecimal", "{0x1p3, 1}", 0, 0, R"(strconv.ParseFloat: parsing "0x1p3": invalid syntax)"},
      {"binary exponent", "{1p3, 1}", 0, 0, R"(strconv.ParseFloat: parsing "1p3": invalid syntax)"},
      {"underscores", "{1_000, 1}", 0, 0, R"(strconv.ParseFloat: parsing "1_000": invalid syntax)"},
      {"invalid UTF-8",
       "{\xFF"
       "1, 2}",
       0, 0, R"(strconv.ParseFloat: parsing "": invalid syntax)"},
  };
  for (const PointCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto got = NewXYPoint(tc.text);
    // A failed result has no point to compare, so this branch must skip the checks on x and y.
    if (tc.wantErr) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), tc.wantErr);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().message();
    // The comparison is exact, which works because the expected values, such as 0.5, -0.25 and
    // 100, have exact binary forms.
    EXPECT_EQ(got->x, tc.x);
    EXPECT_EQ(got->y, tc.y);
  }
}

TEST(NewNineSliceScale, WidthThenHeight) {
  auto got = NewNineSliceScale("{3, 4}");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->width, 3);
  EXPECT_EQ(got->height, 4);
  // The size reader demands the same space after the comma as the point reader and gives the same
  // message.
  EXPECT_EQ(NewNineSliceScale("{3,4}").error().message(),
            "expected space in input to match format");
}

// want lists x, y, width, height. Rows that expect an error leave it empty, since it is not read
// for them.
struct RectCase {
  const char* name;
  std::string text;
  sketch::Rect want;
  const char* wantErr = nullptr;
};

// The three rectangle readers share one pattern.
TEST(NewRect, Texts) {
  // Text after the last brace is ignored, so the second row yields 1, 2, 3, 4 and never looks at 5
  // and 6. Without that brace the input has merely ended early, which is an error.
  const RectCase cases[] = {
      {"plain", "{{1, 2}, {3, 4}}", {1, 2, 3, 4}},
      {"followed by other characters", "{{1, 2}, {3, 4}}, {5, 6}", {1, 2, 3, 4}},
      {"the bitmap default", "{{0.0, 0.0}, {0.0, 0.0}}", {0, 0, 0, 0}},
      {"empty", "", {}, "unexpected EOF"},
      {"a point", "{1, 2}", {}, "input does not match format"},
      {"no space between the pairs",
       "{{1, 2},{3, 4}}",
       {},
       "expected space in input to match format"},
      {"newline between the pairs",
       "{{1, 2},\n{3, 4}}",
       {},
       "expected space in input to match format"},
      {"missing the last brace", "{{1, 2}, {3, 4}", {}, "unexpected EOF"},
  };
  using Reader = support::Result<sketch::Rect> (*)(std::string_view);
  // The readers have the same signature, so each can run the whole table; a pattern changed for
  // one of them alone would fail here under that reader's name.
  const std::pair<const char*, Reader> readers[] = {
      {"clipping mask", NewClippingMask},
      {"nine-slice centre", NewNineSliceCenterRect},
      {"glyph bounds", NewGlyphBounds},
  };
  for (const auto& [readerName, read] : readers) {
    SCOPED_TRACE(readerName);
    for (const RectCase& tc : cases) {
      SCOPED_TRACE(tc.name);
      auto got = read(tc.text);
      if (tc.wantErr) {
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().message(), tc.wantErr);
        continue;
      }
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(got->x, tc.want.x);
      EXPECT_EQ(got->y, tc.want.y);
      EXPECT_EQ(got->width, tc.want.width);
      EXPECT_EQ(got->height, tc.want.height);
    }
  }
}

}  // namespace
}  // namespace convert
