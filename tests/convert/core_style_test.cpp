// Styles, colours, images and gradients.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/internal.h"

namespace convert {
namespace {

// Checks how a layer's style is converted: colour numbers become one text, image sizes are kept
// both as text and as numbers, and NewStyle puts fills, borders, shadows and the optional records
// together from such parts. Coordinates of gradients and blurs arrive as text, and one unreadable
// pair fails the whole style. A fill or border that needs a gradient but has none points at the
// shared record from DefaultLinearGradient, so that record must outlive the tree being converted.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(NewColor, Value) {
  // Components are multiplied by 255 and rounded: 0.5 gives 127.5 and so 128, while 2 gives 510
  // and is capped at 255. There is no floor at zero, so -0.2 gives -51. Values too low for a
  // 64-bit integer end at its minimum, and NaN counts as 0. Alpha skips the scaling and the cap
  // and is just printed with six decimals.
  struct Case {
    const char* name;
    double red, green, blue, alpha;
    const char* want;
  } const cases[] = {
      {"halves round up", 1, 0.5, 0, 1, "rgba (255, 128, 0, 1.000000)"},
      {"capped at 255", 2, 0, 0, 0.5, "rgba (255, 0, 0, 0.500000)"},
      {"no lower bound", -0.2, 0, 0, 0, "rgba (-51, 0, 0, 0.000000)"},
      {"alpha rounded to six places", 0, 0, 0, 0.123456789, "rgba (0, 0, 0, 0.123457)"},
      // 0.0078125 and 0.0234375 are exact binary values halfway between two
      // six-place texts: the tie goes to the even digit.
      {"alpha tie to even, down", 0, 0, 0, 0.0078125, "rgba (0, 0, 0, 0.007812)"},
      {"alpha tie to even, up", 0, 0, 0, 0.0234375, "rgba (0, 0, 0, 0.023438)"},
      {"alpha not scaled or clamped", 0, 0, 0, -2.5, "rgba (0, 0, 0, -2.500000)"},
      // Values no document holds still give a fixed text.
      {"NaN component", kNaN, 0, 0, 1, "rgba (0, 0, 0, 1.000000)"},
      {"infinite components", kInf, -kInf, -1e300, 1,
       "rgba (255, -9223372036854775808, -9223372036854775808, 1.000000)"},
      {"special alphas", 0, 0, 0, kNaN, "rgba (0, 0, 0, NaN)"},
      {"infinite alpha", 0, 0, 0, -kInf, "rgba (0, 0, 0, -Inf)"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // layer::Color lists its components as alpha, blue, green, red, the reverse of the order in
    // Case. Filling it in table order would compile and swap the channels.
    sketch::Color got = NewColor(layer::Color{"color", tc.alpha, tc.blue, tc.green, tc.red});
    EXPECT_EQ(got.cls, "MSColor");
    EXPECT_EQ(got.valueRepresentation, 0);
    EXPECT_EQ(got.value, tc.want);
  }
}

TEST(NewImage, SizeTextAndFixedFields) {
  layer::Image in{"MSJSONFileReference", "MSImageData", "images/a.png", 120, 80};
  sketch::Image got = NewImage(in);
  EXPECT_EQ(got.cls, "MSImageData");
  EXPECT_EQ(got.ref, "images/a.png");
  EXPECT_EQ(got.size, "{120,80}");
  // The input carries no hash, and this text is what comes out in its place.
  EXPECT_EQ(got.sha1, "<>");
  EXPECT_EQ(got.widthHeight.width, 120);
  EXPECT_EQ(got.widthHeight.height, 80);

  // The largest 64-bit value must be printed digit for digit. Passing it through a double would
  // round it up to 18446744073709551616.
  in.width = std::numeric_limits<uint64_t>::max();
  in.height = 0;
  EXPECT_EQ(NewImage(in).size, "{18446744073709551615,0}");
}

// The ellipse length of 0.25 and the single stop at 0.5 are values the tests look for afterwards.
// The stop's colour has alpha 1, blue 0, green 0 and red 1, which must come out as "rgba (255, 0,
// 0, 1.000000)".
layer::Gradient gradient(int64_t type, layer::Text from, layer::Text to) {
  layer::Gradient g;
  g.gradientType = type;
  g.elipseLength = 0.25;
  g.from = from;
  g.to = to;
  g.stops = layer::Vec<layer::GradientStop>{{std::nullopt, {std::nullopt, 1, 0, 0, 1}, 0.5}};
  return g;
}

TEST(NewStyle, EmptyInputGivesPresentListsAndDefaultContext) {
  auto got = NewStyle(layer::Style{});
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->cls, "MSStyle");
  // Written [] rather than null.
  ASSERT_TRUE(got->fills && got->borders && got->innerShadows && got->shadows);
  EXPECT_TRUE(got->fills->empty());
  EXPECT_TRUE(got->shadows->empty());
  EXPECT_EQ(got->contextSettings.cls, "MSGraphicsContextSettings");
  // A missing record means full opacity. A zero left over from default construction would make the
  // style invisible.
  EXPECT_EQ(got->contextSettings.opacity, 1);
  EXPECT_EQ(got->contextSettings.blendMode, 0);
  // Unlike the four lists above, these parts stay absent when the input lacks them.
  EXPECT_FALSE(got->borderOptions || got->blur || got->reflection || got->colorControls ||
               got->textStyle || got->windingRule);
}

TEST(NewStyle, ContextSettingsDefaultOnlyWhenMissing) {
  layer::Style in;
  // An explicit opacity of 0 must survive. If the default were chosen by looking at the value and
  // not at whether the record exists, this would turn into 1.
  in.contextSettings = layer::ContextSettings{"graphicsContextSettings", 0, 0};
  layer::Fill fill;
  fill.contextSettings = layer::ContextSettings{"graphicsContextSettings", 0.5, 3};
  // Has no settings of its own inside a style whose opacity is 0. It must still get the default
  // opacity of 1, so fills do not inherit from the style.
  layer::Fill bare;
  in.fills = layer::Vec<layer::Fill>{fill, bare};
  auto got = NewStyle(in);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->contextSettings.opacity, 0);
  EXPECT_EQ(got->fills->at(0).contextSettings.opacity, 0.5);
  EXPECT_EQ(got->fills->at(0).contextSettings.blendMode, 3);
  EXPECT_EQ(got->fills->at(1).contextSettings.opacity, 1);
  EXPECT_EQ(got->fills->at(1).contextSettings.cls, "MSGraphicsContextSettings");
}

