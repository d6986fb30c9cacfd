// Whole output trees compared byte for byte with the expected files under
// tests/e2e/expected/<case>/. After a deliberate change of the output, run
// the test with SKETCH_UPDATE_EXPECTED=1 to rewrite them, then review the
// diff.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "e2e.h"
#include "support/version.h"
#include "testkit/base64.h"
#include "testkit/plist.h"

namespace {

namespace fs = std::filesystem;
using e2e::Base;
using testing::HasSubstr;
using testing_support::Lines;
using testing_support::ReadTree;

// Runs the program on three documents, one read from the examples directory and two assembled here
// as JSON text, with sequential processing switched off and on. Each run of a document is held
// against the same expected directory, so both modes must produce the same bytes. The string
// helpers return JSON fragments that are joined without escaping or checking, so their arguments
// must already be valid JSON text. Ids tie the fragments together across pages, document and
// metadata, so changing one usually means changing its references and the expected files too.
const std::string kExpected = std::string(SKETCH_SOURCE_DIR) + "/tests/e2e/expected/";

// The metadata names the commit the program was built from; the expected
// files hold a placeholder instead so that they survive the next commit.
void maskGitHash(std::string& data) {
  // The key takes in the field name and both quotes, so the same digits elsewhere in a file stay
  // as they are and still count in the comparison.
  const std::string hash = "\"gitHash\":\"" + std::string(version::GitHash) + "\"";
  // The search resumes at the placeholder just written, not after it, so the loop ends because the
  // placeholder no longer matches. That relies on version::GitHash not being the text GITHASH
  // itself.
  for (size_t at = data.find(hash); at != std::string::npos; at = data.find(hash, at)) {
    data.replace(at, hash.size(), "\"gitHash\":\"GITHASH\"");
  }
}

// Works in two modes: it either replaces the expected directory with the masked output and checks
// nothing, or compares the two trees in both directions. Differences are added as non-fatal
// failures, so one run reports every file that is missing, changed or unexpected. The function
// must stay void, because ASSERT_FALSE returns from it without a value.
void compareWithExpected(const std::string& outDir, const std::string& name) {
  auto got = ReadTree(outDir);
  // Masking comes before the choice of mode, so a rewritten expected file gets the placeholder as
  // well, and the byte offsets reported below refer to the masked text.
  for (auto& [path, data] : got) maskGitHash(data);
  const std::string dir = kExpected + name;
  const char* update = std::getenv("SKETCH_UPDATE_EXPECTED");
  // The null test has to come first, since a std::string must not be built from a null pointer.
  // Any value other than 1, such as 0 or an empty one, still compares.
  if (update && std::string(update) == "1") {
    std::error_code ec;
    // The old directory goes first, because a file the program no longer writes would otherwise
    // stay behind and be reported as missing on the next comparison. The error_code overload
    // reports through ec instead of throwing.
    fs::remove_all(dir, ec);
    for (const auto& [path, data] : got) {
      // Paths in the tree can have directories of their own, and the case directory itself has
      // just been removed, so the parents are made again for each file.
      fs::create_directories(fs::path(dir + "/" + path).parent_path());
      testing_support::WriteFile(dir + "/" + path, data);
    }
    return;
  }
  auto want = ReadTree(dir);
  // An empty tree would otherwise show up as one "unexpected" failure per output file, hiding the
  // real cause, such as a new case whose files were not generated yet. This leaves only this
  // function; the calling test goes on with its next run.
  ASSERT_FALSE(want.empty()) << "no expected files in " << dir;
  for (const auto& [path, data] : want) {
    auto it = got.find(path);
    if (it == got.end()) {
      ADD_FAILURE() << "missing " << path;
      continue;
    }
    if (it->second == data) continue;
    // Counts the bytes both texts share from the start. When one is a prefix of the other, the
    // count stops at the shorter length: for "abc" and "abcd" it is 3.
    size_t at = 0;
    while (at < data.size() && at < it->second.size() && data[at] == it->second[at]) ++at;
    // Starts the excerpt up to 60 bytes before the difference. With a difference at 200 it covers
    // bytes 140 to 299, and with one at 10 it covers 0 to 159. The test for small offsets is
    // needed because at is unsigned and at - 60 would wrap round. As from never exceeds either
    // length, substr cannot throw.
    size_t from = at < 60 ? 0 : at - 60;
    ADD_FAILURE() << path << " differs at byte " << at << "\n  want: ..."
                  << data.substr(from, 160) << "\n  got:  ..." << it->second.substr(from, 160);
  }
  // The loop above only looks up expected paths, so extra output needs this second pass the other
  // way.
  for (const auto& [path, data] : got) {
    if (!want.count(path)) ADD_FAILURE() << "unexpected " << path;
  }
}

class Golden : public e2e::Run {};

TEST_F(Golden, ExampleDocument) {
  const std::string example = std::string(SKETCH_SOURCE_DIR) + "/examples/example.sketch";
  std::map<std::string, std::string> first;
  for (const char* seq : {"0", "1"}) {
    SCOPED_TRACE(seq);
    // The input is a real file from the source tree, so this test calls the program directly
    // instead of going through Write and Convert as the others do.
    auto r = testing_support::RunSketch(
        {"-output", Out(), "-cdn-prefix", "https://cdn.example.com/doc", example},
        {std::string("VANDRIX_SEQUENTIAL_PROCESSING=") + seq}, dir().path());
    // Stops the test on a failed run, so that an incomplete tree is neither compared nor, in
    // update mode, saved as the expected one.
    ASSERT_EQ(r.status, 0) << r.err;
    compareWithExpected(Out(), "example");
  }
}

// ---- a document with every layer kind, symbols, overrides, shared and
// foreign styles, and foreign symbols ----

const char kStyle[] =
    R"({"_class":"style","miterLimit":10,"windingRule":1,"fills":[{"_class":"fill","isEnabled":true,)"
    R"("fillType":0,"color":{"_class":"color","alpha":1,"blue":0.25,"green":0.5,"red":0.75},)"
    R"("contextSettings":{"_class":"graphicsContextSettings","blendMode":0,"opacity":1}}],)"
    R"("borders":[{"_class":"border","isEnabled":true,"fillType":0,"position":1,"thickness":1.5,)"
    R"("color":{"_class":"color","alpha":0.5,"blue":0,"green":0,"red":0}}],)"
    R"("shadows":[{"_class":"shadow","isEnabled":true,"blurRadius":4,"offsetX":0,"offsetY":2,)"
    R"("spread":0,"color":{"_class":"color","alpha":0.3,"blue":0,"green":0,"red":0}}],)"
    R"("contextSettings":{"_class":"graphicsContextSettings","blendMode":0,"opacity":1}})";

// Takes whole numbers only; rect() below builds the same kind of object from text when a test
// needs fractions.
std::string frame(int x, int y, int w, int h) {
  return R"({"_class":"rect","constrainProportions":false,"x":)" + std::to_string(x) +
         R"(,"y":)" + std::to_string(y) + R"(,"width":)" + std::to_string(w) +
         R"(,"height":)" + std::to_string(h) + "}";
}

// Three points of a triangle, with coordinates between 0 and 1. The first and last are plain
// corners without handles, while the middle one has both handles, a corner radius of 2 and another
// curve mode, so both sorts of point occur in each shape.
std::string points() {
  return R"([{"_class":"curvePoint","cornerRadius":0,"curveFrom":"{0, 0}","curveMode":1,)"
         R"("curveTo":"{0, 0}","hasCurveFrom":false,"hasCurveTo":false,"point":"{0.5, 0}"},)"
         R"({"_class":"curvePoint","cornerRadius":2,"curveFrom":"{1, 0.8}","curveMode":2,)"
         R"("curveTo":"{0.9, 1}","hasCurveFrom":true,"hasCurveTo":true,"point":"{1, 1}"},)"
         R"({"_class":"curvePoint","cornerRadius":0,"curveFrom":"{0, 1}","curveMode":1,)"
         R"("curveTo":"{0, 1}","hasCurveFrom":false,"hasCurveTo":false,"point":"{0, 1}"}])";
}

// The class doubles as the layer's name. Each shape is 20 wide, so the steps of 30 used by
// kindsPage leave gaps of 10 between neighbours.
std::string shape(const std::string& cls, const std::string& id, int x) {
  return R"({"_class":")" + cls + R"(","do_objectID":")" + id + R"(","name":")" + cls +
         R"(","isVisible":true,"frame":)" + frame(x, 0, 20, 20) + R"(,"style":)" + kStyle +
         R"(,"isClosed":true,"pointRadiusBehaviour":1,"points":)" + points() + "}";
}

