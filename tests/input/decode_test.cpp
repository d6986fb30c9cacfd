// Decoding of layer objects into the input records.
#include "input/decode.h"

#include <gtest/gtest.h>

#include <string>

#include "capture.h"
#include "input/classes.h"
#include "input/errors.h"
#include "input/layer.h"

namespace {

using input_test::StdoutCapture;
using layer::Arena;
using layer::Layer;

// Outcome of one decode. Both halves are needed because an unknown class shows up twice, as the
// returned error and as a line on standard output, while kind, range and syntax errors must print
// nothing.
struct Decoded {
  support::Error err;
  std::string out;  // standard output during the decode
};

// The capture starts before Decode and ends in text(), while the result is being built, so a
// caller's assertion messages reach the real standard output. The layer can hold views into json,
// so the caller must keep that text alive, like the arena, for as long as it reads texts from l.
Decoded decodeLayer(std::string_view json, Layer& l, Arena& arena) {
  StdoutCapture capture;
  support::Error err = layer::Decode(json, arena, l);
  return {err, capture.text()};
}

// Compares addresses, not contents: true only if inner lies in the very buffer of outer, which
// tells a view from a copy with equal text. An empty view at the end of outer counts as inside.
bool within(std::string_view inner, std::string_view outer) {
  return inner.data() >= outer.data() && inner.data() + inner.size() <= outer.data() + outer.size();
}

// Pins the edges of the number fields: 255 fits resizingType and 300 does not, -128 fits
// booleanOperation and 128 does not. Integer fields go by spelling as well as value, so 1e2 is
// refused although it equals 100, and an unsigned field refuses -0. For floats, overflow fails but
// underflow passes. A name may be of any kind, yet a number inside it must still be in range.
TEST(Decode, KindAndRangeErrorsFailTheDecode) {
  struct Case {
    const char* name;
    const char* json;
    const support::Error* wantErr;  // nullptr: success
  } cases[] = {
      {"resizingType 300", R"({"resizingType": 300})", &json::ErrNumberRange},
      {"resizingType 255", R"({"resizingType": 255})", nullptr},
      {"layerListExpandedType -1", R"({"layerListExpandedType": -1})", &json::ErrNumberRange},
      {"changeIdentifier 1.5", R"({"changeIdentifier": 1.5})", &json::ErrNumberRange},
      {"changeIdentifier 1e2", R"({"changeIdentifier": 1e2})", &json::ErrNumberRange},
      {"booleanOperation -128", R"({"booleanOperation": -128})", nullptr},
      {"booleanOperation 128", R"({"booleanOperation": 128})", &json::ErrNumberRange},
      {"unsigned -0", R"({"style": {"startMarkerType": -0}})", &json::ErrNumberRange},
      {"float out of range", R"({"rotation": -1e309})", &json::ErrNumberRange},
      {"float underflow", R"({"rotation": 1e-400})", nullptr},
      {"bool as number", R"({"isLocked": 1})", &json::ErrWrongKind},
      {"number as string", R"({"rotation": "1"})", &json::ErrWrongKind},
      {"text as number", R"({"do_objectID": 7})", &json::ErrWrongKind},
      {"record as array", R"({"frame": []})", &json::ErrWrongKind},
      {"list as object", R"({"layers": {}})", &json::ErrWrongKind},
      {"list element of wrong kind", R"({"layers": [1]})", &json::ErrWrongKind},
      {"number list element", R"({"horizontalRulerData": {"guides": [1, "2"]}})",
       &json::ErrWrongKind},
      {"deep in children", R"({"layers": [{"layers": [{"frame": {"x": true}}]}]})",
       &json::ErrWrongKind},
      {"name of any kind", R"({"name": [1, {"a": null}]})", nullptr},
      {"name holding a huge number", R"({"name": [1e999]})", &json::ErrNumberRange},
      {"unknown keys skipped", R"({"isTemplate": "x", "other": [[{}]], "frame": {"q": 1}})",
       nullptr},
      {"malformed", R"({"isLocked": true,})", &json::ErrSyntax},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A new arena and layer for each case, because decoding into a used layer merges with what it
    // already holds, as RepeatedKeys shows for repeated keys.
    Arena arena;
    Layer l;
    Decoded d = decodeLayer(tc.json, l, arena);
    if (tc.wantErr) {
      // Is rather than ==, since the returned error carries the member's path and offset around
      // the sentinel.
      EXPECT_TRUE(support::Is(d.err, *tc.wantErr)) << d.err.message();
    } else {
      EXPECT_FALSE(d.err) << d.err.message();
    }
    EXPECT_EQ(d.out, "");
  }
}

TEST(Decode, ErrorNamesTheMember) {
  Arena arena;
  Layer l;
  Decoded d = decodeLayer(R"({"layers": [{}, {"frame": {"x": "1"}}]})", l, arena);
  // Both positions count from zero: layers[1] is the second element, and 32 is the byte offset of
  // the opening quote of the value "1", not of the key x.
  EXPECT_EQ(d.err.message(),
            "layers[1].frame.x at offset 32: cannot decode string into number: wrong JSON kind");
}

// Null leaves a plain member at its default and an optional one empty, but a raw member stores the
// word itself. No null here is an error, not even for the class of a style, whereas a layer or a
// flow with a null class is refused (see ClassNames).
TEST(Decode, NullRules) {
  Arena arena;
  Layer l;
  std::string_view json = R"({
    "isLocked": null, "scale": null, "layers": null, "flow": null, "userInfo": null,
    "frame": null, "rotation": null, "do_objectID": null,
    "style": {"fills": null, "borders": [], "_class": null, "blur": null},
    "hasBackgroundColor": null,
    "symbolMaster": null
  })";
  Decoded d = decodeLayer(json, l, arena);
  ASSERT_FALSE(d.err) << d.err.message();
  EXPECT_FALSE(l.base.isLocked);
  EXPECT_FALSE(l.base.scale);
  EXPECT_FALSE(l.layers);
  EXPECT_FALSE(l.base.flow);
  EXPECT_EQ(l.base.userInfo, "null");
  // The key exportOptions does not occur in the input, so its view has no data at all. That keeps
  // an absent raw value apart from an explicit null, which reads "null" like userInfo above.
  EXPECT_EQ(l.base.exportOptions.data(), nullptr);
  EXPECT_EQ(l.base.objectID, "");
  EXPECT_FALSE(layer::StyleOf(l.base).fills);
  ASSERT_TRUE(layer::StyleOf(l.base).borders);
  // An empty array gives a list that is present with no elements, unlike fills, where null gives
  // no list.
  EXPECT_TRUE(layer::StyleOf(l.base).borders->empty());
  EXPECT_FALSE(layer::StyleOf(l.base).cls);
  EXPECT_FALSE(layer::StyleOf(l.base).blur);
  // A part exists as soon as one of its keys occurs, even with null.
  ASSERT_TRUE(l.background);
  EXPECT_FALSE(l.background->hasBackgroundColor);
  EXPECT_EQ(l.background->backgroundColor.red, 0);
  ASSERT_TRUE(l.foreignSymbolLayer);
  EXPECT_FALSE(l.foreignSymbolLayer->symbolMaster);
  // None of the keys of these two parts occurs in the input, so the parts are not created.
  EXPECT_FALSE(l.include);
  EXPECT_FALSE(l.textLayer);
}

