// The exact JSON form of the output records: key order, omission rules,
// escapes and the all-or-nothing file encoding.
#include "output/sketch_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "support/error.h"

namespace sketch {
namespace {

// Gives body a writer and copies its output into a string that outlives the buffer. The error is
// checked with EXPECT because the ASSERT macros return without a value and so cannot be used in a
// function that returns a string.
template <class F>
std::string writeWith(F&& body) {
  json::Buffer out;
  json::Writer w(out);
  body(w);
  EXPECT_FALSE(w.error()) << w.error().message();
  return std::string(out);
}

std::string layerJSON(const Layer& l) {
  return writeWith([&](json::Writer& w) { WriteLayer(w, l); });
}

Layer minimalLayer() {
  Layer l;
  l.base.cls = "MSRectangleShape";
  l.base.objectID = "R1";
  l.base.name = "A & B <1>";
  l.base.lineSpacingBehaviour = 3;  // never written
  return l;
}

// Everything a default BaseLayer writes after its object id and name.
constexpr const char* kMinimalLayer =
    R"({"\u003cclass\u003e":"MSRectangleShape","objectID":"R1",)"
    R"("frame":{"\u003cclass\u003e":"","constrainProportions":false,"x":0,"y":0,"width":0,"height":0},)"
    R"("isFlippedHorizontal":0,"isFlippedVertical":0,"isLocked":0,"isVisible":0,"hasClickThrough":0,)"
    R"("layerListExpandedType":0,"name":"A \u0026 B \u003c1\u003e","nameIsFixed":0,)"
    R"("resizingConstraint":0,"resizingType":0,"rotation":0,)"
    R"("style":{"\u003cclass\u003e":"","startDecorationType":0,"endDecorationType":0,)"
    R"("startMarkerType":0,"endMarkerType":0,"miterLimit":0,"fills":null,"borders":null,)"
    R"("innerShadows":null,"shadows":null,)"
    R"("contextSettings":{"\u003cclass\u003e":"","opacity":0,"blendMode":0}},)"
    R"("horizontalRulerData":{"\u003cclass\u003e":"","base":0,"guides":null},"resizesContent":0,)"
    R"("verticalRulerData":{"\u003cclass\u003e":"","base":0,"guides":null},)"
    R"("clippingMaskMode":0,"hasClippingMask":0,"shouldBreakMaskChain":0,"layers":null})";

TEST(WriteLayer, MinimalLayer) { EXPECT_EQ(layerJSON(minimalLayer()), kMinimalLayer); }

// Every per-kind group present, in the file's group order, with the keys
// that are only written when set.
TEST(WriteLayer, EveryKindGroup) {
  // Many records below are filled by position, so reordering members of the same type in a struct
  // would shift values without a compile error. The exact text expected at the end is what would
  // show it.
  Layer l;
  BaseLayer& b = l.base;
  b.cls = "MSSymbolMaster";
  b.objectID = "F";
  b.frame = {"MSRect", true, 1, 2, 3.5, 4};
  b.flow = Flow{"MSImmutableFlowConnection", 1, "D"};
  b.isVisible = 1;
  b.layerListExpandedType = 2;
  b.name = "n";
  b.resizingConstraint = 63;
  b.rotation = -90;
  b.scale = 0;  // present zeros are written
  b.windingRule = 0;
  b.booleanOperation = -1;
  b.style.cls = "MSStyle";
  // A guides list that is present but empty is written as [], while an absent one is null, as in
  // kMinimalLayer.
  b.horizontalRulerData = {"MSRulerData", 0.5, Vector<double>{}};
  b.verticalRulerData = {"MSRulerData", 0, Vector<double>{1, 2}};
  // User info is JSON text placed into the output as a value. Blanks and line feeds between its
  // tokens go, but the blank inside "a b" stays.
  b.userInfo = "{ \"k\" :\n [1, \"a b\"] }";
  b.exportOptions = "null";

  l.background = Background{{"MSColor", 0, "rgba (0, 0, 0, 1.000000)"}, 1};
  l.include = Include{1, 0};
  l.flowInfo = FlowInfo{1};
  Grid grid{"simpleGrid", 8, true, 10};
  // The first member is left unset, and its key is then missing from the output altogether instead
  // of being null.
  l.artboardGroupLayer = ArtboardGroupLayer{std::nullopt, grid};
  l.bitmapLayer = BitmapLayer{
      Image{"MSImageData", "P/i/a.png", "{3,4}", "<>", {3, 4}}, {0, 0, 1, 1}, 0, {1, 2, 3, 4},
      {1, 1}, 1};
  // Inserted as B2, a1, A7 and expected as A7, B2, a1, because capitals have lower byte values
  // than small letters.
  ExtensionExtraLayer extra;
  extra.bitmapBounds["B2"] = {1, 2, 3, 4};
  extra.bitmapBounds["a1"] = {0, 0, 0, 0};
  extra.bitmapBounds["A7"] = {5, 6, 7, 8};
  extra.imageResults["B2"] = {"P/i/a", "file"};
  l.extensionExtraLayer = std::move(extra);
  // This group is present but has no keys of its own in the expected text. The same holds for the
  // shape group, slice and hotspot parts below.
  l.groupLayer.emplace();
  l.shapeGroupLayer.emplace();
  l.shapePathLayer = ShapePathLayer{{"MSShapePath", 1, 0, Vector<Point>{}}, 2.5, 1, 0, 0, 1, 7};
  l.sliceLayer.emplace();
  // One record, three kinds of empty: the unset value and the empty string lose their keys, while
  // the list that is present but empty is written as [].
  l.textLayer = TextLayer{
      {}, AttributedString{"attributedString", std::nullopt, "", Vector<StringAttribute>{}}, 1};
  l.hotspotLayer.emplace();
  // The third member is a raw text with nothing in it. It is written as "overrideProperties":null,
  // so the key still has a valid value; the last member of the symbol instance below behaves the
  // same way.
  l.symbolMasterLayer = SymbolMasterLayer{7, 1, ""};
  l.symbolInstanceLayer = SymbolInstanceLayer{1, 2, 0, 0, 0, 0.25, "{}", ""};
  l.symbol = Symbol{"S"};
  // Raw text keeps its own key "_class". The class key in angle brackets belongs to the records
  // that the writer encodes itself.
  l.groupLayout = R"({"_class": "MSImmutableFreeformGroupLayout"})";
  l.layers.emplace();

  const std::string want =
      R"({"\u003cclass\u003e":"MSSymbolMaster","objectID":"F",)"
      R"("frame":{"\u003cclass\u003e":"MSRect","constrainProportions":true,"x":1,"y":2,"width":3.5,"height":4},)"
      R"("flow":{"\u003cclass\u003e":"MSImmutableFlowConnection","animationType":1,"destinationArtboardID":"D"},)"
      R"("isFlippedHorizontal":0,"isFlippedVertical":0,"isLocked":0,"isVisible":1,"hasClickThrough":0,)"
      R"("layerListExpandedType":2,"name":"n","nameIsFixed":0,"resizingConstraint":63,"resizingType":0,)"
      R"("rotation":-90,"scale":0,)"
      R"("style":{"\u003cclass\u003e":"MSStyle","startDecorationType":0,"endDecorationType":0,)"
      R"("startMarkerType":0,"endMarkerType":0,"miterLimit":0,"fills":null,"borders":null,)"
      R"("innerShadows":null,"shadows":null,)"
      R"("contextSettings":{"\u003cclass\u003e":"","opacity":0,"blendMode":0}},)"
      R"("horizontalRulerData":{"\u003cclass\u003e":"MSRulerData","base":0.5,"guides":[]},)"
      R"("resizesContent":0,)"
      R"("verticalRulerData":{"\u003cclass\u003e":"MSRulerData","base":0,"guides":[1,2]},)"
      R"("windingRule":0,"booleanOperation":-1,)"
      R"("clippingMaskMode":0,"hasClippingMask":0,"shouldBreakMaskChain":0,)"
      R"("userInfo":{"k":[1,"a b"]},"exportOptions":null,)"
      // Background, Include, FlowInfo
      R"("backgroundColor":{"\u003cclass\u003e":"MSColor","valueRepresentation":0,)"
      R"x("value":"rgba (0, 0, 0, 1.000000)"},"hasBackgroundColor":1,)x"
      R"("includeInCloudUpload":1,"includeBackgroundColorInExport":0,"isFlowHome":1,)"
      // ArtboardGroupLayer without layout
      R"("grid":{"\u003cclass\u003e":"simpleGrid","gridSize":8,"isEnabled":true,"thickGridTimes":10},)"
      // BitmapLayer: the image's width and height are not written
      R"("image":{"\u003cclass\u003e":"MSImageData","ref":"P/i/a.png","size":"{3,4}",)"
      R"("sha1":"\u003c\u003e"},)"
      R"("clippingMask":{"x":0,"y":0,"width":1,"height":1},"fillReplacesImage":0,)"
      R"("nineSliceCenterRect":{"x":1,"y":2,"width":3,"height":4},)"
      R"("nineSliceScale":{"width":1,"height":1},"imageEffectsApplied":1,)"
      // ExtensionExtraLayer: map keys in byte order
      R"("bitmapBounds":{"A7":{"x":5,"y":6,"width":7,"height":8},)"
      R"("B2":{"x":1,"y":2,"width":3,"height":4},"a1":{"x":0,"y":0,"width":0,"height":0}},)"
      R"("imageResults":{"B2":{"id":"P/i/a","type":"file"}},"fonts":{},"sharedStyles":null,)"
      // ShapePathLayer (its lineSpacingBehaviour is not written)
      R"("path":{"\u003cclass\u003e":"MSShapePath","isClosed":1,"pointRadiusBehaviour":0,"points":[]},)"
      R"("fixedRadius":2.5,"hasConvertedToNewRoundCorners":1,"automaticallyDrawOnUnderlyingPath":0,)"
      R"("dontSynchroniseWithSymbol":0,"heightIsClipped":1,)"
      // TextLayer: zero glyph bounds written, empty string omitted, empty list kept
      R"("glyphBounds":{"x":0,"y":0,"width":0,"height":0},)"
      R"("attributedString":{"\u003cclass\u003e":"attributedString","attributes":[]},)"
      R"("textBehaviour":1,)"
      // SymbolMasterLayer, SymbolInstanceLayer, Symbol
      R"("changeIdentifier":7,"includeBackgroundColorInInstance":1,"overrideProperties":null,)"
      R"("horizontalSpacing":1,"verticalSpacing":2,"masterInfluenceEdgeMinXPadding":0,)"
      R"("masterInfluenceEdgeMinYPadding":0,"masterInfluenceEdgeMaxXPadding":0,)"
      R"("masterInfluenceEdgeMaxYPadding":0.25,"overrides":{},"overrideValues":null,)"
      R"("symbolID":"S",)"
      R"("groupLayout":{"_class":"MSImmutableFreeformGroupLayout"},"layers":[]})";
  EXPECT_EQ(layerJSON(l), want);
}

// Keys written after the base layer for a minimal layer with one change.
TEST(WriteLayer, OmissionRules) {
  struct Case {
    const char* name;
    std::function<void(Layer&)> setup;
    // A null pointer marks the case whose expected text is put together in the loop instead.
    const char* wantTail;  // everything after "shouldBreakMaskChain":0
  };
  const Case cases[] = {
      {"nothing set", [](Layer&) {}, R"(,"layers":null})"},
      {"empty symbol id omitted", [](Layer& l) { l.symbol = Symbol{}; }, R"(,"layers":null})"},
      {"empty group groups write no keys",
       [](Layer& l) {
         // A group that is present with nothing set gives the same text as an absent one.
         l.groupLayer.emplace();
         l.artboardGroupLayer.emplace();
       },
       R"(,"layers":null})"},
      {"empty raw texts",
       [](Layer& l) {
         // The same empty text has two outcomes: userInfo and groupLayout lose their keys, while
         // the symbol master's overrideProperties is written as null.
         l.base.userInfo = "";
         l.groupLayout = "";
         l.symbolMasterLayer.emplace();
       },
       R"(,"changeIdentifier":0,"includeBackgroundColorInInstance":0,"overrideProperties":null,)"
       R"("layers":null})"},
      {"raw text null is written",
       [](Layer& l) { l.symbolMasterLayer = SymbolMasterLayer{0, 0, " null "}; },
       R"(,"changeIdentifier":0,"includeBackgroundColorInInstance":0,"overrideProperties":null,)"
       R"("layers":null})"},
      {"attributed string with nothing",
       [](Layer& l) { l.textLayer = TextLayer{{}, {"attributedString", {}, {}, {}}, 0}; },
       R"(,"glyphBounds":{"x":0,"y":0,"width":0,"height":0},)"
       R"("attributedString":{"\u003cclass\u003e":"attributedString"},"textBehaviour":0,)"
       R"("layers":null})"},
      {"attributed string text",
       [](Layer& l) { l.textLayer = TextLayer{{}, {"c", {}, "Hi\n", {}}, 0}; },
       R"(,"glyphBounds":{"x":0,"y":0,"width":0,"height":0},)"
       R"("attributedString":{"\u003cclass\u003e":"c","string":"Hi\n"},"textBehaviour":0,)"
       R"("layers":null})"},
      {"shared styles list",
       [](Layer& l) {
         l.extensionExtraLayer.emplace();
         // The extension part is given the shared pointer once the list is filled. Each entry's
         // value is written under the key "style", and its fills, present but empty, come out as
         // [] where an untouched style has null.
         auto styles = std::make_shared<std::vector<SharedStyle>>();
         styles->push_back({"s1", "layer", "Red", "", Style{}});
         styles->back().value.cls = "MSStyle";
         styles->back().value.fills.emplace();
         l.extensionExtraLayer->sharedStyles = styles;
       },
       R"(,"bitmapBounds":{},"imageResults":{},"fonts":{},)"
       R"("sharedStyles":[{"id":"s1","type":"layer","name":"Red","libraryName":"",)"
       R"("style":{"\u003cclass\u003e":"MSStyle","startDecorationType":0,"endDecorationType":0,)"
       R"("startMarkerType":0,"endMarkerType":0,"miterLimit":0,"fills":[],"borders":null,)"
       R"("innerShadows":null,"shadows":null,)"
       R"("contextSettings":{"\u003cclass\u003e":"","opacity":0,"blendMode":0}}}],)"
       R"("layers":null})"},
      {"shared styles encoded once",
       [](Layer& l) {
         // The second way to supply shared styles: the list is encoded beforehand and its text
         // goes into sharedStylesJSON, with sharedStyles left unset. It lands under the same key
         // and must read as if the list had been written in place. The ampersand is escaped during
         // that first encoding and must not be escaped again on insertion.
         std::vector<SharedStyle> styles{{"s1", "text", "A & B", "Lib", Style{}}};
         auto encoded = EncodeSharedStyles(styles);
         ASSERT_TRUE(encoded.ok());
         l.extensionExtraLayer.emplace();
         l.extensionExtraLayer->sharedStylesJSON = ShareJSON(std::move(*encoded));
       },
       R"(,"bitmapBounds":{},"imageResults":{},"fonts":{},)"
       R"("sharedStyles":[{"id":"s1","type":"text","name":"A \u0026 B","libraryName":"Lib",)"
       R"("style":{"\u003cclass\u003e":"","startDecorationType":0,"endDecorationType":0,)"
       R"("startMarkerType":0,"endMarkerType":0,"miterLimit":0,"fills":null,"borders":null,)"
       R"("innerShadows":null,"shadows":null,)"
       R"("contextSettings":{"\u003cclass\u003e":"","opacity":0,"blendMode":0}}}],)"
       R"("layers":null})"},
      {"children",
       [](Layer& l) {
         l.layers.emplace();
         l.layers->push_back(minimalLayer());
       },
       nullptr},
  };
  // The search finds the first match, which is the layer's own key, because the base keys come
  // before any child.
  const std::string head = "\"shouldBreakMaskChain\":0";
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Layer l = minimalLayer();
    tc.setup(l);
    std::string got = layerJSON(l);
    if (tc.wantTail == nullptr) {
      // A child is the whole minimal layer again.
      std::string want = kMinimalLayer;
      // Replaces the closing "layers":null with a list that holds the whole minimal text once
      // more, so the expected string is derived from kMinimalLayer and changes along with it.
      want.replace(want.size() - std::string(",\"layers\":null}").size(), std::string::npos,
                   ",\"layers\":[" + std::string(kMinimalLayer) + "]}");
      EXPECT_EQ(got, want);
      continue;
    }
    size_t at = got.find(head);
    // Without this check a missing key would leave npos in at, and adding the length of head would
    // wrap around to a small number, so substr would cut at a meaningless place.
    ASSERT_NE(at, std::string::npos) << got;
    EXPECT_EQ(got.substr(at + head.size()), tc.wantTail);
  }
}

TEST(WriteStyle, EveryRecord) {
  // The gradient is held through a shared pointer. The first fill points to it, while the second
  // fill and the border pass a null pointer, for which no "gradient" key is written.
  auto gradient = std::make_shared<Gradient>();
  gradient->cls = "MSGradient";
  gradient->from = {0.5, 0};
  gradient->to = {0.5, 1};
  gradient->stops = Vector<GradientStop>{{"MSGradientStop", {"MSColor", 0, "w"}, 0}};
  const ContextSettings cs{"MSGraphicsContextSettings", 1, 0};

  Style s;
  s.cls = "MSStyle";
  s.miterLimit = 10;
  // The two fills differ in their optional parts. The first has an image and a gradient; the
  // second has neither, so in its text "noiseIndex" follows "fillType" directly and
  // "contextSettings" follows "patternTileScale".
  Fill fill{"MSStyleFill", 1, {"MSColor", 0, "c"}, 1, Image{"MSImageData", "r", "{0,0}", "<>", {}},
            0, 0, 0, 1, gradient, cs};
  Fill plain{"MSStyleFill", 0, {"MSColor", 0, "c"}, 0, std::nullopt, 0, 0, 0, 1, nullptr, cs};
  s.fills = Vector<Fill>{fill, plain};
  s.borders = Vector<Border>{{"MSStyleBorder", 1, {"MSColor", 0, "b"}, nullptr, 0, 2, 1, cs}};
  // The unset dash pattern is written as null, unlike an unset image or gradient, whose key is
  // left out.
  s.borderOptions = BorderOptions{"MSStyleBorderOptions", 1, 0, 0, std::nullopt};
  // Present but empty, so it is written as [], where a style that never sets it has null.
  s.innerShadows = Vector<InnerShadow>{};
  s.shadows = Vector<Shadow>{{"MSStyleShadow", 1, {"MSColor", 0, "s"}, 0, 4, 1, 2, cs}};
  s.blur = Blur{"MSStyleBlur", 0, 10, 0, 0, {0.5, 0.5}};
  s.reflection = Reflection{"MSStyleReflection", 0, 0.5, 10};
  s.colorControls = ColorControls{"MSStyleColorControls", 0, 0, 1, 1, 0};
  s.textStyle = TextStyle{"textStyle", {}, 2};
  // With nothing in its last member the font record has no "featureSettings" key; the text record
  // test below shows the filled form.
  s.textStyle->attributes.msAttributedStringFontAttribute = {"fontDescriptor", {"Inter", 12, {}}};
  // The four numbers are alpha, blue, green and red, in that order, so the 1 is the alpha.
  s.textStyle->attributes.msAttributedStringColorAttribute = {"color", 1, 0, 0, 0};
  s.textStyle->attributes.paragraphStyle.cls = "paragraphStyle";
  s.contextSettings = cs;
  // Written after contextSettings, as the last key of the style. A style that does not set it has
  // no such key.
  s.windingRule = 1;

  EXPECT_EQ(
      writeWith([&](json::Writer& w) { WriteStyle(w, s); }),
      R"({"\u003cclass\u003e":"MSStyle","startDecorationType":0,"endDecorationType":0,)"
      R"("startMarkerType":0,"endMarkerType":0,"miterLimit":10,)"
      R"("fills":[{"\u003cclass\u003e":"MSStyleFill","isEnabled":1,)"
      R"("color":{"\u003cclass\u003e":"MSColor","valueRepresentation":0,"value":"c"},"fillType":1,)"
      R"("image":{"\u003cclass\u003e":"MSImageData","ref":"r","size":"{0,0}","sha1":"\u003c\u003e"},)"
      R"("noiseIndex":0,"noiseIntensity":0,"patternFillType":0,"patternTileScale":1,)"
      R"("gradient":{"\u003cclass\u003e":"MSGradient","elipseLength":0,"from":{"x":0.5,"y":0},)"
      R"("gradientType":0,"shouldSmoothenOpacity":0,"stops":[{"\u003cclass\u003e":"MSGradientStop",)"
      R"("color":{"\u003cclass\u003e":"MSColor","valueRepresentation":0,"value":"w"},"position":0}],)"
      R"("to":{"x":0.5,"y":1}},)"
      R"("contextSettings":{"\u003cclass\u003e":"MSGraphicsContextSettings","opacity":1,"blendMode":0}},)"
      R"({"\u003cclass\u003e":"MSStyleFill","isEnabled":0,)"
      R"("color":{"\u003cclass\u003e":"MSColor","valueRepresentation":0,"value":"c"},"fillType":0,)"
      R"("noiseIndex":0,"noiseIntensity":0,"patternFillType":0,"patternTileScale":1,)"
      R"("contextSettings":{"\u003cclass\u003e":"MSGraphicsContextSettings","opacity":1,"blendMode":0}}],)"
      R"("borders":[{"\u003cclass\u003e":"MSStyleBorder","isEnabled":1,)"
      R"("color":{"\u003cclass\u003e":"MSColor","valueRepresentation":0,"value":"b"},)"
      R"("fillType":0,"thickness":2,"position":1,)"
      R"("contextSettings":{"\u003cclass\u003e":"MSGraphicsContextSettings","opacity":1,"blendMode":0}}],)"
      R"("borderOptions":{"\u003cclass\u003e":"MSStyleBorderOptions","isEnabled":1,"lineJoinStyle":0,)"
      R"("lineCapStyle":0,"dashPattern":null},)"
      R"("innerShadows":[],)"
      R"("shadows":[{"\u003cclass\u003e":"MSStyleShadow","isEnabled":1,)"
      R"("color":{"\u003cclass\u003e":"MSColor","valueRepresentation":0,"value":"s"},)"
      R"("spread":0,"blurRadius":4,"offsetX":1,"offsetY":2,)"
      R"("contextSettings":{"\u003cclass\u003e":"MSGraphicsContextSettings","opacity":1,"blendMode":0}}],)"
      R"("blur":{"\u003cclass\u003e":"MSStyleBlur","isEnabled":0,"radius":10,"motionAngle":0,"type":0,)"
      R"("center":{"x":0.5,"y":0.5}},)"
      R"("reflection":{"\u003cclass\u003e":"MSStyleReflection","isEnabled":0,"strength":0.5,"distance":10},)"
      R"("colorControls":{"\u003cclass\u003e":"MSStyleColorControls","isEnabled":0,"brightness":0,)"
      R"("contrast":1,"saturation":1,"hue":0},)"
      R"("textStyle":{"\u003cclass\u003e":"textStyle","attributes":{)"
      R"("MSAttributedStringFontAttribute":{"\u003cclass\u003e":"fontDescriptor",)"
      R"("attributes":{"name":"Inter","size":12}},)"
      R"("MSAttributedStringColorAttribute":{"\u003cclass\u003e":"color","alpha":1,"blue":0,)"
      R"("green":0,"red":0},)"
      R"("kerning":0,"applyKerning":false,"MSAttributedStringTextTransformAttribute":0,)"
      R"("paragraphStyle":{"\u003cclass\u003e":"paragraphStyle","alignment":0,)"
      R"("allowsDefaultTighteningForTruncation":0,"maximumLineHeight":0,"minimumLineHeight":0,)"
      R"("paragraphSpacing":0},)"
      R"("underlineStyle":0,"strikethroughStyle":0,"ligature":0},"verticalAlignment":2},)"
      R"("contextSettings":{"\u003cclass\u003e":"MSGraphicsContextSettings","opacity":1,"blendMode":0},)"
      R"("windingRule":1})");
}

// Both attributed-string forms, with the lists that are left out when
// absent or empty and the records that have no class key.
TEST(WriteLayer, TextRecords) {
  // This one object carries both forms at once: value, with its own text and attribute list, and
  // the plain string with a second attribute list. In the output value comes first.
  AttributedString as;
  as.cls = "attributedString";
  AttributedStringValue v;
  v.cls = "NSAttributedString";
  v.text = "Hi";
  AttributedStringValueAttribute a;
  a.nsColor = {"NSColor", 0, "rgba"};
  a.nsKern = 0.5;
  a.nsFont = {"Inter-Bold", {12, "Inter-Bold"}, "Inter"};
  a.nsParagraphStyle = NSParagraphStyle{"NSParagraphStyle", {}};
  a.length = 2;
  a.text = "Hi";
  // The copies are taken once a is complete, so the three differ in their paragraph style alone: a
  // has one without tab stops, b has one with a tab stop at 28, and c has none. Changing b's copy
  // must leave a as it was, and a is indeed expected to give "tabStops":null.
  AttributedStringValueAttribute b = a;
  b.nsParagraphStyle->style.tabStops = std::make_shared<std::vector<double>>(std::vector<double>{28});
  AttributedStringValueAttribute c = a;
  c.nsParagraphStyle.reset();
  v.attributes = Vector<AttributedStringValueAttribute>{a, b, c};
  as.value = v;
  as.string = "Hi";
  StringAttribute sa;
  sa.cls = "stringAttribute";
  sa.length = 2;
  // The innermost braces hold one feature setting, selector 1 and then type 2; the braces around
  // it are the list.
  sa.attributes.msAttributedStringFontAttribute = {"fontDescriptor", {"Inter", 12, {{{1, 2}}}}};
  sa.attributes.msAttributedStringColorAttribute = {"color", 1, 0.5, 0, 0};
  sa.attributes.applyKerning = true;
  ParagraphStyle& p = sa.attributes.paragraphStyle;
  p.cls = "paragraphStyle";
  // The third member is raw JSON text: when empty its key is left out, and "{ }" is written
  // without the blank.
  p.tabStops = Vector<TabStop>{{0, 28, ""}, {1, 56, "{ }"}};
  p.textLists = Vector<TextListItem>{};  // empty: left out
  as.attributes = Vector<StringAttribute>{sa};

  Layer l = minimalLayer();
  l.textLayer = TextLayer{{1, 2, 3, 4}, as, 0};
  std::string got = layerJSON(l);
  // The marker includes the comma here, so what is left of the text starts right at "glyphBounds".
  const std::string head = "\"shouldBreakMaskChain\":0,";
  ASSERT_NE(got.find(head), std::string::npos);
  got = got.substr(got.find(head) + head.size());

  // The start shared by the three attributes. It has no opening brace and ends in a comma, so that
  // the paragraph style, where there is one, and then nsTail, which closes the brace, can be
  // joined on.
  const std::string nsAttribute =
      R"("NSColor":{"\u003cclass\u003e":"NSColor","valueRepresentation":0,"color":"rgba"},)"
      R"("NSKern":0.5,"NSFont":{"name":"Inter-Bold","attributes":{"NSFontSizeAttribute":12,)"
      R"("NSFontNameAttribute":"Inter-Bold"},"family":"Inter"},)";
  const std::string nsTail =
      R"("length":2,"location":0,"text":"Hi","NSStrikethrough":0,"NSUnderline":0,)"
      R"("NSBaselineOffset":0,"NSSuperScript":0,"MSAttributedStringTextTransformAttribute":0})";
  // Takes the tab stops as ready JSON, "null" for a and "[28]" for b; c leaves this piece out. It
  // ends in a comma because nsTail follows.
  auto paragraph = [](const std::string& tabStops) {
    return R"("NSParagraphStyle":{"\u003cclass\u003e":"NSParagraphStyle","style":{"headerLevel":0,)"
           R"("paragraphSpacing":0,"tabStops":)" +
           tabStops +
           R"(,"headIndent":0,"lineBreakMode":0,"hyphenationFactor":0,"alignment":0,)"
           R"("paragraphSpacingBefore":0,"tailIndent":0,"firstLineHeadIndent":0,)"
           R"("minimumLineHeight":0,"lineSpacing":0,"maximumLineHeight":0,"lineHeightMultiple":0,)"
           R"("baseWritingDirection":0,"defaultTabInterval":0}},)";
  };
  EXPECT_EQ(got,
            R"("glyphBounds":{"x":1,"y":2,"width":3,"height":4},)"
            R"("attributedString":{"\u003cclass\u003e":"attributedString",)"
            R"("value":{"\u003cclass\u003e":"NSAttributedString","text":"Hi","attributes":[)"
            "{" + nsAttribute + paragraph("null") + nsTail +
            ",{" + nsAttribute + paragraph("[28]") + nsTail +
            ",{" + nsAttribute + nsTail +
            R"(]},"string":"Hi","attributes":[{"\u003cclass\u003e":"stringAttribute",)"
            R"("location":0,"length":2,"attributes":{)"
            R"("MSAttributedStringFontAttribute":{"\u003cclass\u003e":"fontDescriptor",)"
            R"("attributes":{"name":"Inter","size":12,"featureSettings":[)"
            R"({"CTFeatureSelectorIdentifier":1,"CTFeatureTypeIdentifier":2}]}},)"
            R"("MSAttributedStringColorAttribute":{"\u003cclass\u003e":"color","alpha":1,)"
            R"("blue":0.5,"green":0,"red":0},)"
            R"("kerning":0,"applyKerning":true,"MSAttributedStringTextTransformAttribute":0,)"
            R"("paragraphStyle":{"\u003cclass\u003e":"paragraphStyle","alignment":0,)"
            R"("allowsDefaultTighteningForTruncation":0,"maximumLineHeight":0,)"
            R"("minimumLineHeight":0,"paragraphSpacing":0,)"
            R"("tabStops":[{"alignment":0,"location":28},{"alignment":1,"location":56,"options":{}}]},)"
            R"("underlineStyle":0,"strikethroughStyle":0,"ligature":0}}]},)"
            R"("textBehaviour":0,"layers":null})");
}

TEST(WriteOverrideItem, EmptyValueIsNull) {
  EXPECT_EQ(writeWith([](json::Writer& w) {
              // Writing the records into an array leaves the commas between them to the writer. An
              // item without a value gets null, which keeps the record valid JSON, and a given raw
              // value loses its blanks. The reference record has no class key.
              w.array([&] {
                WriteOverrideItem(w, {"overrideValue", "a_b<", ""});
                WriteOverrideItem(w, {"overrideValue", "x_image", R"({ "ref" : "P/i.png" })"});
                WriteOverrideValueRef(w, {"P/i&.png"});
              });
            }),
            R"([{"\u003cclass\u003e":"overrideValue","overrideName":"a_b\u003c","value":null},)"
            R"({"\u003cclass\u003e":"overrideValue","overrideName":"x_image",)"
            R"("value":{"ref":"P/i.png"}},{"ref":"P/i\u0026.png"}])");
}

TEST(EncodeLayerFile, OneValueAndLineFeed) {
  auto got = EncodeLayerFile(minimalLayer());
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, std::string(kMinimalLayer) + "\n");
}

