// Bitmaps, slices, hotspots and text layers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/errors.h"
#include "convert/internal.h"

namespace convert {
namespace {

// Converts bitmap, slice, hotspot and text layers by calling their converters directly, and checks
// parts, defaults and error messages. A successful conversion gives an engaged but empty child
// list. A bitmap's clipping mask and a text's glyph bounds must be readable rectangles, so leaving
// them empty is an error, while the two nine-slice texts may be empty. inputOf makes a bare layer,
// and bitmapOf adds a filled bitmap part whose three geometry texts the tests vary.
layer::Layer inputOf(layer::ObjectClass cls, layer::Text id = "") {
  layer::Layer l;
  l.base.cls = cls;
  l.base.objectID = id;
  return l;
}

layer::Layer bitmapOf(layer::Text clippingMask, layer::Text centerRect, layer::Text scale) {
  layer::Layer l = inputOf("bitmap", "B");
  layer::BitmapLayer& b = l.bitmapLayer.emplace();
  b.image = layer::Image{"MSJSONFileReference", "MSImageData", "images/x.png", 120, 80};
  b.clippingMask = clippingMask;
  b.nineSliceCenterRect = centerRect;
  b.nineSliceScale = scale;
  b.fillReplacesImage = true;
  return l;
}

TEST(ConvertBitmapLayer, EmptyNineSliceTextsReadAsZero) {
  auto got = ConvertBitmapLayer(bitmapOf("{{1, 2}, {3, 4}}", "", ""));
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->base.cls, "MSBitmapLayer");
  ASSERT_TRUE(got->layers);  // written []
  EXPECT_TRUE(got->layers->empty());
  ASSERT_TRUE(got->bitmapLayer);
  const sketch::BitmapLayer& b = *got->bitmapLayer;
  // The output class is the second of the two class names given in bitmapOf, not
  // MSJSONFileReference.
  EXPECT_EQ(b.image.cls, "MSImageData");
  EXPECT_EQ(b.image.ref, "images/x.png");
  // Written without a space after the comma, unlike the texts the geometry readers accept.
  EXPECT_EQ(b.image.size, "{120,80}");
  EXPECT_EQ(b.image.sha1, "<>");
  EXPECT_EQ(b.clippingMask.x, 1);
  EXPECT_EQ(b.clippingMask.height, 4);
  EXPECT_EQ(b.fillReplacesImage, 1u);
  EXPECT_EQ(b.imageEffectsApplied, 0u);
  EXPECT_EQ(b.nineSliceCenterRect.x, 0);
  EXPECT_EQ(b.nineSliceCenterRect.width, 0);
  EXPECT_EQ(b.nineSliceScale.width, 0);
  EXPECT_EQ(b.nineSliceScale.height, 0);

  // With both texts filled in, their numbers come through, so the zeros above result from the
  // empty texts and not from fields being ignored.
  auto set = ConvertBitmapLayer(bitmapOf("{{1, 2}, {3, 4}}", "{{5, 6}, {7, 8}}", "{0.5, 2}"));
  ASSERT_TRUE(set.ok()) << set.error().message();
  EXPECT_EQ(set->bitmapLayer->nineSliceCenterRect.height, 8);
  EXPECT_EQ(set->bitmapLayer->nineSliceScale.width, 0.5);
  EXPECT_EQ(set->bitmapLayer->nineSliceScale.height, 2);
}

TEST(ConvertBitmapLayer, GeometryErrors) {
  layer::Layer badStyle = bitmapOf("", "", "");
  // The point "{1,1}" lacks its space, which the point reader reports as "expected space in input
  // to match format". Getting "unexpected EOF" instead shows that the empty clipping mask was met
  // first.
  layer::MutableStyleOf(badStyle.base).blur = layer::Blur{"blur", false, 0, 0, 0, "{1,1}"};
  // A bitmap layer without its bitmap part fails just as one with an empty clipping mask does.
  layer::Layer noPart = inputOf("bitmap");
  // The last two rows have a good clipping mask, so that reading gets as far as the centre and the
  // scale.
  struct Case {
    const char* name;
    layer::Layer in;
    const char* wantErr;
  } const cases[] = {
      {"empty clipping mask", bitmapOf("", "", ""), "unexpected EOF"},
      {"texts are read before the style", badStyle, "unexpected EOF"},
      {"no bitmap part", noPart, "unexpected EOF"},
      {"bad centre", bitmapOf("{{0, 0}, {1, 1}}", "{{0, 0},{1, 1}}", ""),
       "expected space in input to match format"},
      {"bad scale", bitmapOf("{{0, 0}, {1, 1}}", "", "[1, 1]"), "input does not match format"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto got = ConvertBitmapLayer(tc.in);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), tc.wantErr);
  }
}