// The text goes into the JSON as given, so the caller escapes it. The single attribute run covers
// the first two characters: all of "OK", but only "Hi" of the longer label in kindsPage, which
// leaves the rest of that label without attributes.
std::string textLayer(const std::string& id, const std::string& text) {
  return R"({"_class":"text","do_objectID":")" + id + R"(","name":"Label","frame":)" +
         frame(0, 40, 80, 20) +
         R"(,"glyphBounds":"{{0, 2}, {40, 15}}","textBehaviour":1,"attributedString":)"
         R"({"_class":"attributedString","string":")" + text +
         R"(","attributes":[{"_class":"stringAttribute","location":0,"length":2,"attributes":)"
         R"({"MSAttributedStringFontAttribute":{"_class":"fontDescriptor","attributes":)"
         R"({"name":"Menlo-Bold","size":12}},"MSAttributedStringColorAttribute":)"
         R"({"_class":"color","alpha":1,"blue":0.1,"green":0.2,"red":0.3},"kerning":0.5,)"
         R"("paragraphStyle":{"_class":"paragraphStyle","alignment":2}}}]},"style":)" +
         kStyle + "}";
}

std::string kindsPage() {
  std::string shapes = shape("rectangle", "K-rect", 0) + "," + shape("oval", "K-oval", 30) + "," +
                       shape("triangle", "K-tri", 60) + "," + shape("polygon", "K-poly", 90) +
                       "," + shape("star", "K-star", 120) + "," + shape("shapePath", "K-path", 150);
  // The two children overlap on purpose or not at all by position: the rectangle spans x from 0 to
  // 20 and the oval from 10 to 30, so they share a strip 10 wide.
  std::string shapeGroup = R"({"_class":"shapeGroup","do_objectID":"K-sg","name":"Union","frame":)" +
                           frame(0, 80, 40, 40) + R"(,"style":)" + kStyle + R"(,"layers":[)" +
                           shape("rectangle", "K-sg-a", 0) + "," + shape("oval", "K-sg-b", 10) +
                           "]}";
  // The label passes through two levels of escaping. The C++ literal yields Hi \"there\" <&>, and
  // the JSON parser turns that into Hi "there" <&>, so quotes and markup characters both reach the
  // output code.
  std::string group = R"({"_class":"group","do_objectID":"K-group","name":"Group","frame":)" +
                      frame(10, 10, 200, 200) + R"(,"groupLayout":{"_class":"MSImmutableFreeformGroupLayout"},"layers":[)" +
                      shapes + "," + shapeGroup + "," + textLayer("K-text", "Hi \\\"there\\\" <&>") + "]}";
  // The reference has no file extension, while the archive entry written by the test is
  // images/0123abcd.png.
  std::string bitmap = R"({"_class":"bitmap","do_objectID":"K-bitmap","name":"Photo","frame":)" +
                       frame(0, 220, 30, 30) +
                       R"(,"clippingMask":"{{0, 0}, {1, 1}}","image":{"_class":"MSJSONFileReference",)"
                       R"("_ref_class":"MSImageData","_ref":"images/0123abcd"}})";
  std::string slice = R"({"_class":"slice","do_objectID":"K-slice","name":"Slice","frame":)" +
                      frame(0, 0, 50, 50) + "}";
  // The flow points at K-board2, an artboard that symbolsPage puts on the other page, so the
  // target is not found within this page.
  std::string hotspot = R"({"_class":"MSImmutableHotspotLayer","do_objectID":"K-hot","name":"Hot","frame":)" +
                        frame(0, 0, 10, 10) +
                        R"(,"flow":{"_class":"MSImmutableFlowConnection","animationType":1,"destinationArtboardID":"K-board2"}})";
  // The layout numbers agree with one another: 5 columns of 60 and 4 gutters of 20 make 300 + 80 =
  // 380, the total width. The layout is enabled and the grid is not, so both states of the flag
  // are present.
  std::string board = R"({"_class":"artboard","do_objectID":"K-board","name":"Kinds","frame":)" +
                      frame(0, 0, 400, 300) +
                      R"(,"hasBackgroundColor":true,"backgroundColor":{"_class":"color","alpha":1,"blue":1,"green":1,"red":1},)"
                      R"("layout":{"_class":"layoutGrid","isEnabled":true,"columnWidth":60,"gutterWidth":20,"numberOfColumns":5,"totalWidth":380},)"
                      R"("grid":{"_class":"simpleGrid","isEnabled":false,"gridSize":8,"thickGridTimes":10},"layers":[)" +
                      group + "," + bitmap + "," + slice + "," + hotspot + "]}";
  return e2e::Page({board});
}