TEST(EncodeLayerFile, FailsAsAWhole) {
  struct Case {
    const char* name;
    std::function<void(Layer&)> setup;
    const support::Error& wantErr;
  };
  // NaN and infinity have no JSON form, and raw text that does not parse would spoil the file
  // around it. Either one fails the whole call, even from inside a child layer, so no partial text
  // comes back.
  const Case cases[] = {
      {"NaN frame", [](Layer& l) { l.base.frame.x = std::nan(""); }, json::ErrUnsupportedValue},
      {"infinite rotation in a child",
       [](Layer& l) {
         Layer child = minimalLayer();
         child.base.rotation = std::numeric_limits<double>::infinity();
         l.layers = Vector<Layer>{child};
       },
       json::ErrUnsupportedValue},
      {"invalid raw user info", [](Layer& l) { l.base.userInfo = "{\"a\":"; },
       json::ErrInvalidRawJSON},
      {"invalid raw overrides",
       [](Layer& l) { l.symbolInstanceLayer = SymbolInstanceLayer{0, 0, 0, 0, 0, 0, "{x}", ""}; },
       json::ErrInvalidRawJSON},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Layer l = minimalLayer();
    tc.setup(l);
    auto got = EncodeLayerFile(l);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(support::Is(got.error(), tc.wantErr)) << got.error().message();
  }
}