TEST(ConvertSliceLayer, MarkerBackgroundAndChildren) {
  layer::Layer in = inputOf("slice", "SL");
  // Alpha comes first and red last: 0.5, 1, 0, 0 is blue at half opacity, written as 0, 0, 255,
  // 0.500000.
  in.background = layer::Background{{std::nullopt, 0.5, 1, 0, 0}, true};
  auto got = ConvertSliceLayer(in);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->base.cls, "MSSliceLayer");
  // The part must be present even though the input sets none.
  EXPECT_TRUE(got->sliceLayer);
  ASSERT_TRUE(got->layers);
  EXPECT_TRUE(got->layers->empty());
  ASSERT_TRUE(got->background);
  EXPECT_EQ(got->background->backgroundColor.value, "rgba (0, 0, 255, 0.500000)");
  EXPECT_EQ(got->background->hasBackgroundColor, 1u);

  // A slice without a background still gets one: black at zero opacity with the flag at 0.
  auto bare = ConvertSliceLayer(inputOf("slice"));
  ASSERT_TRUE(bare.ok()) << bare.error().message();
  ASSERT_TRUE(bare->background);
  EXPECT_EQ(bare->background->backgroundColor.value, "rgba (0, 0, 0, 0.000000)");
  EXPECT_EQ(bare->background->hasBackgroundColor, 0u);
}

TEST(ConvertHotspotLayer, ClassAndChildren) {
  auto got = ConvertHotspotLayer(inputOf("MSImmutableHotspotLayer", "H"));
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->base.cls, "MSImmutableHotspotLayer");
  EXPECT_EQ(got->base.objectID, "H");
  ASSERT_TRUE(got->layers);
  EXPECT_TRUE(got->layers->empty());
  // Unlike a slice, a hotspot gets neither a part of its own nor a default background.
  EXPECT_FALSE(got->hotspotLayer || got->background);
}

TEST(ConvertTextLayer, Parts) {
  layer::Layer in = inputOf("text", "T");
  layer::TextLayer& t = in.textLayer.emplace();
  // Needed for the conversion to succeed at all, since empty bounds are an error.
  t.glyphBounds = "{{1, 2}, {30, 40}}";
  t.textBehaviour = 1;
  // A string without attributes gives the empty attributed string and no
  // warning.
  t.attributedString.string = "hello";
  // The list is engaged but has no entries, which is a different input from an absent list.
  t.attributedString.attributes = layer::Vec<layer::StringAttribute>{};

  auto got = ConvertTextLayer(in);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->base.cls, "MSTextLayer");
  ASSERT_TRUE(got->layers);
  EXPECT_TRUE(got->layers->empty());
  ASSERT_TRUE(got->textLayer);
  EXPECT_EQ(got->textLayer->glyphBounds.x, 1);
  EXPECT_EQ(got->textLayer->glyphBounds.height, 40);
  EXPECT_EQ(got->textLayer->textBehaviour, 1);
  EXPECT_EQ(got->textLayer->attributedString.cls, "");
}

TEST(ConvertTextLayer, GlyphBoundsErrors) {
  layer::Layer bad = inputOf("text");
  // Only the second pair lacks its space, so the reader fails after taking in the first pair.
  bad.textLayer.emplace().glyphBounds = "{{1, 2}, {30,40}}";
  // Without a text part the bounds fail as an empty text would, hence "unexpected EOF" in the
  // first row.
  struct Case {
    const char* name;
    layer::Layer in;
    const char* wantErr;
  } const cases[] = {
      {"no text fields at all", inputOf("text"), "unexpected EOF"},
      {"malformed bounds", bad, "expected space in input to match format"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto got = ConvertTextLayer(tc.in);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), tc.wantErr);
  }
}

}  // namespace
}  // namespace convert