std::string symbolsPage() {
  // The master sits directly on the page, beside the artboard that holds its instance. Its
  // override property names the text layer by id, as the layer id, an underscore and the property,
  // so renaming K-mtext means changing this name and the instance's override as well.
  std::string master =
      R"({"_class":"symbolMaster","do_objectID":"K-master","name":"Button","symbolID":"SYM-1","changeIdentifier":2,)"
      R"("frame":)" + frame(500, 0, 80, 30) +
      R"(,"overrideProperties":[{"_class":"MSImmutableOverrideProperty","overrideName":"K-mtext_stringValue","canOverride":true}],)"
      R"("layers":[)" + textLayer("K-mtext", "OK") + "," + shape("rectangle", "K-mrect", 0) + "]}";
  // Shares SYM-1 with the master above. The first two overrides address layers inside that master,
  // by text and by image. The third names a layer, K-nested, that the master does not have, and a
  // symbol, SYM-2, that none of this document's masters defines.
  std::string instance =
      R"({"_class":"symbolInstance","do_objectID":"K-inst","name":"Button","symbolID":"SYM-1","frame":)" +
      frame(10, 10, 80, 30) +
      R"(,"overrideValues":[{"_class":"overrideValue","overrideName":"K-mtext_stringValue","value":"Cancel"},)"
      R"({"_class":"overrideValue","overrideName":"K-mrect_image","value":{"_class":"MSJSONFileReference","_ref_class":"MSImageData","_ref":"images/feedbeef"}},)"
      R"({"_class":"overrideValue","overrideName":"K-nested_symbolID","value":"SYM-2"}]})";
  std::string board = R"({"_class":"artboard","do_objectID":"K-board2","name":"Screen","frame":)" +
                      frame(0, 0, 100, 100) + R"(,"layers":[)" + instance + "]}";
  return e2e::Page({master, board});
}