TEST(NewStyle, FillAndBorderGradients) {
  layer::Style in;
  // Of the two fills without a gradient, this one has fill type 1 and gets the default, while the
  // plain one below gets a null pointer. Code that reads a fill's gradient must therefore check
  // for null.
  layer::Fill needsDefault;
  needsDefault.fillType = 1;
  layer::Fill plain;
  layer::Fill radial;
  radial.fillType = 1;
  // Gradient type 2 gets a fixed start and ellipse length: from is written as (0.5, 0.5) and the
  // length as 1, whatever the input says. The end point and the stops are taken from the input.
  radial.gradient = gradient(2, "{0.2, 0.3}", "{1, 0.75}");
  layer::Fill linear;
  // The fill type is left unset here, yet the gradient is converted: a gradient that is present
  // does not depend on the fill type.
  linear.gradient = gradient(0, "{0.2, 0.3}", "{1, 0.75}");
  in.fills = layer::Vec<layer::Fill>{needsDefault, plain, radial, linear};
  layer::Border border;
  border.fillType = 1;
  in.borders = layer::Vec<layer::Border>{border};

  auto got = NewStyle(in);
  ASSERT_TRUE(got.ok()) << got.error().message();
  const auto& fills = *got->fills;
  ASSERT_EQ(fills.size(), 4u);

  // Every fill or border of the gradient type without a gradient shares
  // the one default record.
  EXPECT_EQ(fills[0].gradient, DefaultLinearGradient());
  EXPECT_EQ(got->borders->at(0).gradient, DefaultLinearGradient());
  EXPECT_EQ(fills[1].gradient, nullptr);

  const sketch::Gradient& r = *fills[2].gradient;
  EXPECT_EQ(r.cls, "MSGradient");
  EXPECT_EQ(r.gradientType, 2);
  EXPECT_EQ(r.elipseLength, 1);
  EXPECT_EQ(r.from.x, 0.5);
  EXPECT_EQ(r.from.y, 0.5);
  EXPECT_EQ(r.to.x, 1);
  EXPECT_EQ(r.to.y, 0.75);
  ASSERT_TRUE(r.stops);
  ASSERT_EQ(r.stops->size(), 1u);
  EXPECT_EQ(r.stops->at(0).cls, "MSGradientStop");
  EXPECT_EQ(r.stops->at(0).color.value, "rgba (255, 0, 0, 1.000000)");
  EXPECT_EQ(r.stops->at(0).position, 0.5);

  const sketch::Gradient& l = *fills[3].gradient;
  EXPECT_EQ(l.elipseLength, 0.25);
  EXPECT_EQ(l.from.x, 0.2);
  EXPECT_EQ(l.from.y, 0.3);
}