// Members are applied in the order of the text, so a later null must clear the optional that an
// earlier occurrence of the same key filled: scale goes from 2 to empty, and layers from one
// element to no list.
TEST(Decode, NullResetsOptionalsSetEarlier) {
  Arena arena;
  Layer l;
  Decoded d =
      decodeLayer(R"({"scale": 2, "layers": [{}], "scale": null, "layers": null})", l, arena);
  ASSERT_FALSE(d.err);
  EXPECT_FALSE(l.base.scale);
  EXPECT_FALSE(l.layers);
}

TEST(Decode, KeysMatchExactlyThenWithoutCase) {
  Arena arena;
  Layer l;
  // The bytes are UTF-8 for the long s (U+017F), the Kelvin sign (U+212A) and the dotted capital I
  // (U+0130). A C++ hex escape swallows every hex digit that follows it, so the character after
  // one must not be 0-9 or a-f. The key that is only a Kelvin sign just has to pass without an
  // error.
  Decoded d = decodeLayer(
      "{\"IsLocked\": true, \"ISVISIBLE\": true, \"\xC5\xBFymbolID\": \"s\", "
      "\"\xE2\x84\xAA\" : 1, \"\xC4\xB0sFlippedVertical\": true, \"fRaMe\": {\"WIDTH\": 3}}",
      l, arena);
  ASSERT_FALSE(d.err) << d.err.message();
  EXPECT_TRUE(l.base.isLocked);
  EXPECT_TRUE(l.base.isVisible);
  ASSERT_TRUE(l.symbol);  // long s folds to s
  EXPECT_EQ(l.symbol->symbolID, "s");
  EXPECT_FALSE(l.base.isFlippedVertical);  // dotted capital I is no i here
  // Matching without case also holds for nested records: both fRaMe and WIDTH have to be found to
  // get 3.
  EXPECT_EQ(l.base.frame.width, 3);
}