std::string kindsDocument() {
  std::string foreignMaster =
      R"({"_class":"symbolMaster","do_objectID":"K-fmaster","name":"Lib Button","symbolID":"FSYM","frame":)" +
      frame(0, 0, 20, 20) + R"(,"layers":[)" + shape("oval", "K-foval", 0) + "]}";
  // One operand next to each literal has to be a std::string, since two character arrays cannot be
  // added; hence the conversion of kStyle. The shared and foreign styles reuse the very style the
  // shapes carry.
  return R"({"_class":"document","layerStyles":{"_class":"sharedStyleContainer","objects":[)"
         R"({"_class":"sharedStyle","do_objectID":"SS-1","name":"Card","value":)" +
         std::string(kStyle) +
         R"(}]},"layerTextStyles":{"_class":"sharedTextStyleContainer","objects":[)"
         R"({"_class":"sharedStyle","do_objectID":"TS-1","name":"Body","value":{"_class":"style",)"
         R"("textStyle":{"_class":"textStyle","verticalAlignment":1,"encodedAttributes":)"
         R"({"MSAttributedStringFontAttribute":{"_class":"fontDescriptor","attributes":{"name":"Helvetica","size":14}},)"
         R"("paragraphStyle":{"_class":"paragraphStyle","alignment":0}}}}}]},)"
         R"("foreignLayerStyles":[{"_class":"MSImmutableForeignLayerStyle","libraryID":"LIB-1",)"
         R"("sourceLibraryName":"Shared Lib","localSharedStyle":{"_class":"sharedStyle","do_objectID":"FS-1",)"
         R"("name":"Lib Card","value":)" + std::string(kStyle) +
         R"(}}],"foreignTextStyles":[],"foreignSymbols":[{"_class":"MSImmutableForeignSymbol",)"
         R"("do_objectID":"K-foreign","libraryID":"LIB-1","sourceLibraryName":"Shared Lib","symbolMaster":)" +
         foreignMaster + "}]}";
}

// The keys P1 and P2 match the page file names in the test, and the symbol master is listed under
// artboards next to the real one.
const char kKindsMeta[] =
    R"({"app":"com.bohemiancoding.sketch3","appVersion":"70.0","build":1,"version":121,)"
    R"("pagesAndArtboards":{"P1":{"name":"Kinds","artboards":{"K-board":{"name":"Kinds"}}},)"
    R"("P2":{"name":"Symbols","artboards":{"K-master":{"name":"Button"},"K-board2":{"name":"Screen"}}}},)"
    R"("fonts":["Menlo-Bold"]})";