// The default gradient is shared by every tree of the run: first used while
// a tree is converted, it is still made on the heap, and outlives that
// tree's memory.
TEST(DefaultLinearGradient, OutlivesTheTreeThatFirstUsesIt) {
  sketch::TreeMemory memory;
  {
    // While the scope is open, the parts of a tree are made in the given memory. The default
    // gradient has to step around that even when it is asked for in here.
    sketch::TreeScope scope(&memory);
    ASSERT_TRUE(DefaultLinearGradient()->stops);
  }
  memory.Reset(0);
  const sketch::Gradient& g = *DefaultLinearGradient();
  // A null memory stands for the heap. The list and the text inside a stop carry separate
  // allocators, so both are checked.
  EXPECT_EQ(g.stops->get_allocator().memory(), nullptr);
  EXPECT_EQ(g.stops->at(1).color.value.get_allocator().memory(), nullptr);
  EXPECT_EQ(g.stops->at(1).color.value, "rgba (0, 0, 0, 1.000000)");
}

TEST(DefaultLinearGradient, WhiteToBlackDownTheMiddle) {
  const sketch::Gradient& g = *DefaultLinearGradient();
  EXPECT_EQ(g.cls, "MSGradient");
  EXPECT_EQ(g.elipseLength, 0);
  EXPECT_EQ(g.gradientType, 0);
  EXPECT_EQ(g.shouldSmoothenOpacity, 0u);
  // x is the same at both ends while y runs from 0 to 1, so the gradient is vertical, with white
  // at the start and black at the end.
  EXPECT_EQ(g.from.x, 0.5);
  EXPECT_EQ(g.from.y, 0);
  EXPECT_EQ(g.to.x, 0.5);
  EXPECT_EQ(g.to.y, 1);
  ASSERT_TRUE(g.stops);
  ASSERT_EQ(g.stops->size(), 2u);
  EXPECT_EQ(g.stops->at(0).color.cls, "MSColor");
  EXPECT_EQ(g.stops->at(0).color.value, "rgba (255, 255, 255, 1.000000)");
  EXPECT_EQ(g.stops->at(0).position, 0);
  EXPECT_EQ(g.stops->at(1).color.value, "rgba (0, 0, 0, 1.000000)");
  EXPECT_EQ(g.stops->at(1).position, 1);
}

TEST(NewStyle, GeometryErrorsFailTheStyle) {
  struct Case {
    const char* name;
    layer::Style style;
    const char* wantErr;
  };
  layer::Fill disabledFill;  // disabled and still read
  // The braces are missing here, which gives another message than the missing space in the border
  // case or the empty text in the blur case.
  disabledFill.gradient = gradient(0, "0.5, 0.5", "{1, 1}");
  layer::Border border;
  // The start point is readable, so the error can only come from the end point.
  border.gradient = gradient(1, "{0, 0}", "{1,1}");
  layer::Blur blur;  // empty centre
  std::vector<Case> cases(3);
  cases[0] = {"fill gradient from", {}, "input does not match format"};
  cases[0].style.fills = layer::Vec<layer::Fill>{disabledFill};
  cases[1] = {"border gradient to", {}, "expected space in input to match format"};
  cases[1].style.borders = layer::Vec<layer::Border>{border};
  cases[2] = {"blur centre", {}, "unexpected EOF"};
  cases[2].style.blur = blur;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto got = NewStyle(tc.style);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), tc.wantErr);
  }
}