// A raw member is the exact slice of the input from the first to the last byte of its value.
// Blanks inside the value stay, blanks between it and the colon or comma do not.
TEST(Decode, RawTextsKeepTheirBytes) {
  Arena arena;
  Layer l;
  std::string_view json = R"({"userInfo": { "a" : [1, 2 ] } , "groupLayout":"x\n",
    "overrideValues": [ ], "exportOptions"  :  7})";
  Decoded d = decodeLayer(json, l, arena);
  ASSERT_FALSE(d.err);
  EXPECT_EQ(l.base.userInfo, R"({ "a" : [1, 2 ] })");
  // The quotes and the two characters backslash and n are still there, because raw text is not
  // unescaped.
  EXPECT_EQ(l.groupLayout, R"("x\n")");
  EXPECT_EQ(l.base.exportOptions, "7");
  ASSERT_TRUE(l.instanceSymbolLayer);
  EXPECT_EQ(l.instanceSymbolLayer->overrideValues, "[ ]");
  EXPECT_TRUE(within(l.base.userInfo, json));
}

// A text that can be used as it stands, valid multi-byte UTF-8 included, points into the input. An
// escape or an invalid byte forces a decoded copy, which lies outside it.
TEST(Decode, TextsAreViewsUnlessTheyNeedDecoding) {
  Arena arena;
  Layer l;
  std::string json =
      "{\"do_objectID\": \"plain-\xC3\xA9\", \"name\": \"a\\u00e9\\n\", "
      "\"symbolID\": \"bad\xFF\", \"style\": {\"fills\": [{\"image\": {\"_ref\": "
      "\"images/\\ud800.png\"}}]}}";
  Decoded d = decodeLayer(json, l, arena);
  ASSERT_FALSE(d.err);
  EXPECT_EQ(l.base.objectID, "plain-\xC3\xA9");
  EXPECT_TRUE(within(l.base.objectID, json));
  EXPECT_EQ(l.Name(), "a\xC3\xA9\n");
  EXPECT_FALSE(within(l.Name(), json));
  EXPECT_EQ(l.symbol->symbolID, "bad\xEF\xBF\xBD");
  EXPECT_EQ((*layer::StyleOf(l.base).fills)[0].image.ref, "images/\xEF\xBF\xBD.png");
}

// Name() yields text only for a JSON string and is empty otherwise, so the kind is what separates
// a missing name from null or from a number. In the last case the number replaces the earlier
// "Card", and no text of it may remain.
TEST(Decode, NameOfAnyKind) {
  struct Case {
    const char* json;
    layer::JSONValue::Kind kind;
    const char* name;
  } cases[] = {
      {R"({"name": 42})", layer::JSONValue::Kind::Number, ""},
      {R"({"name": true})", layer::JSONValue::Kind::Bool, ""},
      {R"({"name": null})", layer::JSONValue::Kind::Null, ""},
      {R"({"name": {"a": "b"}})", layer::JSONValue::Kind::Object, ""},
      {R"({"name": ["x"]})", layer::JSONValue::Kind::Array, ""},
      {R"({})", layer::JSONValue::Kind::Absent, ""},
      {R"({"name": "Card"})", layer::JSONValue::Kind::String, "Card"},
      {R"({"name": "Card", "name": 1})", layer::JSONValue::Kind::Number, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.json);
    Arena arena;
    Layer l;
    ASSERT_FALSE(decodeLayer(tc.json, l, arena).err);
    EXPECT_EQ(l.base.jsonName.kind, tc.kind);
    EXPECT_EQ(l.Name(), tc.name);
  }
}