TEST_F(Golden, EveryLayerKind) {
  // The image entry holds plain text, and the run is still expected to succeed without a message,
  // so the conversion must not depend on the picture being readable.
  Write(Base({{"document.json", kindsDocument()},
              {"meta.json", kKindsMeta},
              {"pages/P1.json", kindsPage()},
              {"pages/P2.json", symbolsPage()},
              {"images/0123abcd.png", "not really a png"}}));
  for (const char* seq : {"0", "1"}) {
    SCOPED_TRACE(seq);
    auto r = Convert({"-cdn-prefix", "https://cdn.example.com/k"},
                     {std::string("VANDRIX_SEQUENTIAL_PROCESSING=") + seq});
    ASSERT_EQ(r.status, 0) << r.err;
    // No log level is passed here, so a normal run has to leave standard error empty;
    // SymbolsDocument asks for info and checks the records.
    EXPECT_EQ(r.err, "");
    compareWithExpected(Out(), "kinds");
  }
}

// ---- symbols: both override forms, foreign symbols that share an object id,
// shared and foreign styles, bitmap bounds and an archived text layer ----

std::string imageRef(const std::string& ref) {
  // The reference is written exactly as given, which lets callers vary its form: with an
  // extension, without one, or with a leading slash.
  return R"({"_class":"MSJSONFileReference","_ref_class":"MSImageData","_ref":")" + ref + R"("})";
}

// Numbers come as text so that values such as 7.9 or 120.7 appear in the JSON exactly as written;
// std::to_string would turn 7.9 into 7.900000.
std::string rect(const std::string& x, const std::string& y, const std::string& w,
                 const std::string& h) {
  return R"({"_class":"rect","x":)" + x + R"(,"y":)" + y + R"(,"width":)" + w + R"(,"height":)" +
         h + "}";
}

// Here frame is finished JSON, normally from rect(), and the parameter hides the function of the
// same name. The id also serves as the layer's name.
std::string bitmap(const std::string& id, const std::string& frame, const std::string& ref) {
  return R"({"_class":"bitmap","do_objectID":")" + id + R"(","name":")" + id + R"(","frame":)" +
         frame + R"(,"clippingMask":"{{0, 0}, {1, 1}}","image":)" + imageRef(ref) + "}";
}

// The layers argument is the inside of a JSON list: layers joined by commas, without brackets. An
// empty string is valid and gives a master with no layers.
std::string master(const std::string& id, const std::string& name, const std::string& symbolID,
                   const std::string& layers) {
  return R"({"_class":"symbolMaster","do_objectID":")" + id + R"(","name":")" + name +
         R"(","symbolID":")" + symbolID + R"(","frame":)" + rect("10", "20", "10", "10") +
         R"(,"layers":[)" + layers + "]}";
}