// A streamed file is the whole file cut between layers: every part but the
// last holds at least the threshold, and the parts join to the same bytes.
// A part the sink refuses ends the encoding with the sink's error.
TEST(EncodeLayerFile, StreamedInPartsBetweenLayers) {
  // One top layer, three groups and 40 children in each make 124 layers. A minimal layer takes
  // about 870 bytes, so the threshold of 4096 is reached after roughly five of them (5 * 870 =
  // 4350), which gives far more than three pieces.
  Layer top = minimalLayer();
  Layer group = minimalLayer();
  group.layers = Vector<Layer>(40, minimalLayer());
  top.layers = Vector<Layer>(3, group);
  auto whole = EncodeLayerFile(top);
  ASSERT_TRUE(whole.ok()) << whole.error().message();

  constexpr size_t kAtLeast = 4096;
  std::vector<std::string> pieces;  // one per call, its parts joined
  // One call may bring several views that together form one piece, so the threshold is checked
  // against their sum. The text is copied because the views point to memory this test does not
  // own. A default Error means success.
  json::Writer::Sink keep = [&](std::span<const std::string_view> parts) {
    std::string piece;
    for (std::string_view part : parts) piece += part;
    pieces.push_back(std::move(piece));
    return support::Error();
  };
  json::Buffer buffer;
  ASSERT_FALSE(EncodeLayerFile(top, buffer, keep, kAtLeast));
  ASSERT_GT(pieces.size(), 3u);
  std::string joined;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i + 1 < pieces.size()) {
      EXPECT_GE(pieces[i].size(), kAtLeast) << i;
    }
    joined += pieces[i];
  }
  EXPECT_EQ(joined, *whole);
  // An empty buffer shows that the rest, line feed included, went to the sink and nothing is left
  // for the caller to write.
  EXPECT_TRUE(buffer.empty());

  const support::Error full = support::New("disk full");
  size_t calls = 0;
  // Refuses the second call. The count then stays at 2 because nothing more is handed over, and
  // the sink's own error comes back unchanged. The first piece has already gone out by then, so a
  // caller must expect an incomplete file after an error.
  json::Writer::Sink refuseSecond = [&](std::span<const std::string_view>) {
    return ++calls == 2 ? full : support::Error();
  };
  support::Error err = EncodeLayerFile(top, buffer, refuseSecond, kAtLeast);
  EXPECT_EQ(err, full);
  EXPECT_EQ(calls, 2u);
}

