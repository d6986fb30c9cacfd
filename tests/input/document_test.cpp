// The "document.json" and "meta.json" parsers.
#include "input/document.h"

#include <gtest/gtest.h>

#include <string>

#include "capture.h"
#include "input/errors.h"
#include "input/metadata.h"
#include "support/json_reader.h"

namespace {

using input_test::StdoutCapture;
using layer::Arena;

// Keys that are missing altogether give empty lists rather than an error, so callers can loop over
// them without a check.
TEST(Document, EmptyDocument) {
  Arena arena;
  auto r = document::New("{}", arena)->Parse();
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->foreignSymbols.empty());
  EXPECT_TRUE(r->layerStyles.empty());
  EXPECT_TRUE(r->textStyles.empty());
}

TEST(Document, StylesAndForeignSymbols) {
  Arena arena;
  // The first foreign record has both masters, the second has none and the third is a page, so the
  // result must hold two symbols from three records.
  auto r = document::New(R"({
    "layerStyles": {"objects": [{"do_objectID": "ls1", "name": "Shadowed",
                                 "value": {"shadows": [{"blurRadius": 4}]}}]},
    "layerTextStyles": {"objects": [{"do_objectID": "t1"}, {"do_objectID": "t2"}]},
    "foreignTextStyles": [{"libraryID": "LIB", "sourceLibraryName": "Kit",
                           "localSharedStyle": {"do_objectID": "ft1", "name": "Body"}}],
    "foreignSymbols": [
      {"_class": "MSImmutableForeignSymbol", "libraryID": "LIB", "sourceLibraryName": "Kit",
       "symbolMaster": {"_class": "symbolMaster", "name": "Button", "symbolID": "S1"},
       "originalMaster": {"_class": "symbolMaster", "name": "Button orig"}},
      {"_class": "MSImmutableForeignSymbol", "libraryID": "L2"},
      {"_class": "page"}
    ]})",
                         arena)
               ->Parse();
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->layerStyles.size(), 1u);
  EXPECT_EQ(r->layerStyles[0].name, "Shadowed");
  // The "value" object of a shared style is decoded into its style member.
  EXPECT_EQ((*r->layerStyles[0].style.shadows)[0].blurRadius, 4);
  ASSERT_EQ(r->textStyles.size(), 2u);
  EXPECT_EQ(r->textStyles[1].objectID, "t2");
  ASSERT_EQ(r->foreignTextStyles.size(), 1u);
  EXPECT_EQ(r->foreignTextStyles[0].libraryName, "Kit");
  EXPECT_EQ(r->foreignTextStyles[0].style.name, "Body");
  // The input has no foreignLayerStyles key, and the foreign text style must not end up in this
  // list.
  EXPECT_TRUE(r->foreignLayerStyles.empty());

  // Symbol master first, then the original master; the record without
  // masters and the page record give nothing.
  ASSERT_EQ(r->foreignSymbols.size(), 2u);
  const auto& a = r->foreignSymbols[0];
  EXPECT_EQ(a.libraryID, "LIB");
  EXPECT_EQ(a.sourceLibraryName, "Kit");
  EXPECT_EQ(a.symbolMasterName, "Button");
  EXPECT_EQ(a.symbolID, "S1");
  EXPECT_FALSE(a.isOriginalMaster);
  // Name and ID are given on the symbol itself, next to the whole decoded master they come from.
  EXPECT_EQ(a.symbolMasterDefinition.Name(), "Button");
  const auto& b = r->foreignSymbols[1];
  EXPECT_TRUE(b.isOriginalMaster);
  EXPECT_EQ(b.symbolMasterName, "Button orig");
  // This master has no symbolID in the input. It stays empty and is not filled with "S1" from the
  // symbol master of the same record.
  EXPECT_EQ(b.symbolID, "");
}