// Both foreign symbols have a master with object id M but different symbol ids, A and B, which is
// what triggers the "referred by multiple symbols IDs" records the test expects. Only the first
// also has an original master. Each library appears in two places, Lib A in a layer style and a
// symbol, Lib B in a text style and a symbol.
std::string symbolsDocument() {
  // The layer parser does not walk foreign masters, so this bitmap keeps a
  // zero image size.
  std::string logo = bitmap("F-logo", rect("2", "3", "7.9", "3"), "images/logo.png");
  // Shared styles are not part of any layer tree, so the image of the first
  // one keeps its reference as written.
  return R"({"_class":"document","layerStyles":{"_class":"sharedStyleContainer","objects":[)"
         R"({"_class":"sharedStyle","do_objectID":"LS-1","name":"Card","value":{"_class":"style",)"
         R"("fills":[{"_class":"fill","isEnabled":true,"fillType":0,)"
         R"("color":{"_class":"color","alpha":0.5,"blue":0,"green":0.5,"red":1},"image":)" +
         imageRef("images/shared.png") +
         R"(}]}}]},)"
         R"("foreignLayerStyles":[{"_class":"MSImmutableForeignLayerStyle","libraryID":"L-A",)"
         R"("sourceLibraryName":"Lib A","localSharedStyle":{"_class":"sharedStyle",)"
         R"("do_objectID":"FLS-1","name":"Lib Card","value":{"_class":"style","borders":[)"
         R"({"_class":"border","isEnabled":false,"fillType":0,"position":0,"thickness":2,)"
         R"("color":{"_class":"color","alpha":1,"blue":1,"green":0,"red":0}}]}}}],)"
         R"("layerTextStyles":{"_class":"sharedTextStyleContainer","objects":[)"
         R"({"_class":"sharedStyle","do_objectID":"TS-1","name":"Body","value":{"_class":"style",)"
         R"("textStyle":{"_class":"textStyle","verticalAlignment":2,"encodedAttributes":{)"
         R"("MSAttributedStringFontAttribute":{"_class":"fontDescriptor","attributes":)"
         R"({"name":"Helvetica","size":14}},"MSAttributedStringColorAttribute":)"
         R"({"_class":"color","alpha":0.5,"blue":1,"green":0,"red":0},"kerning":0,"ligature":0,)"
         R"("paragraphStyle":{"_class":"paragraphStyle","alignment":1}}}}}]},)"
         R"("foreignTextStyles":[{"_class":"MSImmutableForeignTextStyle","libraryID":"L-B",)"
         R"("sourceLibraryName":"Lib B","localSharedStyle":{"_class":"sharedStyle",)"
         R"("do_objectID":"FTS-1","name":"Lib Body","value":{"_class":"style","textStyle":)"
         R"({"_class":"textStyle","verticalAlignment":0,"encodedAttributes":)"
         R"({"MSAttributedStringFontAttribute":{"_class":"fontDescriptor","attributes":)"
         R"({"name":"Menlo","size":11}}}}}}}],"foreignSymbols":[)"
         R"({"_class":"MSImmutableForeignSymbol","do_objectID":"FS-1","libraryID":"L-A",)"
         R"("sourceLibraryName":"Lib A","symbolMaster":)" +
         master("M", "Button", "A", "") + R"(,"originalMaster":)" +
         master("O", "Button Original", "A0", logo) +
         R"(},{"_class":"MSImmutableForeignSymbol","do_objectID":"FS-2","libraryID":"L-B",)"
         R"("sourceLibraryName":"Lib B","symbolMaster":)" +
         master("M", "Icon", "B", "") + "}]}";
}

// "Hello Bob" in two runs: "Hello " with an RGB colour, a 12 pt font and a
// paragraph style whose tab stops are the archive's null, then "Bob" with a
// translucent colour, kerning and a fractional font size.
std::string archivedTextLayer() {
  testkit::plist::Writer w;
  testkit::plist::ArchiveBuilder a(w);
  // The component text ends in a NUL byte that belongs to the data, so callers pass a string_view
  // with an explicit length: 10 characters and the NUL make 11 for the first colour, 9 and the NUL
  // make 10 for the second. Without the length the view would stop before the NUL.
  auto color = [&](std::string_view rgb) {
    return a.U(a.Object("NSColor", {{"NSColorSpace", w.Int(1)}, {"NSRGB", w.Data(rgb)}}));
  };
  // Despite its name, size is not a point size but the result of an earlier w.Int or w.Real call.
  // That is how one helper serves both a whole 12 and a fractional 14.5.
  auto font = [&](const char* name, int size) {
    int attributes =
        a.NSDict({{"NSFontNameAttribute", w.Ascii(name)}, {"NSFontSizeAttribute", size}});
    return a.U(a.Object("NSFontDescriptor", {{"NSFontDescriptorAttributes", a.U(attributes)}}));
  };
  int first = a.NSDict(
      {{"NSColor", color(std::string_view("0.5 0.25 0\0", 11))},
       {"MSAttributedStringFontAttribute", font("Menlo", w.Int(12))},
       {"NSParagraphStyle", a.U(a.Object("NSMutableParagraphStyle",
                                         {{"NSAlignment", w.Int(2)}, {"NSTabStops", a.U(0)}}))}});
  int second = a.NSDict({{"NSColor", color(std::string_view("1 0 0 0.5\0", 10))},
                         {"NSKern", w.Real(1.5)},
                         {"MSAttributedStringFontAttribute", font("Menlo-Bold", w.Real(14.5))},
                         {"NSParagraphStyle",
                          a.U(a.Object("NSMutableParagraphStyle", {{"NSAlignment", w.Int(1)}}))}});
  int text = a.Object("NSMutableString", {{"NS.string", w.Ascii("Hello Bob")}});
  // The order follows the text, with the style of "Hello " before that of "Bob"; 6 and 3 bytes add
  // up to the 9 of the whole string. Swapping the two would swap the styles of the runs.
  int styles = a.Object("NSMutableArray", {{"NS.objects", w.Array({a.U(first), a.U(second)})}});
  // Runs of 6 and 3 bytes; the closing zero byte ends the table.
  int runs =
      a.Object("NSMutableData", {{"NS.data", w.Data(std::string_view("\x06\x00\x03\x01\x00", 5))}});
  // The root comes last because it refers to the results of the calls above, and it is what Finish
  // is given.
  int root = a.Object(
      "NSAttributedString",
      {{"NSString", a.U(text)}, {"NSAttributes", a.U(styles)}, {"NSAttributeInfo", a.U(runs)}});
  // Some documents hold the archive text with its slashes escaped once more
  // (a backslash left in the decoded string); those still decode.
  std::string archive;
  // A slash is the only base64 character changed here. For example, ab/c is stored in the page as
  // ab\\/c, and the JSON parser reads that as ab\/c, leaving one backslash for the archive decoder
  // to cope with.
  for (char c : testkit::Base64(a.Finish(root))) {
    archive += c == '/' ? std::string(R"(\\/)") : std::string(1, c);
  }
  return R"({"_class":"text","do_objectID":"T-arch","name":"Archived","frame":)" +
         rect("5", "6", "90", "20") +
         R"(,"glyphBounds":"{{1, 2}, {30, 12}}","textBehaviour":1,"attributedString":)"
         R"({"_class":"MSAttributedString","archivedAttributedString":{"_archive":")" +
         archive + R"("}}})";
}