// Shared styles encoded once are handed to the sink as they stand, in
// their place in the text, not copied into every file's buffer; small ones
// are copied.
TEST(EncodeLayerFile, StreamedSharedStylesHandedOverUncopied) {
  // One encoded style takes about 320 bytes and 400 of them about 128,000, so the two counts fall
  // on either side of the 16 KiB that the checks below use to tell a copied text from one handed
  // over.
  for (size_t count : {size_t{1}, size_t{400}}) {
    SCOPED_TRACE(count);
    std::vector<SharedStyle> styles(count, SharedStyle{"s1", "layer", "Red", "", Style{}});
    auto encoded = EncodeSharedStyles(styles);
    ASSERT_TRUE(encoded.ok());
    auto shared = ShareJSON(std::move(*encoded));
    const bool large = shared->size() >= 16 * 1024;
    // Guards the test itself: if the records changed size so that both counts fell on the same
    // side, this line would fail.
    EXPECT_EQ(large, count > 1);

    Layer top = minimalLayer();
    top.layers = Vector<Layer>(60, minimalLayer());
    top.extensionExtraLayer.emplace();
    top.extensionExtraLayer->sharedStylesJSON = shared;
    auto whole = EncodeLayerFile(top);
    ASSERT_TRUE(whole.ok()) << whole.error().message();

    // The first threshold cuts the file many times; the second, 1 MiB, is larger than the whole
    // file. Handing over must therefore depend on the size of the styles, not on whether a cut is
    // due.
    for (size_t atLeast : {size_t{1024}, size_t{1} << 20}) {
      SCOPED_TRACE(atLeast);
      std::string joined;
      bool handedOver = false;
      json::Writer::Sink keep = [&](std::span<const std::string_view> parts) {
        for (std::string_view part : parts) {
          // Compares address and length, since a copy would hold the same bytes at another
          // address.
          if (part.data() == shared->data() && part.size() == shared->size()) handedOver = true;
          joined += part;
        }
        return support::Error();
      };
      json::Buffer buffer;
      ASSERT_FALSE(EncodeLayerFile(top, buffer, keep, atLeast));
      EXPECT_EQ(joined, *whole);
      EXPECT_EQ(handedOver, large);
    }
  }
}