TEST(NewStyle, OptionalRecordsAndLists) {
  layer::Style in;
  in.startMarkerType = 2;
  in.miterLimit = 10;
  in.windingRule = 1;
  in.borderOptions = layer::BorderOptions{std::nullopt, true, 1, 2, std::nullopt};
  // The numbers differ so that a swapped field shows: the last of them must arrive as offsetY 4.
  // No context settings are given, so the shadow must get the default ones with opacity 1.
  in.shadows = layer::Vec<layer::Shadow>{{std::nullopt, true, {}, 1, 2, 3, 4, std::nullopt}};
  // One blank entry, not an empty list, since the checks below read at(0).
  in.innerShadows = layer::Vec<layer::InnerShadow>{{}};
  in.blur = layer::Blur{std::nullopt, false, 4, 5, 1, "{0.5, 0.25}"};
  in.reflection = layer::Reflection{std::nullopt, true, 0.5, 3};
  in.colorControls = layer::ColorControls{std::nullopt, true, 1, 2, 3, 4};
  in.textStyle.emplace();
  in.textStyle->verticalAlignment = 2;
  layer::Fill withImage;
  // Whether the output has an image record depends on this text. The fill without a reference gets
  // none.
  withImage.image.ref = "images/a.png";
  layer::Fill withoutImage;
  in.fills = layer::Vec<layer::Fill>{withImage, withoutImage};

  auto got = NewStyle(in);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->startMarkerType, 2u);
  EXPECT_EQ(got->miterLimit, 10);
  EXPECT_EQ(got->windingRule, 1);
  ASSERT_TRUE(got->borderOptions);
  EXPECT_EQ(got->borderOptions->cls, "MSStyleBorderOptions");
  EXPECT_EQ(got->borderOptions->isEnabled, 1u);
  EXPECT_FALSE(got->borderOptions->dashPattern);  // null stays null
  ASSERT_EQ(got->shadows->size(), 1u);
  EXPECT_EQ(got->shadows->at(0).cls, "MSStyleShadow");
  EXPECT_EQ(got->shadows->at(0).offsetY, 4);
  EXPECT_EQ(got->shadows->at(0).contextSettings.opacity, 1);
  EXPECT_EQ(got->innerShadows->at(0).cls, "MSStyleInnerShadow");
  ASSERT_TRUE(got->blur);
  EXPECT_EQ(got->blur->cls, "MSStyleBlur");
  EXPECT_EQ(got->blur->isEnabled, 0u);
  EXPECT_EQ(got->blur->center.y, 0.25);
  ASSERT_TRUE(got->reflection);
  EXPECT_EQ(got->reflection->cls, "MSStyleReflection");
  ASSERT_TRUE(got->colorControls);
  EXPECT_EQ(got->colorControls->cls, "MSStyleColorControls");
  EXPECT_EQ(got->colorControls->hue, 4);
  ASSERT_TRUE(got->textStyle);
  // Keeps a class name without the MS prefix, unlike the other records checked here.
  EXPECT_EQ(got->textStyle->cls, "textStyle");
  EXPECT_EQ(got->textStyle->verticalAlignment, 2);
  // An image reference gives an image record; a fill image has no size.
  ASSERT_TRUE(got->fills->at(0).image);
  EXPECT_EQ(got->fills->at(0).image->size, "{0,0}");
  EXPECT_FALSE(got->fills->at(1).image);

  in.borderOptions->dashPattern = layer::Vec<double>{};
  auto withDash = NewStyle(in);
  ASSERT_TRUE(withDash.ok());
  ASSERT_TRUE(withDash->borderOptions->dashPattern);  // [] stays []
  EXPECT_TRUE(withDash->borderOptions->dashPattern->empty());
}

}  // namespace
}  // namespace convert