// The class is compared as raw JSON, so the escaped form is refused although it decodes to
// "artboard", and the diagnostic repeats the value byte for byte. A layer accepts a known class
// that belongs elsewhere, such as color.
TEST(Decode, ClassNames) {
  struct Case {
    const char* name;
    std::string json;
    std::string wantOut;  // empty: accepted
  } cases[] = {
      {"artboard", R"({"_class": "artboard"})", ""},
      {"color on a layer", R"({"_class": "color"})", ""},
      {"capital", R"({"_class": "Artboard"})", "unknown class: \"Artboard\"\n"},
      {"trailing blank", R"({"_class": "artboard "})", "unknown class: \"artboard \"\n"},
      {"escaped form", R"({"_class": "\u0061rtboard"})", "unknown class: \"\\u0061rtboard\"\n"},
      {"null on a layer", R"({"_class": null})", "unknown class: null\n"},
      {"number", R"({"_class": 12})", "unknown class: 12\n"},
      {"object kept raw", R"({"_class": { "a" : 1 }})", "unknown class: { \"a\" : 1 }\n"},
      {"in a fill", R"({"style": {"fills": [{"_class": "fil"}]}})", "unknown class: \"fil\"\n"},
      {"flow needs a class", R"({"flow": {"_class": null}})", "unknown class: null\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Arena arena;
    Layer l;
    Decoded d = decodeLayer(tc.json, l, arena);
    EXPECT_EQ(d.out, tc.wantOut);
    if (tc.wantOut.empty()) {
      EXPECT_FALSE(d.err) << d.err.message();
    } else {
      // The very value, not a wrapped one.
      EXPECT_EQ(d.err, layer::ErrUnknownObjectClass);
    }
  }
}

// The class found is a view of the constant's text, not of the input, so it does not depend on the
// life of the JSON.
TEST(Decode, ClassViewsAreStatic) {
  Arena arena;
  Layer l;
  std::string json = R"({"_class": "symbolMaster", "style": {"fills": [{"_class": "fill"}]}})";
  ASSERT_FALSE(decodeLayer(json, l, arena).err);
  // The name, stored outside the input.
  EXPECT_EQ(l.base.cls, layer::SymbolMasterClass);
  EXPECT_FALSE(within(l.base.cls, json));
  // The class of a fill is optional and needs a dereference, while that of a layer is a plain
  // view. That is why a null class can be left empty in a style but not on a layer.
  EXPECT_EQ(*(*layer::StyleOf(l.base).fills)[0].cls, layer::FillClass);
  EXPECT_EQ(layer::FindClass("\"MSImmutableFlowConnection\""), layer::FlowConnectionClass);
  EXPECT_EQ(layer::FindClass("\"blur\""), layer::BlurClass);
  // FindClass expects the raw token with its quotes and answers with an empty view if there is no
  // match. A bare word doesn't match, and a single quote must not be taken for both the opening
  // and the closing one.
  EXPECT_EQ(layer::FindClass("blur"), "");
  EXPECT_EQ(layer::FindClass("\""), "");
}

TEST(Decode, ClassErrorStopsAtOnceAfterKindErrors) {
  // A kind error is remembered and decoding goes on; the class error that
  // follows ends it and is the one returned. Classes after it are not read.
  Arena arena;
  Layer l;
  Decoded d =
      decodeLayer(R"({"isLocked": 1, "_class": "bogus", "style": {"_class": "other"}})", l, arena);
  // The kind error for isLocked came first, yet the class error is returned. The output below has
  // no line for "other", which shows that the style was not reached.
  EXPECT_EQ(d.err, layer::ErrUnknownObjectClass);
  EXPECT_EQ(d.out, "unknown class: \"bogus\"\n");

  // Malformed input is refused before anything is decoded.
  Layer m;
  // The bad class stands before the syntax error, so the empty output proves that the whole text
  // is checked before the first member is decoded.
  d = decodeLayer(R"({"_class": "bogus", "x": })", m, arena);
  EXPECT_TRUE(support::Is(d.err, json::ErrSyntax));
  EXPECT_EQ(d.out, "");
}

// Repeated objects merge member by member: frame keeps x 1 from the first, gains y 2 and takes the
// later width 6, and flow does likewise. Repeated lists and numbers are replaced.
TEST(Decode, RepeatedKeys) {
  Arena arena;
  Layer l;
  Decoded d = decodeLayer(R"({
    "frame": {"x": 1, "width": 5}, "frame": {"y": 2, "width": 6},
    "layers": [{"name": "a"}, {"name": "b"}], "layers": [{"do_objectID": "c"}],
    "rotation": 1, "rotation": 2,
    "flow": {"animationType": 1}, "flow": {"destinationArtboardID": "d"}
  })",
                          l, arena);
  ASSERT_FALSE(d.err) << d.err.message();
  EXPECT_EQ(l.base.frame.x, 1);
  EXPECT_EQ(l.base.frame.y, 2);
  EXPECT_EQ(l.base.frame.width, 6);
  ASSERT_EQ(l.layers->size(), 1u);
  // The new first element must start out empty: the name "a" of the old first element may not show
  // through.
  EXPECT_EQ((*l.layers)[0].Name(), "");
  EXPECT_EQ((*l.layers)[0].base.objectID, "c");
  EXPECT_EQ(l.base.rotation, 2);
  EXPECT_EQ(l.base.flow->animationType, 1);
  EXPECT_EQ(l.base.flow->destinationArtboardID, "d");
}

