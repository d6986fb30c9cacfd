// The symbol masters recorded per written file, and the metadata record
// built from them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/convert.h"
#include "output/sketch_json.h"
#include "output/tree_memory.h"
#include "support/memory.h"
#include "support/version.h"

namespace convert {
namespace {

// A nullopt symbolID leaves the symbol part unset, while an empty string sets a symbol whose ID is
// empty; the cases below depend on that difference. Children are taken by value and moved in, so
// trees can be written as nested calls.
sketch::Layer node(sketch::ObjectClass cls, std::optional<std::string> symbolID,
                   sketch::Vector<sketch::Layer> children = {}) {
  sketch::Layer l;
  l.base.cls = cls;
  if (symbolID) l.symbol = sketch::Symbol{sketch::String(*symbolID)};
  l.layers = std::move(children);
  return l;
}

// Two rows fix the traversal order. Where a group holding S1 is followed by its sibling S2, a
// breadth-first walk would end on S1, so the wanted S2 needs depth-first. With Inner inside Outer,
// visiting children first would end on Outer, so the wanted Inner needs the parent first.
TEST(LayerSymbolMasterMap, LastMasterInDepthFirstOrderWins) {
  struct Case {
    const char* name;
    sketch::Layer tree;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"top-level master", node("MSSymbolMaster", "S"), "S"},
      {"nested masters: the later one in pre-order",
       node("MSArtboardGroup", std::nullopt,
            {node("MSLayerGroup", std::nullopt, {node("MSSymbolMaster", "S1")}),
             node("MSSymbolMaster", "S2", {node("MSShapeGroup", std::nullopt)})}),
       "S2"},
      {"a parent is visited before its children",
       node("MSSymbolMaster", "Outer", {node("MSSymbolMaster", "Inner")}), "Inner"},
      {"empty symbol id ignored",
       node("MSArtboardGroup", std::nullopt,
            {node("MSSymbolMaster", "S1"), node("MSSymbolMaster", "")}),
       "S1"},
      {"instances and masters without a symbol part ignored",
       node("MSArtboardGroup", std::nullopt,
            {node("MSSymbolInstance", "I"), node("MSSymbolMaster", std::nullopt)}),
       std::nullopt},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each row needs its own map: an ID left by an earlier row would survive a tree without
    // masters and spoil the row that wants nullopt.
    LayerSymbolMasterMap m;
    m.FindAllSymbolMasterIDs("A", tc.tree);
    EXPECT_EQ(m.FindByLayerID("A"), tc.want);
    EXPECT_EQ(m.FindByLayerID("other"), std::nullopt);
  }
}

// The calls share one map, so their order matters: S1 is recorded, the plain artboard leaves it in
// place, then S2 replaces it.
TEST(LayerSymbolMasterMap, LaterFileOverwritesAndTreesWithoutMastersKeep) {
  LayerSymbolMasterMap m;
  m.FindAllSymbolMasterIDs("A", node("MSSymbolMaster", "S1"));
  m.FindAllSymbolMasterIDs("A", node("MSArtboardGroup", std::nullopt));
  EXPECT_EQ(m.FindByLayerID("A"), "S1");
  m.FindAllSymbolMasterIDs("A", node("MSSymbolMaster", "S2"));
  EXPECT_EQ(m.FindByLayerID("A"), "S2");
}

TEST(ConvertMetadata, PagesArtboardsAndSymbols) {
  LayerSymbolMasterMap lsmm;
  // The key AB1 must match an artboard ID in the metadata below, since that match gives the
  // artboard its symbolID. AB2 gets no entry, so its symbolID stays absent.
  lsmm.FindAllSymbolMasterIDs("AB1", node("MSSymbolMaster", "SYM"));

  metadata::Metadata meta;
  // Values are given by position; the checks below tie 42 to build and 136 to version, so a change
  // in field order shows up there.
  meta.info = {"Sketch", "c0ffee", 42, "70.1", "NONAPPSTORE", 136};
  meta.autosaved = 1;
  meta.saveHistory = layer::Vec<layer::Text>{"NONAPPSTORE.42"};
  // The map is optional and has to be engaged before the assignments through it.
  meta.pagesAndArtboard.emplace();
  (*meta.pagesAndArtboard)["P1"] = {"Page 1", metadata::Map<metadata::Artboard>{
                                                  {"AB1", {"Master"}}, {"AB2", {"Plain"}}}};
  (*meta.pagesAndArtboard)["P2"] = {"No artboards", std::nullopt};
  const std::vector<sketch::Library> libraries = {{"Lib", "L", std::vector<sketch::LibrarySymbolMaster>{}}};

  auto got = ConvertMetadata(meta, lsmm, libraries);
  ASSERT_TRUE(got.ok());
  const sketch::Metadata& m = *got;
  EXPECT_EQ(m.info.app, "Sketch");
  EXPECT_EQ(m.info.commit, "c0ffee");
  EXPECT_EQ(m.info.build, 42);
  EXPECT_EQ(m.info.appVersion, "70.1");
  EXPECT_EQ(m.info.variant, "NONAPPSTORE");
  EXPECT_EQ(m.info.version, 136);
  EXPECT_EQ(m.autosaved, 1);
  EXPECT_EQ(m.saveHistory, std::vector<std::string>{"NONAPPSTORE.42"});
  EXPECT_EQ(m.fonts, std::nullopt);  // absent stays absent

  ASSERT_TRUE(m.pagesAndArtboards);
  ASSERT_EQ(m.pagesAndArtboards->size(), 2u);
  const sketch::Page& p1 = m.pagesAndArtboards->at("P1");
  EXPECT_EQ(p1.name, "Page 1");
  ASSERT_TRUE(p1.artboards);
  EXPECT_EQ(p1.artboards->at("AB1").name, "Master");
  EXPECT_EQ(p1.artboards->at("AB1").symbolID, "SYM");
  EXPECT_EQ(p1.artboards->at("AB2").symbolID, std::nullopt);
  const sketch::Page& p2 = m.pagesAndArtboards->at("P2");
  ASSERT_TRUE(p2.artboards);  // written {} rather than null
  EXPECT_TRUE(p2.artboards->empty());

  ASSERT_TRUE(m.libraries);
  ASSERT_EQ(m.libraries->size(), 1u);
  EXPECT_EQ(m.libraries->at(0).libraryID, "L");
  EXPECT_EQ(m.morvaneMeta.parserVersion, version::Version);
  EXPECT_EQ(m.morvaneMeta.gitHash, version::GitHash);

  // Built in tree memory over a borrowed arena, as the run builds it: the
  // same file, its maps and texts in the borrowed memory, which outlives
  // the tree memory.
  support::Arena borrowed(1 << 20);
  std::string inTreeMemory;
  {
    // Declared before scope and the converted record, so it is destroyed after both; the record's
    // memory comes from it.
    sketch::TreeMemory trees(borrowed);
    sketch::TreeScope scope(&trees);
    auto there = ConvertMetadata(meta, lsmm, libraries);
    ASSERT_TRUE(there.ok());
    // Equal contents would not show where the record lives, so the allocators of the map and of a
    // name inside it are compared with trees.
    EXPECT_EQ(there->pagesAndArtboards->get_allocator().memory(), &trees);
    EXPECT_EQ(there->pagesAndArtboards->at("P1").name.get_allocator().memory(), &trees);
    auto encoded = sketch::EncodeMetadataFile(*there);
    ASSERT_TRUE(encoded.ok());
    // Kept in a string declared outside the block, because the comparison runs after the tree
    // memory is gone.
    inTreeMemory = *encoded;
  }
  EXPECT_GT(borrowed.reserved(), 0u);
  auto onHeap = sketch::EncodeMetadataFile(m);
  ASSERT_TRUE(onHeap.ok());
  EXPECT_EQ(inTreeMemory, *onHeap);
}

// Absent and empty are told apart by field: missing pages and an empty library list both come out
// present but empty, fonts set to an empty list stays one, and the untouched saveHistory stays
// absent.
TEST(ConvertMetadata, MissingPagesGiveEmptyMapAndNoLibrariesAnEmptyList) {
  LayerSymbolMasterMap lsmm;
  metadata::Metadata meta;
  meta.fonts = layer::Vec<layer::Text>{};
  auto got = ConvertMetadata(meta, lsmm, {});
  ASSERT_TRUE(got.ok());
  ASSERT_TRUE(got->pagesAndArtboards);
  EXPECT_TRUE(got->pagesAndArtboards->empty());
  ASSERT_TRUE(got->libraries);
  EXPECT_TRUE(got->libraries->empty());
  ASSERT_TRUE(got->fonts);
  EXPECT_TRUE(got->fonts->empty());
  EXPECT_EQ(got->saveHistory, std::nullopt);
}

}  // namespace
}  // namespace convert