// A foreign record must have a fitting class: artboard is refused although a layer accepts it, and
// so is null. A member of the wrong kind in a record without any class reports the kind error.
TEST(Document, Failures) {
  struct Case {
    const char* name;
    const char* json;
    const support::Error* wantErr;
  } cases[] = {
      {"not json", "{", &json::ErrSyntax},
      {"style of wrong kind", R"({"layerStyles": {"objects": [{"value": {"fills": {}}}]}})",
       &json::ErrWrongKind},
      {"foreign record of another class", R"({"foreignSymbols": [{"_class": "artboard"}]})",
       &layer::ErrUnknownObjectClass},
      {"null foreign record", R"({"foreignSymbols": [null]})", &layer::ErrUnknownObjectClass},
      {"foreign record with bad kind", R"({"foreignSymbols": [{"libraryID": 5}]})",
       &json::ErrWrongKind},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Arena arena;
    auto r = document::New(tc.json, arena)->Parse();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(support::Is(r.error(), *tc.wantErr)) << r.error().message();
  }
  Arena arena;
  // Has to exist before Parse runs, since the diagnostic is written during the parse. The call to
  // text() below gives standard output back before either check can report a failure.
  StdoutCapture capture;
  auto r = document::New(R"({"foreignSymbols": [{"_class": "nope"}]})", arena)->Parse();
  EXPECT_EQ(capture.text(), "unknown class: \"nope\"\n");
  // Compared with ==, so Parse must hand on the decoder's error value itself, without wrapping it.
  EXPECT_EQ(r.error(), layer::ErrUnknownObjectClass);
}

// The build and version members stand at the top level of the JSON but arrive in info, and an
// unknown key is skipped.
TEST(Metadata, DecodesInfoAtTopLevel) {
  Arena arena;
  auto m = metadata::New(R"({
    "app": "com.example.app", "commit": "abc", "build": 123, "appVersion": "70.1",
    "variant": "NONAPPSTORE", "version": 136, "autosaved": 0,
    "saveHistory": ["NONAPPSTORE.123"], "fonts": ["Inter-Bold", "\u00c9"],
    "pagesAndArtboards": {
      "P1": {"name": "Page 1", "artboards": {"A1": {"name": "Home"}, "A1": {"name": "Again"}}},
      "P2": {"name": "Empty"}
    },
    "unknown": [1, 2]
  })",
                         arena)
               ->Parse();
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(m->info.app, "com.example.app");
  EXPECT_EQ(m->info.build, 123);
  EXPECT_EQ(m->info.version, 136);
  EXPECT_EQ(m->info.variant, "NONAPPSTORE");
  ASSERT_TRUE(m->fonts);
  EXPECT_EQ((*m->fonts)[1], "\xC3\x89");
  ASSERT_TRUE(m->pagesAndArtboard);
  const auto& pages = *m->pagesAndArtboard;
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages.at("P1").name, "Page 1");
  // A1 occurs twice under P1: the map keeps one entry, and the later name "Again" wins.
  ASSERT_EQ(pages.at("P1").artboards->size(), 1u);
  EXPECT_EQ(pages.at("P1").artboards->at("A1").name, "Again");
  // A page without the artboards key has no map at all, which differs from an empty one, so test
  // it before use.
  EXPECT_FALSE(pages.at("P2").artboards);
  // The maps are part of the decoded tree: their entries are in its arena.
  EXPECT_EQ(pages.get_allocator().resource(), arena.resource());
  // The inner map is checked on its own, because the outer map's memory resource does not prove
  // which one a map nested in its values uses.
  EXPECT_EQ(pages.at("P1").artboards->get_allocator().resource(), arena.resource());
}

// Missing and null members are accepted and leave their defaults, but a value of the wrong form
// fails the whole parse. As in layers, an integer must be spelled as one: 1e3 is refused although
// it equals 1000.
TEST(Metadata, MissingAndBadFields) {
  Arena arena;
  auto m = metadata::New(R"({"app": null})", arena)->Parse();
  ASSERT_TRUE(m.ok());
  EXPECT_FALSE(m->pagesAndArtboard);
  EXPECT_FALSE(m->fonts);
  EXPECT_EQ(m->info.app, "");

  for (const char* json : {R"({"build": "123"})", R"({"build": 1.5})", R"({"version": 1e3})",
                           R"({"fonts": [1]})", R"({"pagesAndArtboards": []})", "[]"}) {
    SCOPED_TRACE(json);
    // Only the failure is checked, not which error it is. The arena is shared by all these parses,
    // so a failed one must leave it usable for the next.
    auto bad = metadata::New(json, arena)->Parse();
    EXPECT_FALSE(bad.ok());
  }
}

}  // namespace