// Keys, not the class, decide which parts a layer has: its class is text, yet it also gets the
// symbol, artboard and foreign symbol parts. A value of false or null is enough to create one, as
// isFlowHome and grid show.
TEST(Decode, PerKindParts) {
  Arena arena;
  Layer l;
  ASSERT_FALSE(decodeLayer(R"({
    "_class": "text", "glyphBounds": "{{0, 0}, {1, 1}}",
    "attributedString": {"string": "hi", "attributes": [{"location": 0, "length": 2,
      "attributes": {"MSAttributedStringFontAttribute": {"attributes": {"name": "Inter",
        "size": 12, "featureSettings": [{"CTFeatureSelectorIdentifier": 1,
        "CTFeatureTypeIdentifier": 2}]}}, "kerning": null, "ligature": 1,
        "paragraphStyle": {"tabStops": [{"options": {}}]}}}]},
    "includeInCloudUpload": true, "isFlowHome": false, "grid": null,
    "symbolID": "S", "overrideProperties": [], "libraryID": "L",
    "originalMaster": {"_class": "symbolMaster", "name": "M"}
  })",
                           l, arena)
                   .err);
  ASSERT_TRUE(l.textLayer);
  EXPECT_EQ(l.textLayer->glyphBounds, "{{0, 0}, {1, 1}}");
  const auto& attrs = (*l.textLayer->attributedString.attributes)[0].attributes;
  EXPECT_EQ(attrs.msAttributedStringFontAttribute.attributes.name, "Inter");
  EXPECT_EQ((*attrs.msAttributedStringFontAttribute.attributes.featureSettings)[0].typeID, 2);
  EXPECT_FALSE(attrs.kerning);
  EXPECT_EQ(attrs.ligature, 1);
  EXPECT_EQ((*attrs.paragraphStyle.tabStops)[0].options, "{}");
  EXPECT_TRUE(l.include && l.include->includeInCloudUpload);
  EXPECT_TRUE(l.flowInfo);
  ASSERT_TRUE(l.artboardGroupLayer);
  EXPECT_FALSE(l.artboardGroupLayer->grid);
  EXPECT_EQ(l.symbol->symbolID, "S");
  EXPECT_EQ(l.masterSymbolLayer->overrideProperties, "[]");
  ASSERT_TRUE(l.foreignSymbolLayer);
  const Layer* master = layer::OriginalMasterOf(*l.foreignSymbolLayer);
  // The two masters are separate: only originalMaster is given, so this one is set while
  // symbolMaster stays empty.
  ASSERT_NE(master, nullptr);
  EXPECT_EQ(master->Name(), "M");
  EXPECT_FALSE(l.foreignSymbolLayer->symbolMaster);
  EXPECT_FALSE(l.bitmapLayer);
  EXPECT_FALSE(l.groupLayer);
  EXPECT_FALSE(l.sliceLayer);
}

// Records nest one JSON level per layer through a foreign symbol's master:
// the deepest input the reader accepts still decodes (and is freed) without
// exhausting the stack, and one level more is refused cleanly.
TEST(Decode, DeepNesting) {
  // Builds depth nested objects: depth - 1 wrappers around an innermost {}. For depth 3 that is
  // {"symbolMaster":{"symbolMaster":{}}}.
  auto nestedMasters = [](std::size_t depth) {
    std::string s;
    for (std::size_t i = 1; i < depth; ++i) s += R"({"symbolMaster":)";
    s += "{}";
    s.append(depth - 1, '}');
    return s;
  };
  {
    // The block ends the life of the deepest tree before the refused input is tried, so freeing it
    // is part of the test.
    Arena arena;
    Layer l;
    // The JSON is a temporary that is gone after this statement, so the walk below may follow
    // records but must not read text views.
    Decoded d = decodeLayer(nestedMasters(json::MaxDepth), l, arena);
    ASSERT_FALSE(d.err) << d.err.message();
    // Counts l itself as level 1 and adds one per master. The innermost {} has no foreign symbol
    // part, which ends the walk, so the total equals the number of objects built.
    std::size_t depth = 1;
    for (const Layer* p = &l;
         p->foreignSymbolLayer && layer::SymbolMasterOf(*p->foreignSymbolLayer);
         p = layer::SymbolMasterOf(*p->foreignSymbolLayer)) {
      ++depth;
    }
    EXPECT_EQ(depth, json::MaxDepth);
  }
  Arena arena;
  Layer l;
  Decoded d = decodeLayer(nestedMasters(json::MaxDepth + 1), l, arena);
  EXPECT_TRUE(support::Is(d.err, layer::ErrTooDeep)) << d.err.message();
}

}  // namespace