// The overrides argument is pasted straight after the frame, so it must bring its own leading
// comma, as in ,"overrides":null. Every instance refers to SYM-1, the master on the page P1.
std::string instance(const std::string& id, const std::string& overrides) {
  return R"({"_class":"symbolInstance","do_objectID":")" + id + R"(","name":")" + id +
         R"(","symbolID":"SYM-1","frame":)" + rect("0", "0", "10", "10") + overrides + "}";
}

std::string screensPage() {
  // B-2 comes second in walk order and so takes B-1's whole-number size.
  std::string b1 = bitmap("B-1", rect("10", "20", "120.7", "80.2"), "images/abc.png");
  std::string b2 = bitmap("B-2", rect("5", "5", "30", "30"), "images/abc.png");
  // B-1 is nested in this group while B-2 lies directly on the artboard, so the two uses of
  // images/abc.png are at different depths.
  std::string group = R"({"_class":"group","do_objectID":"G-1","name":"Group","frame":)" +
                      rect("30", "30", "200", "200") + R"(,"layers":[)" + b1 + "]}";
  // The image of this fill has a leading slash and no extension, unlike the other references on
  // the page.
  std::string pattern =
      R"({"_class":"rectangle","do_objectID":"R-fill","name":"Pattern","frame":)" +
      rect("0", "0", "50", "50") +
      R"(,"style":{"_class":"style","fills":[{"_class":"fill","isEnabled":true,"fillType":4,)"
      R"("patternFillType":1,"patternTileScale":1,"color":{"_class":"color","alpha":1,"blue":0,)"
      R"("green":0,"red":0},"image":)" +
      imageRef("/images/pattern") + R"(}]},"isClosed":true,"points":)" + points() + "}";
  // The raw literal leaves the backslashes to the JSON parser, which yields quotes, a control
  // character and the line separator U+2028, all of which the output has to escape or keep
  // correctly. N-1 nests a further object with its own symbol and image, so the conversion has to
  // descend a level.
  std::string legacy = instance(
      "I-legacy", R"(,"overrides":{"T-1":"Hi <b> & \"q\"\u0007\u2028","symbolID":"SYM-9","R-1":)" +
                      imageRef("images/abc.png") + R"(,"N-1":{"symbolID":"SYM-7","R-2":)" +
                      imageRef("images/def.jpeg") + "}}");
  // Covers values of several types: a colour object, a string where a colour would be expected,
  // text with markup characters, an image and a number. The last name has no underscore, so it
  // cannot be split into a layer id and a property.
  std::string values =
      instance("I-values",
               R"(,"overrideValues":[)"
               R"({"_class":"overrideValue","overrideName":"L1_fillColor","value":)"
               R"({"_class":"color","alpha":0.25,"blue":1,"green":0,"red":0.2}},)"
               R"({"_class":"overrideValue","overrideName":"L2_fillColor","value":"red"},)"
               R"({"_class":"overrideValue","overrideName":"L3_stringValue","value":"Hi & <bye>"},)"
               R"({"_class":"overrideValue","overrideName":"L4_image","value":)" +
                   imageRef("images/ov.png") +
                   R"(},{"_class":"overrideValue","overrideName":"L5_opacity","value":0.5},)"
                   R"({"_class":"overrideValue","overrideName":"nosuffix","value":"x"}])");
  // Legacy overrides that are not an object leave the override values as
  // they came.
  std::string unreadable =
      instance("I-unreadable", R"(,"overrides":["x"],"overrideValues":[{"_class":"overrideValue",)"
                               R"("overrideName":"L4_image","value":)" +
                                   imageRef("images/ov.png") + "}]");
  // The order of the layers matters: the group holding B-1 must stay ahead of B-2, or the shared
  // image would take its size from the other bitmap. Two more instances cover an empty override
  // list and overrides that are null.
  std::string board = R"({"_class":"artboard","do_objectID":"A-board","name":"Board","frame":)" +
                      rect("100", "50", "400", "300") + R"(,"layers":[)" + group + "," + b2 + "," +
                      pattern + "," + legacy + "," + values + "," +
                      instance("I-empty", R"(,"overrideValues":[])") + "," +
                      instance("I-null", R"(,"overrides":null)") + "," + unreadable + "]}";
  return e2e::Page({board});
}

