// Conversion of symbol masters and instances.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/errors.h"
#include "convert/internal.h"

namespace convert {
namespace {

// Covers symbol masters and instances, called directly or through ConvertLayer, which picks the
// conversion by the layer's class. A master converts its children, skips those of unknown class
// and fails on other child errors. An instance drops its children and passes its override texts on
// as they are. Parts missing from the input become empty records, except flow info, which stays
// absent.
layer::Layer inputOf(layer::ObjectClass cls, layer::Text id) {
  layer::Layer l;
  l.base.cls = cls;
  l.base.objectID = id;
  return l;
}

TEST(ConvertSymbolMasterLayer, EveryPart) {
  layer::Layer in = inputOf("symbolMaster", "M");
  in.symbol = layer::Symbol{"S"};
  layer::Color red;
  red.alpha = 1;
  red.red = 1;
  in.background = layer::Background{red, true};
  in.include = layer::Include{true, false};
  // The space inside the brackets is deliberate: reading the text and writing it again would lose
  // it, so the check below proves a plain copy.
  in.masterSymbolLayer = layer::MasterSymbolLayer{3, true, "[ ]"};
  in.flowInfo = layer::FlowInfo{true};
  in.artboardGroupLayer = layer::ArtboardGroupLayer{layer::Layout{}, std::nullopt};
  // A master keeps its group layout as raw text, including the space after the colon.
  in.groupLayout = R"({"_class": "MSImmutableFreeformGroupLayout"})";
  // An unknown child is left out; an instance child is converted.
  layer::Layer instance = inputOf("symbolInstance", "I");
  // The unknown child comes first, so the instance must move up to index 0. No empty slot is kept
  // for a skipped child here, unlike in a shape group.
  in.layers = layer::Vec<layer::Layer>{inputOf("path", "X"), instance};

  auto got = ConvertLayer(in);
  ASSERT_TRUE(got.ok()) << got.error().message();
  const sketch::Layer& out = *got;
  EXPECT_EQ(out.base.cls, "MSSymbolMaster");
  EXPECT_EQ(out.base.objectID, "M");
  ASSERT_TRUE(out.symbol);
  EXPECT_EQ(out.symbol->symbolID, "S");
  ASSERT_TRUE(out.background);
  EXPECT_EQ(out.background->backgroundColor.value, "rgba (255, 0, 0, 1.000000)");
  EXPECT_EQ(out.background->hasBackgroundColor, 1u);
  ASSERT_TRUE(out.include);
  EXPECT_EQ(out.include->includeInCloudUpload, 1u);
  EXPECT_EQ(out.include->includeBackgroundColorInExport, 0u);
  ASSERT_TRUE(out.symbolMasterLayer);
  EXPECT_EQ(out.symbolMasterLayer->changeIdentifier, 3);
  EXPECT_EQ(out.symbolMasterLayer->includeBackgroundColorInInstance, 1u);
  EXPECT_EQ(out.symbolMasterLayer->overrideProperties, "[ ]");
  ASSERT_TRUE(out.flowInfo);
  EXPECT_EQ(out.flowInfo->isFlowHome, 1u);
  EXPECT_FALSE(out.artboardGroupLayer);  // layout and grid are not carried over
  EXPECT_EQ(out.groupLayout, in.groupLayout);
  ASSERT_TRUE(out.layers);
  ASSERT_EQ(out.layers->size(), 1u);
  EXPECT_EQ(out.layers->at(0).base.cls, "MSSymbolInstance");
}

// Parts missing from the input count as empty ones.
TEST(ConvertSymbolMasterLayer, MissingParts) {
  // The input has a class and an id and nothing else, so every other value checked below was
  // filled in by the conversion.
  auto got = ConvertSymbolMasterLayer(inputOf("symbolMaster", "M"));
  ASSERT_TRUE(got.ok()) << got.error().message();
  const sketch::Layer& out = *got;
  ASSERT_TRUE(out.symbol);
  // The record exists although the id in it is empty, so readers may use it without a check for
  // its presence.
  EXPECT_EQ(out.symbol->symbolID, "");
  ASSERT_TRUE(out.background);
  // Even a colour that was never given gets its class name, because the empty input still goes
  // through the colour conversion.
  EXPECT_EQ(out.background->backgroundColor.cls, "MSColor");
  EXPECT_EQ(out.background->hasBackgroundColor, 0u);
  ASSERT_TRUE(out.include);
  ASSERT_TRUE(out.symbolMasterLayer);
  EXPECT_EQ(out.symbolMasterLayer->overrideProperties, "");  // written null
  // The exception among the missing parts: no record is made for it, so readers have to check
  // before using it.
  EXPECT_FALSE(out.flowInfo);
  EXPECT_EQ(out.groupLayout, "");
  ASSERT_TRUE(out.layers);  // written []
  EXPECT_TRUE(out.layers->empty());
}

TEST(ConvertSymbolMasterLayer, ChildErrorThatIsNotSkippableFailsTheMaster) {
  layer::Layer in = inputOf("symbolMaster", "M");
  layer::Layer child = inputOf("symbolInstance", "I");
  layer::Blur blur;
  blur.center = "";  // an empty centre text fails the child's style
  layer::MutableStyleOf(child.base).blur = blur;
  // The class of this child is known, so its failure is not the kind that gets skipped. Leaving
  // the child out silently would lose content the document does have.
  in.layers = layer::Vec<layer::Layer>{child};
  auto got = ConvertSymbolMasterLayer(in);
  EXPECT_FALSE(got.ok());
}

TEST(ConvertSymbolInstanceLayer, CopiesPartsVerbatim) {
  layer::Layer in = inputOf("symbolInstance", "I");
  in.symbol = layer::Symbol{"S"};
  // The six numbers differ so that a swapped pair shows in the comparison below. The text "null"
  // must stay those four characters and not be taken for a missing value, and the blanks around
  // the brackets must survive.
  in.instanceSymbolLayer = layer::InstanceSymbolLayer{1, 2, 3, 4, 5, 6, "null", " [ ] "};
  // This child is there to be dropped: the output list must be present but empty.
  in.layers = layer::Vec<layer::Layer>{inputOf("symbolInstance", "ignored")};

  auto got = ConvertLayer(in);
  ASSERT_TRUE(got.ok()) << got.error().message();
  const sketch::Layer& out = *got;
  EXPECT_EQ(out.base.cls, "MSSymbolInstance");
  ASSERT_TRUE(out.layers);
  EXPECT_TRUE(out.layers->empty());
  EXPECT_EQ(out.symbol->symbolID, "S");
  const sketch::SymbolInstanceLayer& p = *out.symbolInstanceLayer;
  // Compared as one list, so a failure shows all six numbers side by side and a swap is easy to
  // spot.
  EXPECT_EQ(std::vector<double>({p.horizontalSpacing, p.verticalSpacing,
                                 p.masterInfluenceEdgeMinXPadding, p.masterInfluenceEdgeMinYPadding,
                                 p.masterInfluenceEdgeMaxXPadding, p.masterInfluenceEdgeMaxYPadding}),
            std::vector<double>({1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(p.overrides, "null");
  EXPECT_EQ(p.overrideValues, " [ ] ");

  // Without its parts an instance is still written, with empty ones.
  auto bare = ConvertSymbolInstanceLayer(inputOf("symbolInstance", "J"));
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->symbol->symbolID, "");
  EXPECT_EQ(bare->symbolInstanceLayer->overrides, "");
  EXPECT_EQ(bare->symbolInstanceLayer->overrideValues, "");
}

}  // namespace
}  // namespace convert