// Pages and artboards go in out of order, P2 before P1 and b before B, so the sorted output cannot
// come from the order of insertion. The fonts stay unset for the test cases to fill in. The
// artboard without a symbol id has its key written as null, not left out.
Metadata sampleMetadata() {
  Metadata m;
  m.info = {"Sketch & Co", "abc", 123456789, "70.1", "NONAPPSTORE", 136};
  m.autosaved = 0;
  m.saveHistory = std::vector<std::string>{};
  m.pagesAndArtboards.emplace();
  // This reference is last used before P1 goes into the map, so it does not have to survive that
  // insertion.
  Page& p2 = (*m.pagesAndArtboards)["P2"];
  p2.name = "Second";
  p2.artboards.emplace();
  (*p2.artboards)["b"] = {"lower", std::nullopt};
  (*p2.artboards)["B"] = {"upper", "S1"};
  (*m.pagesAndArtboards)["P1"] = {"First", TextMap<Artboard>{}};
  m.libraries = std::vector<Library>{{"Lib", "L1", std::vector<LibrarySymbolMaster>{{"m", "o", "s", true}}}};
  m.morvaneMeta = {"1.0.0", "deadbee"};
  return m;
}

TEST(EncodeMetadataFile, EveryKeyInOrder) {
  struct Case {
    const char* name;
    std::function<void(Metadata&)> setup;
    const char* wantFonts;
  };
  // Absent, empty and filled must stay distinct in the file: null, [] and the list. The rest of
  // the text is the same for the three cases, so wantFonts is the one piece that varies.
  const Case cases[] = {
      {"fonts absent", [](Metadata&) {}, "null"},
      {"fonts empty", [](Metadata& m) { m.fonts.emplace(); }, "[]"},
      {"fonts listed", [](Metadata& m) { m.fonts = std::vector<std::string>{"Inter", "<b>"}; },
       R"(["Inter","\u003cb\u003e"])"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Metadata m = sampleMetadata();
    tc.setup(m);
    auto got = EncodeMetadataFile(m);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, std::string(R"({"app":"Sketch \u0026 Co","commit":"abc","build":123456789,)"
                                R"("appVersion":"70.1","variant":"NONAPPSTORE","version":136,)"
                                R"("autosaved":0,"saveHistory":[],)"
                                R"("pagesAndArtboards":{"P1":{"name":"First","artboards":{}},)"
                                R"("P2":{"name":"Second","artboards":{)"
                                R"("B":{"name":"upper","symbolID":"S1"},)"
                                R"("b":{"name":"lower","symbolID":null}}}},)"
                                R"("fonts":)") +
                        tc.wantFonts +
                        R"(,"libraries":[{"name":"Lib","libraryID":"L1","symbols":[)"
                        R"({"name":"m","objectID":"o","symbolID":"s","isOriginalMaster":true}]}],)"
                        R"("morvaneMeta":{"parserVersion":"1.0.0","gitHash":"deadbee"}})"
                        "\n");
  }
}

