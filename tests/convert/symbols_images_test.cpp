// Image URLs and the rewriting of symbol overrides by DecorateImagePaths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/internal.h"

namespace convert {
namespace {

// Covers the rewriting of image references into prefixed paths, first for single references and
// then for whole layer trees. DecorateImagePaths changes a layer in place: it handles fills,
// bitmaps and the two override texts of an instance, and goes on into the children. The legacy
// overrides are a dictionary and come first; if they cannot be read, the work on that layer stops
// there. The override values are a list, whose entries are converted according to the suffix of
// their names.
TEST(NormalizeImageRef, Table) {
  struct Case {
    const char* prefix;
    const char* ref;
    const char* want;
  };
  const Case cases[] = {
      {"P", "images/9c1f.png", "P/images/9c1f.png"},
      {"P", "images/9c1f", "P/images/9c1f.png"},
      {"P", "images/9c1f.pdf", "P/images/9c1f.pdf"},
      {"P", "a/b/c.d.e", "P/a/b/c.d"},  // only the second piece is the suffix
      {"", "images/9c1f.png", "/images/9c1f.png"},
      {"https://cdn/x/", "images/9c1f.png", "https://cdn/x//images/9c1f.png"},
      {"P", "9c1f.png", "P//9c1f.png"},      // no folder
      {"P", "//a//b.png", "P/a/b.png"},      // every outer slash trimmed
      {"P", "a/b/", "P/a/b/.png"},           // empty file name
      {"P", "images/a.", "P/images/a.png"},  // empty suffix
      {"P", "images/.png", "P/images/.png"},  // empty stem
      {"P", "", "P//.png"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::string(tc.prefix) + " + " + tc.ref);
    EXPECT_EQ(NormalizeImageRef(tc.prefix, tc.ref), tc.want);
  }
}

// An empty string stands for an absent text, so a test can fill one of the two texts and leave the
// other out.
sketch::Layer instanceWith(std::string overrides, std::string overrideValues) {
  sketch::Layer l;
  l.base.cls = "MSSymbolInstance";
  l.symbolInstanceLayer.emplace();
  l.symbolInstanceLayer->overrides = std::move(overrides);
  l.symbolInstanceLayer->overrideValues = std::move(overrideValues);
  l.layers.emplace();
  return l;
}

std::string item(const std::string& name, const std::string& value) {
  return R"({"\u003cclass\u003e":"overrideValue","overrideName":")" + name + R"(","value":)" +
         value + "}";
}

TEST(DecorateImagePaths, OverrideValues) {
  // The kind of value is what follows the last underscore, so "a_b_textStyle" is a textStyle. An
  // entry is dropped if its value does not fit its kind or its name has no underscore, but an
  // unknown kind keeps the entry with a null value. When no entry is left, the result is an empty
  // text and not "[]".
  struct Case {
    const char* name;
    std::string input;
    std::string want;  // empty: written null
  };
  const std::string imageRef =
      R"({"_class":"MSJSONFileReference","_ref_class":"MSImageData","_ref":"images/f.png"})";
  const Case cases[] = {
      {"string value",
       R"([{"_class":"overrideValue","overrideName":"7A3B_stringValue","value":"Hello"}])",
       "[" + item("7A3B_stringValue", R"("Hello")") + "]"},
      {"string kinds re-escaped",
       R"([{"_class":"overrideValue","overrideName":"a_b_textStyle","value":"<\u0041>"},)"
       R"({"_class":"overrideValue","overrideName":"x_symbolID","value":"S1"},)"
       R"({"_class":"overrideValue","overrideName":"x_layerStyle","value":"L"}])",
       "[" + item("a_b_textStyle", R"("\u003cA\u003e")") + "," + item("x_symbolID", R"("S1")") +
           "," + item("x_layerStyle", R"("L")") + "]"},
      {"image reference",
       R"([{"_class":"overrideValue","overrideName":"x_image","value":)" + imageRef + "}]",
       "[" + item("x_image", R"({"ref":"P/images/f.png"})") + "]"},
      {"fill colour",
       R"([{"_class":"overrideValue","overrideName":"x_fillColor",)"
       R"("value":{"_class":"color","alpha":1,"blue":0,"green":0.5,"red":1}}])",
       "[" +
           item("x_fillColor",
                R"x({"\u003cclass\u003e":"MSColor","valueRepresentation":0,"value":"rgba (255, 128, 0, 1.000000)"})x") +
           "]"},
      {"unreadable values dropped, siblings kept in order",
       R"([{"_class":"overrideValue","overrideName":"a_stringValue","value":"A"},)"
       R"({"_class":"overrideValue","overrideName":"x_fillColor","value":"red"},)"
       R"({"_class":"overrideValue","overrideName":"x_image","value":"images/f.png"},)"
       R"({"_class":"overrideValue","overrideName":"x_stringValue","value":{"a":1}},)"
       R"({"_class":"overrideValue","overrideName":"b_symbolID","value":"B"}])",
       "[" + item("a_stringValue", R"("A")") + "," + item("b_symbolID", R"("B")") + "]"},
      {"unknown suffix keeps the item with a null value",
       R"([{"_class":"overrideValue","overrideName":"x_opacity","value":0.5},)"
       R"({"_class":"overrideValue","overrideName":"y_","value":1}])",
       "[" + item("x_opacity", "null") + "," + item("y_", "null") + "]"},
      {"name without underscore dropped",
       R"([{"_class":"overrideValue","overrideName":"plain","value":"A"}])", ""},
      {"empty list", "[]", ""},
      {"null list", "null", ""},
      {"any accepted class, written as overrideValue",
       R"([{"_class":"color","overrideName":"x<_stringValue","value":"A"}])",
       "[" + item(R"(x\u003c_stringValue)", R"("A")") + "]"},
      {"unreadable list stays", R"([{"overrideName":"x_stringValue",)",
       R"([{"overrideName":"x_stringValue",)"},
      {"unknown class fails the list", R"([{"_class":"nope","overrideName":"x_stringValue"}])",
       R"([{"_class":"nope","overrideName":"x_stringValue"}])"},
      {"absent stays absent", "", ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The legacy overrides are left absent, so they cannot stop the work before the list is
    // reached.
    sketch::Layer l = instanceWith("", tc.input);
    DecorateImagePaths("P", l);
    EXPECT_EQ(std::string_view(l.symbolInstanceLayer->overrideValues), tc.want);
  }
}

TEST(DecorateImagePaths, LegacyOverrides) {
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  };
  // The legacy form holds a full image record with an empty size and an escaped "<>" as hash,
  // whereas an image in the override values is written as just {"ref": ...}.
  const std::string image =
      R"({"\u003cclass\u003e":"MSImageData","ref":"P/images/a.png","size":"","sha1":"\u003c\u003e"})";
  // Dictionaries are written with sorted keys at each level, so "0" comes before "L3" and
  // "symbolID". A reference is recognised by its class and a text in _ref: with the number 7
  // there, the object is kept as it stands. "images/a" has no suffix and gains ".png", as in the
  // table for NormalizeImageRef.
  const Case cases[] = {
      {"symbol, text and image",
       R"({"symbolID":"S","L2":{"_class":"MSJSONFileReference","_ref_class":"MSImageData",)"
       R"("_ref":"images/a"},"L1":"a&b"})",
       R"({"L1":"a\u0026b","L2":)" + image + R"(,"symbolID":"S"})"},
      {"nested dictionary",
       R"({"L1":{"symbolID":"S2","L3":{"_class":"MSJSONFileReference","_ref_class":"x",)"
       R"("_ref":"images/a.png"},"0":"t"}})",
       R"({"L1":{"0":"t","L3":)" + image + R"(,"symbolID":"S2"}})"},
      {"escapes written back",
       R"({"t":"q\"b\\n\nc\u0007<"})", R"({"t":"q\"b\\n\nc\u0007\u003c"})"},
      {"values outside the form kept",
       R"({"z":null,"n":1.5,"l":[1,"<"],"b":true,"symbolID":3,)"
       R"("r":{"_class":"MSJSONFileReference","_ref":7}})",
       R"({"b":true,"l":[1,"\u003c"],"n":1.5,"r":{"_class":"MSJSONFileReference","_ref":7},)"
       R"("symbolID":3,"z":null})"},
      {"null becomes an empty dictionary", "null", "{}"},
      {"absent stays absent", "", ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    sketch::Layer l = instanceWith(tc.input, "");
    DecorateImagePaths("P", l);
    // Comparing the exact text also pins the key order and the escapes, which a comparison of
    // parsed values would miss.
    EXPECT_EQ(std::string_view(l.symbolInstanceLayer->overrides), tc.want);
  }
}

// The size is given as text and as numbers, so a test can check that rewriting the reference
// leaves both alone.
sketch::Layer bitmap(std::string ref) {
  sketch::Layer l;
  l.base.cls = "MSBitmapLayer";
  l.bitmapLayer.emplace();
  l.bitmapLayer->image = {"MSImageData", sketch::String(ref), "{3,4}", "<>", {3, 4}};
  l.layers.emplace();
  return l;
}

// Unreadable legacy overrides leave the instance's override values and its
// children as they were.
TEST(DecorateImagePaths, UnreadableOverridesStopTheLayer) {
  // This list would normally be rewritten, with a null value added for the unknown suffix. Finding
  // it unchanged therefore shows that the step was skipped.
  const std::string values = R"([{"_class":"overrideValue","overrideName":"x_opacity"}])";
  // An array, a string and cut-off text: the first two are valid JSON but not a dictionary, and
  // are treated like the unreadable one.
  for (const char* overrides : {"[1]", "\"text\"", "{"}) {
    SCOPED_TRACE(overrides);
    sketch::Layer l = instanceWith(overrides, values);
    // A child whose reference would otherwise gain the prefix, which shows that the walk does not
    // go on below the failed layer.
    l.layers->push_back(bitmap("images/a.png"));
    DecorateImagePaths("P", l);
    EXPECT_EQ(std::string_view(l.symbolInstanceLayer->overrides), overrides);
    EXPECT_EQ(std::string_view(l.symbolInstanceLayer->overrideValues), values);
    EXPECT_EQ(l.layers->at(0).bitmapLayer->image.ref, "images/a.png");
  }
}

TEST(DecorateImagePaths, FillsBitmapsAndChildren) {
  sketch::Layer top;
  top.base.cls = "MSArtboardGroup";
  sketch::Fill withImage;
  withImage.image = sketch::Image{"MSImageData", "images/a.png", "{0,0}", "<>", {}};
  sketch::Fill plain;
  // The plain fill has no image and must be passed over without one being created for it.
  top.base.style.fills = sketch::Vector<sketch::Fill>{withImage, plain};
  // Children of every class are visited: a bitmap inside a shape group, and
  // the override values of an instance three levels down.
  sketch::Layer shapeGroup;
  shapeGroup.base.cls = "MSShapeGroup";
  // This reference has no suffix, so the result has to show both the prefix and the added ".png".
  shapeGroup.layers = sketch::Vector<sketch::Layer>{bitmap("images/b")};
  sketch::Layer group;
  group.base.cls = "MSLayerGroup";
  // The legacy text "null" counts as readable and becomes "{}", so the override values after it
  // are still handled. The image value has no _ref_class and is accepted without it.
  group.layers = sketch::Vector<sketch::Layer>{instanceWith(
      "null", R"([{"_class":"overrideValue","overrideName":"x_image","value":)"
              R"({"_class":"MSJSONFileReference","_ref":"images/c.gif"}}])")};
  top.layers = sketch::Vector<sketch::Layer>{shapeGroup, group};

  // Works on the layer in place, so the checks below read the same tree that was built above.
  DecorateImagePaths("P", top);

  const auto& fills = *top.base.style.fills;
  ASSERT_TRUE(fills[0].image);
  EXPECT_EQ(fills[0].image->ref, "P/images/a.png");
  EXPECT_EQ(fills[0].image->size, "{0,0}");
  EXPECT_EQ(fills[0].image->sha1, "<>");
  EXPECT_FALSE(fills[1].image);

  const sketch::Image& image = top.layers->at(0).layers->at(0).bitmapLayer->image;
  EXPECT_EQ(image.cls, "MSImageData");
  EXPECT_EQ(image.ref, "P/images/b.png");
  EXPECT_EQ(image.size, "{3,4}");  // unchanged, and so are the numbers
  EXPECT_EQ(image.widthHeight.width, 3);
  EXPECT_EQ(image.widthHeight.height, 4);

  const sketch::SymbolInstanceLayer& instance = *top.layers->at(1).layers->at(0).symbolInstanceLayer;
  EXPECT_EQ(instance.overrides, "{}");
  EXPECT_EQ(std::string_view(instance.overrideValues), "[" + item("x_image", R"({"ref":"P/images/c.gif"})") + "]");
}

}  // namespace
}  // namespace convert
