// Symbol overrides read from their raw texts.
#include "input/overrides.h"

#include <gtest/gtest.h>

#include <string>

#include "capture.h"
#include "input/errors.h"
#include "support/json_reader.h"

namespace {

using input_test::StdoutCapture;
using layer::Arena;
using layer::OverrideValue;
using Kind = layer::OverrideValue::Kind;

TEST(ParseOverride, BuildsTheLegacyForm) {
  // Key and value together choose the kind. A text under "symbolID" is a Symbol and a text under
  // another key is Text, even "S3-looking-id". An object of class MSJSONFileReference with a text
  // "_ref" is a Bitmap, and another object becomes a nested Map built by the same rules. Texts are
  // stored with their escapes decoded.
  auto m = layer::ParseOverride(R"({
    "symbolID": "S1",
    "L1": "hello \"q\"\n",
    "L2": {"_class": "MSJSONFileReference", "_ref_class": "other", "_ref": "images/x.png"},
    "L3": {"symbolID": "S2", "L4": "inner", "L5": {"L6": "deeper"}},
    "L7": "S3-looking-id"
  })");
  ASSERT_TRUE(m.ok()) << m.error().message();
  ASSERT_EQ(m->size(), 5u);
  EXPECT_EQ(m->at("symbolID").kind, Kind::Symbol);
  EXPECT_EQ(m->at("symbolID").text, "S1");
  EXPECT_EQ(m->at("L1").kind, Kind::Text);
  EXPECT_EQ(m->at("L1").text, "hello \"q\"\n");
  EXPECT_EQ(m->at("L2").kind, Kind::Bitmap);
  EXPECT_EQ(m->at("L2").ref, "images/x.png");
  const OverrideValue& nested = m->at("L3");
  ASSERT_EQ(nested.kind, Kind::Map);
  EXPECT_EQ(nested.map->at("symbolID").kind, Kind::Symbol);
  EXPECT_EQ(nested.map->at("L4").kind, Kind::Text);
  EXPECT_EQ(nested.map->at("L5").map->at("L6").text, "deeper");
  EXPECT_EQ(m->at("L7").kind, Kind::Text);
}

TEST(ParseOverride, ValuesOutsideTheFormAreKept) {
  // A value that fits no other kind is not an error: it is kept whole as Other. The key "symbolID"
  // does not make a number a Symbol, and a file reference without a text "_ref" becomes Other
  // rather than a Map.
  auto m = layer::ParseOverride(R"({
    "symbolID": 7, "a": null, "b": [1], "c": true, "d": 2.5,
    "e": {"_class": "MSJSONFileReference"}, "f": {"_class": "MSJSONFileReference", "_ref": 3},
    "g": {"_class": 1, "x": "y"}
  })");
  ASSERT_TRUE(m.ok()) << m.error().message();
  for (const char* key : {"symbolID", "a", "b", "c", "d", "e", "f"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(m->at(key).kind, Kind::Other);
  }
  EXPECT_EQ(m->at("symbolID").other.number, 7);
  EXPECT_EQ(m->at("b").other.array.size(), 1u);
  EXPECT_EQ(m->at("f").other.find("_ref")->number, 3);
  // A "_class" that is not a text makes an ordinary nested map.
  ASSERT_EQ(m->at("g").kind, Kind::Map);
  EXPECT_EQ(m->at("g").map->at("x").text, "y");
}

TEST(ParseOverride, NullAndFailures) {
  // A null override counts as an empty one and succeeds, unlike an array, a string or a number.
  auto empty = layer::ParseOverride("null");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  for (const char* raw : {"[]", "\"x\"", "1", "{", ""}) {
    SCOPED_TRACE(raw);
    EXPECT_FALSE(layer::ParseOverride(raw).ok());
  }
  EXPECT_TRUE(support::Is(layer::ParseOverride("[]").error(), json::ErrWrongKind));
}