TEST(EncodeMetadataFile, AbsentListsAndMapsAreNull) {
  // Nothing is left out of the metadata: unset fields keep their keys, with null for lists and
  // maps, an empty string for texts and 0 for numbers.
  auto got = EncodeMetadataFile(Metadata{});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got,
            R"({"app":"","commit":"","build":0,"appVersion":"","variant":"","version":0,)"
            R"("autosaved":0,"saveHistory":null,"pagesAndArtboards":null,"fonts":null,)"
            R"("libraries":null,"morvaneMeta":{"parserVersion":"","gitHash":""}})"
            "\n");
}

// Streamed, the metadata file is the whole file cut after each page.
TEST(EncodeMetadataFile, StreamedInPartsBetweenPages) {
  Metadata m = sampleMetadata();
  auto whole = EncodeMetadataFile(m);
  ASSERT_TRUE(whole.ok());
  std::vector<std::string> parts;
  // The views of one call are joined into one entry, so the number of entries equals the number of
  // calls.
  json::Writer::Sink keep = [&](std::span<const std::string_view> given) {
    std::string part;
    for (std::string_view p : given) part.append(p);
    parts.push_back(part);
    return support::Error();
  };
  json::Buffer buffer;
  // A threshold of one byte is met at each point where a cut is allowed, so the parts show where
  // those points are: after P1, after P2, and at the end. The fonts, libraries and closing keys
  // come as one last part.
  ASSERT_FALSE(EncodeMetadataFile(m, buffer, keep, 1));
  std::string joined;
  for (const std::string& p : parts) joined += p;
  EXPECT_EQ(joined, *whole);
  ASSERT_EQ(parts.size(), 3u);  // after each of the two pages, and the rest
  EXPECT_TRUE(parts[0].ends_with(R"("P1":{"name":"First","artboards":{}})")) << parts[0];
}

}  // namespace
}  // namespace sketch