// M_B is a foreign symbol file, listed here to show that those are recorded
// as symbol masters too.
const char kSymbolsMeta[] =
    R"({"app":"com.bohemiancoding.sketch3","commit":"c0ffee","build":67048,"appVersion":"52.1",)"
    R"("variant":"NONAPPSTORE","version":112,"autosaved":1,"saveHistory":["NONAPPSTORE.67048"],)"
    R"("pagesAndArtboards":{"P2":{"name":"Screens","artboards":{"A-board":{"name":"Board"}}},)"
    R"("P1":{"name":"Symbols","artboards":{"S-master":{"name":"Master"},"M_B":{"name":"Icon"}}}},)"
    R"("fonts":["Menlo","Helvetica"]})";

TEST_F(Golden, SymbolsDocument) {
  Write(Base(
      {{"document.json", symbolsDocument()},
       {"meta.json", kSymbolsMeta},
       {"pages/P1.json", e2e::Page({master("S-master", "Master", "SYM-1", archivedTextLayer())})},
       {"pages/P2.json", screensPage()}}));
  // Holds the tree of the first run and stays empty until then, which is how the loop below
  // recognises that run.
  std::map<std::string, std::string> first;
  // Twice in parallel and once sequentially: the trees must be identical.
  for (const char* seq : {"0", "0", "1"}) {
    SCOPED_TRACE(seq);
    // The info level produces the records checked below. The metadata name contains a parent step,
    // so the expected tree also settles where such a name ends up.
    auto r = Convert({"-cdn-prefix", "https://cdn.example.com/s", "-metafile-name",
                      "meta/../info.json", "-log-level", "info"},
                     {std::string("VANDRIX_SEQUENTIAL_PROCESSING=") + seq});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    auto lines = Lines(r.err);
    // This has to be fatal, because the checks that follow index into lines.
    ASSERT_EQ(lines.size(), 7u) << r.err;
    // The first four records are compared by position, as their order must not vary between runs.
    // The page records are searched for in the whole text instead, since pages handled in parallel
    // may finish in either order.
    EXPECT_EQ(
        lines[0],
        R"({"id":"0","level":"info","msg":"symbol source M is referred by multiple symbols IDs: A"})");
    EXPECT_EQ(lines[1], R"({"id":"0","level":"info","msg":"created new library record: Lib A"})");
    EXPECT_EQ(
        lines[2],
        R"({"id":"0","level":"info","msg":"symbol source M is referred by multiple symbols IDs: B"})");
    EXPECT_EQ(lines[3], R"({"id":"0","level":"info","msg":"created new library record: Lib B"})");
    EXPECT_THAT(r.err, HasSubstr(R"("msg":"page pages/P1.json [done]")"));
    EXPECT_THAT(r.err, HasSubstr(R"("msg":"page pages/P2.json [done]")"));
    compareWithExpected(Out(), "symbols");
    if (first.empty()) {
      first = ReadTree(Out());
    } else {
      // Compares the runs with each other directly. This still checks something in update mode,
      // where compareWithExpected only writes files and returns.
      EXPECT_TRUE(ReadTree(Out()) == first);
    }
  }
}

}  // namespace
