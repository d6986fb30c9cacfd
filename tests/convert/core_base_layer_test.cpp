// The fields every output layer carries.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/internal.h"

namespace convert {
namespace {

// Fills the shared part of an input layer, converts it with NewBaseLayer and checks the result
// field by field. The output class comes from the first argument and not from the input's own
// class; layer flags such as isVisible become 0 or 1, and optional values stay absent unless the
// input set them. The later tests cover optionals that hold zero, the two places a winding rule
// can come from, and a style failure that must surface as the layer's own error.
TEST(NewBaseLayer, CopiesAndFlags) {
  layer::Layer in;
  layer::BaseLayer& b = in.base;
  b.cls = "rectangle";
  b.objectID = "A-1";
  // The four numbers differ from each other, so a swap shows up: 40 must come out as the height
  // and 30 as the width.
  b.frame = layer::Frame{std::nullopt, true, 40, 30, 1, 2};  // height, width, x, y
  b.isFlippedHorizontal = true;
  b.isVisible = true;
  b.isLocked = false;
  b.layerListExpandedType = 255;
  b.jsonName = layer::JSONValue{layer::JSONValue::Kind::String, "A & B <1>"};
  b.nameIsFixed = true;
  b.resizingConstraint = 63;
  // Set to a nonzero value so that the 0 expected below proves the field is dropped, not merely
  // left unset.
  b.resizingType = 3;
  b.rotation = -90;
  b.clippingMaskMode = 1;
  b.hasClippingMask = true;
  b.lineSpacingBehaviour = 2;
  b.userInfo = "{ \"a\" : 1 }";
  b.exportOptions = "null";

  auto got = NewBaseLayer("MSRectangleShape", in);
  ASSERT_TRUE(got.ok()) << got.error().message();
  const sketch::BaseLayer& out = *got;
  EXPECT_EQ(out.cls, "MSRectangleShape");
  EXPECT_EQ(out.objectID, "A-1");
  EXPECT_EQ(out.frame.cls, "MSRect");
  EXPECT_TRUE(out.frame.constrainProportions);
  EXPECT_EQ(out.frame.x, 1);
  EXPECT_EQ(out.frame.y, 2);
  EXPECT_EQ(out.frame.width, 30);
  EXPECT_EQ(out.frame.height, 40);
  EXPECT_EQ(out.isFlippedHorizontal, 1u);
  EXPECT_EQ(out.isFlippedVertical, 0u);
  EXPECT_EQ(out.isVisible, 1u);
  EXPECT_EQ(out.isLocked, 0u);
  EXPECT_EQ(out.layerListExpandedType, 255);
  EXPECT_EQ(out.name, "A & B <1>");
  EXPECT_EQ(out.nameIsFixed, 1u);
  EXPECT_EQ(out.resizingConstraint, 63);
  EXPECT_EQ(out.resizingType, 0);  // never carried over
  EXPECT_EQ(out.rotation, -90);
  EXPECT_EQ(out.style.cls, "MSStyle");
  EXPECT_EQ(out.clippingMaskMode, 1);
  EXPECT_EQ(out.hasClippingMask, 1u);
  EXPECT_EQ(out.shouldBreakMaskChain, 0u);
  EXPECT_EQ(out.lineSpacingBehaviour, 2);
  EXPECT_EQ(out.userInfo, "{ \"a\" : 1 }");  // verbatim; the writer compacts
  EXPECT_EQ(out.exportOptions, "null");
  // Absent in, absent out.
  EXPECT_FALSE(out.flow);
  EXPECT_FALSE(out.scale);
  EXPECT_FALSE(out.booleanOperation);
  // Rulers always carry a guide list.
  EXPECT_EQ(out.horizontalRulerData.cls, "MSRulerData");
  // The input sets no ruler data, so the engaged but empty list has to come from the conversion
  // itself.
  ASSERT_TRUE(out.horizontalRulerData.guides);
  EXPECT_TRUE(out.horizontalRulerData.guides->empty());
  ASSERT_TRUE(out.verticalRulerData.guides);
}

TEST(NewBaseLayer, PresentOptionalsAreKeptEvenWhenZero) {
  layer::Layer in;
  in.base.flow = layer::Flow{"MSImmutableFlowConnection", 2, "ART"};
  in.base.scale = 0;
  in.base.booleanOperation = -1;
  // emplace creates the ruler record, and the -> on the next line depends on that having happened
  // first.
  in.base.verticalRulerData.emplace().base = 5;
  in.base.verticalRulerData->guides = layer::Vec<double>{3, 1};
  // The kind is Number, so the characters 12 must not be taken as the name.
  in.base.jsonName = layer::JSONValue{layer::JSONValue::Kind::Number, "12"};

  auto got = NewBaseLayer("MSLayerGroup", in);
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_TRUE(got->flow);
  EXPECT_EQ(got->flow->cls, "MSImmutableFlowConnection");
  EXPECT_EQ(got->flow->animationType, 2);
  EXPECT_EQ(got->flow->destinationArtboardID, "ART");
  // Comparing the optional with a plain number also fails when it is absent, so this checks
  // presence and value together.
  EXPECT_EQ(got->scale, 0.0);
  EXPECT_EQ(got->booleanOperation, -1);
  EXPECT_EQ(got->verticalRulerData.base, 5);
  EXPECT_EQ(got->verticalRulerData.guides, (sketch::Vector<double>{3, 1}));
  EXPECT_EQ(got->name, "");  // a name that is not a text
}

// Presence decides, not a nonzero value: layer rule 0 with style rule 1 gives 0, and the style's 1
// is used only when the layer has no rule.
TEST(NewBaseLayer, WindingRuleFromLayerElseStyle) {
  struct Case {
    const char* name;
    std::optional<int64_t> layerRule, styleRule, want;
  } const cases[] = {
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"style only", std::nullopt, 1, 1},
      {"layer wins, even when 0", 0, 1, 0},
      {"layer only", 1, std::nullopt, 1},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    layer::Layer in;
    in.base.windingRule = tc.layerRule;
    layer::MutableStyleOf(in.base).windingRule = tc.styleRule;
    auto got = NewBaseLayer("MSOvalShape", in);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->windingRule, tc.want);
    // The style keeps its own rule even when the layer's rule wins.
    EXPECT_EQ(got->style.windingRule, tc.styleRule);
  }
}

TEST(NewBaseLayer, StyleErrorFailsTheLayer) {
  layer::Layer in;
  // A default Blur fails the style conversion with the message the geometry readers give for an
  // empty text.
  layer::MutableStyleOf(in.base).blur = layer::Blur{};
  auto got = NewBaseLayer("MSLayerGroup", in);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "unexpected EOF");
}

}  // namespace
}  // namespace convert