TEST(ParseOverrideValues, DecodesItems) {
  Arena arena;
  // An item's value stays raw JSON text: a string keeps its quotes and an object its inner blanks.
  // An absent value is the empty text, which a written empty string is not, as its raw text is two
  // quotes. The class "color" passes, so an item may have a known class other than overrideValue.
  auto items = layer::ParseOverrideValues(R"([
    {"_class": "overrideValue", "overrideName": "A_stringValue", "value": "x"},
    {"_class": "color", "overrideName": "B_image", "value": { "_ref" : "images/1" }},
    {"overrideName": "C"}])",
                                          arena);
  ASSERT_TRUE(items.ok()) << items.error().message();
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[0].cls, "overrideValue");
  EXPECT_EQ((*items)[0].value, "\"x\"");
  EXPECT_EQ((*items)[1].value, R"({ "_ref" : "images/1" })");
  EXPECT_EQ((*items)[2].cls, "");
  EXPECT_EQ((*items)[2].value, "");

  auto none = layer::ParseOverrideValues("null", arena);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  auto empty = layer::ParseOverrideValues("[]", arena);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(ParseOverrideValues, Failures) {
  Arena arena;
  {
    // One unknown class fails the whole list, although the first item is good, and the name is
    // also printed to standard output. The block ends the capture before the checks that follow.
    StdoutCapture capture;
    auto r =
        layer::ParseOverrideValues(R"([{"_class": "overrideValue"}, {"_class": "Bogus"}])", arena);
    EXPECT_EQ(capture.text(), "unknown class: \"Bogus\"\n");
    EXPECT_EQ(r.error(), layer::ErrUnknownObjectClass);
  }
  EXPECT_TRUE(support::Is(layer::ParseOverrideValues("{}", arena).error(), json::ErrWrongKind));
  EXPECT_TRUE(support::Is(layer::ParseOverrideValues(R"([{"overrideName": 1}])", arena).error(),
                          json::ErrWrongKind));
  EXPECT_TRUE(support::Is(layer::ParseOverrideValues("[", arena).error(), json::ErrSyntax));
}

TEST(ParseHelpers, RefColorAndString) {
  Arena arena;
  // The key "_REF" still fills ref, so member names are matched here without regard to case. The
  // predicates tested below do not accept "_CLASS".
  auto ref = layer::ParseOverrideValueRef(
      R"({"_class": "MSJSONFileReference", "_ref_class": "MSImageData", "_REF": "images/a"})",
      arena);
  ASSERT_TRUE(ref.ok());
  EXPECT_EQ(ref->refClass, "MSImageData");
  EXPECT_EQ(ref->ref, "images/a");

  auto color = layer::ParseColor(R"({"_class": "color", "red": 1, "alpha": 0.5})", arena);
  ASSERT_TRUE(color.ok());
  EXPECT_EQ(color->red, 1);
  EXPECT_EQ(color->alpha, 0.5);
  EXPECT_TRUE(support::Is(layer::ParseColor(R"({"red": "1"})", arena).error(), json::ErrWrongKind));

  auto s = layer::ParseString(R"("a\u00e9")", arena);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, "a\xC3\xA9");
  // Well-formed JSON of another kind is told apart from no JSON at all: an empty object gives
  // ErrWrongKind, an empty text ErrSyntax.
  EXPECT_TRUE(support::Is(layer::ParseString("{}", arena).error(), json::ErrWrongKind));
  EXPECT_TRUE(support::Is(layer::ParseString("", arena).error(), json::ErrSyntax));
}

TEST(OverridePredicates, LookOnlyAtTheClassText) {
  // The class must be a text, equal letter for letter, under the exact key. "_ref" plays no part,
  // so a reference without one still counts as a bitmap here, though ParseOverride files it under
  // Other. A bare string is a text override even when it spells the class name.
  struct Case {
    const char* json;
    bool bitmap;
    bool text;
  } cases[] = {
      {R"({"_class": "MSJSONFileReference"})", true, false},
      {R"({"_class": "MSJSONFileReference", "_ref_class": "x"})", true, false},
      {R"({"_class": "msjsonfilereference"})", false, false},
      {R"({"_class": 1})", false, false},
      {R"({"_CLASS": "MSJSONFileReference"})", false, false},
      {R"(["MSJSONFileReference"])", false, false},
      {R"("MSJSONFileReference")", false, true},
      {"null", false, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.json);
    auto v = json::ParseValue(tc.json);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(layer::IsBitmapOverride(*v), tc.bitmap);
    EXPECT_EQ(layer::IsTextOverride(*v), tc.text);
  }
}

}  // namespace
