// The layer tree parser and the page parser.
#include "input/parser.h"

#include <gtest/gtest.h>

#include <string>

#include "capture.h"
#include "input/classes.h"
#include "input/errors.h"
#include "support/json_reader.h"

namespace {

using input_test::AttribText;
using input_test::RecordingLog;
using input_test::StdoutCapture;
using layer::Arena;
using layer::Layer;

// The parser is a temporary, gone at the end of the statement, so the result must not depend on
// it. The text is passed as a view; the callers keep both it and the arena alive while they read
// the layers.
support::Result<layer::ParseResult> parse(std::string_view json, Arena& arena) {
  return layer::NewParser(json, arena)->Parse();
}

TEST(Parser, PageWithoutChildrenYieldsEmptyList) {
  for (const char* json : {R"({"_class": "page"})", R"({"_class": "page", "layers": []})",
                           R"({"_class": "page", "layers": null})"}) {
    SCOPED_TRACE(json);
    Arena arena;
    auto r = page::New(json, arena)->Parse();
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_TRUE(r->empty());
  }
}

TEST(Parser, RootMustBePageOrForeignSymbol) {
  // A root gets the same error whether it is null, has no class, or has a known class that cannot
  // be a root. Broken JSON is kept apart as ErrSyntax.
  struct Case {
    const char* name;
    const char* json;
  } cases[] = {
      {"artboard root", R"({"_class": "artboard", "layers": []})"},
      {"null root", "null"},
      {"no class", "{}"},
      {"style root", R"({"_class": "style"})"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Arena arena;
    auto r = parse(tc.json, arena);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), layer::ErrUnknownObjectClass);
  }
  Arena arena;
  EXPECT_TRUE(support::Is(parse("[", arena).error(), json::ErrSyntax));
}

TEST(Parser, BitmapsShareTheFirstSizeOfTheirReference) {
  // The first bitmap met with a reference sets the image size for later ones. "images/a" is 100x50
  // from the first bitmap, so the 30x30 bitmap in the group also gets an image of 100x50, while
  // its own frame stays 30 wide. Sizes come from the frame and lose their fraction: 99.9 gives 99.
  std::string_view json = R"({"_class": "page", "layers": [
    {"_class": "artboard", "layers": [
      {"_class": "bitmap", "frame": {"width": 100, "height": 50},
       "image": {"_class": "MSJSONFileReference", "_ref_class": "MSImageData", "_ref": "images/a"},
       "clippingMask": "{{0, 0}, {1, 1}}", "fillReplacesImage": true,
       "nineSliceScale": "{1, 1}", "backgroundColor": {}, "layers": [], "groupLayout": {}},
      {"_class": "group", "layers": [
        {"_class": "bitmap", "frame": {"width": 30, "height": 30}, "image": {"_ref": "images/a"}},
        {"_class": "bitmap", "frame": {"width": 99.9, "height": 1e30}, "image": {"_ref": "images/b"}}
      ]},
      {"_class": "bitmap", "frame": {"width": -3, "height": 2}}
    ]}]})";
  Arena arena;
  auto r = parse(json, arena);
  ASSERT_TRUE(r.ok()) << r.error().message();
  const Layer& artboard = r->layers.at(0);
  const Layer& first = artboard.layers->at(0);
  ASSERT_TRUE(first.bitmapLayer);
  EXPECT_EQ(first.bitmapLayer->image.ref, "images/a");
  EXPECT_EQ(first.bitmapLayer->image.width, 100u);
  EXPECT_EQ(first.bitmapLayer->image.height, 50u);
  // The reference's class texts are not kept; the part's other fields are.
  EXPECT_EQ(first.bitmapLayer->image.cls, "");
  EXPECT_EQ(first.bitmapLayer->image.refClass, "");
  EXPECT_EQ(first.bitmapLayer->clippingMask, "{{0, 0}, {1, 1}}");
  EXPECT_TRUE(first.bitmapLayer->fillReplacesImage);
  EXPECT_EQ(first.bitmapLayer->nineSliceScale, "{1, 1}");
  // The input has all three of these keys on the bitmap. They are dropped because which parts a
  // layer keeps depends on its class, not on the keys that happen to be there.
  EXPECT_FALSE(first.background);
  EXPECT_FALSE(first.layers);
  EXPECT_TRUE(first.groupLayout.empty());

  const Layer& group = artboard.layers->at(1);
  const Layer& second = group.layers->at(0);
  EXPECT_EQ(second.bitmapLayer->image.width, 100u);
  EXPECT_EQ(second.bitmapLayer->image.height, 50u);
  EXPECT_EQ(second.base.frame.width, 30);
  const Layer& third = group.layers->at(1);
  EXPECT_EQ(third.bitmapLayer->image.width, 99u);
  EXPECT_EQ(third.bitmapLayer->image.height, uint64_t{1} << 63);  // 1e30 is past 2^64
  // No bitmap keys at all: an empty part, and a negative size gives 0.
  const Layer& fourth = artboard.layers->at(2);
  ASSERT_TRUE(fourth.bitmapLayer);
  EXPECT_EQ(fourth.bitmapLayer->image.ref, "");
  EXPECT_EQ(fourth.bitmapLayer->image.width, 0u);
  EXPECT_EQ(fourth.bitmapLayer->image.height, 2u);
}

TEST(Parser, EachParserHasItsOwnImageCache) {
  // Both pages use the same reference and the same arena, yet their sizes, 10 and 20, stay apart,
  // so the remembered size belongs to the parser. If it lived in the arena, the second page would
  // get 10.
  auto page = [](int width) {
    return R"({"_class": "page", "layers": [{"_class": "bitmap", "frame": {"width": )" +
           std::to_string(width) + R"(, "height": 1}, "image": {"_ref": "images/a"}}]})";
  };
  Arena arena;
  std::string a = page(10), b = page(20);
  auto ra = page::New(a, arena)->Parse();
  auto rb = page::New(b, arena)->Parse();
  ASSERT_TRUE(ra.ok() && rb.ok());
  EXPECT_EQ(ra->at(0).bitmapLayer->image.width, 10u);
  EXPECT_EQ(rb->at(0).bitmapLayer->image.width, 20u);
}

TEST(Parser, LargeSizesConvertOverTheUnsignedRange) {
  // The width is read as a double before it is converted. Doubles just below 2^64 are 2048 apart,
  // so 18446744073709549568, which is 2^64 - 2048, is the largest that still fits. 1e20 lies past
  // 2^64 and gives 2^63 instead of failing, and 0.99 loses its fraction and gives 0.
  struct Case {
    const char* width;
    uint64_t want;
  } cases[] = {
      {"9223372036854775807", uint64_t{1} << 63},  // rounds to 2^63 as a float
      {"1.8446744073709550e19", 18446744073709549568u},
      {"1e20", uint64_t{1} << 63},
      {"0.99", 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.width);
    std::string json =
        std::string(R"({"_class": "page", "layers": [{"_class": "bitmap", "frame": {"width": )") +
        tc.width + "}}]}";
    Arena arena;
    auto r = parse(json, arena);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->layers[0].bitmapLayer->image.width, tc.want);
  }
}

TEST(Parser, GroupKeepsOnlyCommonFieldsChildrenAndLayout) {
  Arena arena;
  // The group carries keys of other layer kinds (background, symbol, points), which have to
  // vanish. The style object sits under a text layer, which the walk does not enter; if it did,
  // the style would be refused as a layer and the page would come back empty.
  auto r = parse(R"({"_class": "page", "layers": [
    {"_class": "group", "hasBackgroundColor": true, "hasClickThrough": true,
     "groupLayout": {"axis": 1}, "symbolID": "x", "points": [],
     "layers": [{"_class": "text", "layers": [{"_class": "style"}]}]}]})",
                 arena);
  ASSERT_TRUE(r.ok()) << r.error().message();
  const Layer& g = r->layers.at(0);
  EXPECT_FALSE(g.background);
  EXPECT_FALSE(g.symbol);
  EXPECT_FALSE(g.shapePathLayer);
  EXPECT_TRUE(g.base.hasClickThrough);
  EXPECT_EQ(g.groupLayout, R"({"axis": 1})");
  // A text layer keeps whatever children it had, unwalked.
  ASSERT_EQ(g.layers->size(), 1u);
  ASSERT_TRUE(g.layers->at(0).layers);
  EXPECT_EQ(g.layers->at(0).layers->at(0).base.cls, layer::StyleClass);
}

TEST(Parser, ContainersGetPresentChildLists) {
  Arena arena;
  // Code that handles artboards, symbol masters and groups can rely on a child list: a missing or
  // null "layers" becomes an empty one. A shape group's stays absent. A file reference is accepted
  // as a layer.
  auto r = parse(R"({"_class": "page", "layers": [
    {"_class": "artboard"}, {"_class": "symbolMaster", "layers": null},
    {"_class": "group"}, {"_class": "shapeGroup"}, {"_class": "MSJSONFileReference", "_ref": "x"}]})",
                 arena);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->layers.size(), 5u);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(r->layers[i].layers) << i;
    EXPECT_TRUE(r->layers[i].layers->empty());
  }
  EXPECT_FALSE(r->layers[3].layers);
  EXPECT_EQ(r->layers[4].base.cls, layer::JSONFileReferenceClass);
}

TEST(Parser, NonLayerClassEmptiesThePageWithOneWarning) {
  // The fresh log is taken before the parse, so the record count below covers this parse alone.
  RecordingLog& log = RecordingLog::Fresh();
  Arena arena;
  // The refused class sits two levels down in the second artboard. It discards the whole page, the
  // good first artboard included, but the parse still succeeds. The warning carries the name and
  // id of the top-level layer, not of the group "Inner", and the walk stops there, so the third
  // artboard adds no second record.
  auto r = parse(R"({"_class": "page", "layers": [
    {"_class": "artboard", "name": "Fine", "do_objectID": "A0"},
    {"_class": "artboard", "name": "Board", "do_objectID": "A1", "layers": [
      {"_class": "group", "name": "Inner", "layers": [{"_class": "layer"}]}]},
    {"_class": "artboard", "name": "Never reached", "layers": [{"_class": "color"}]}]})",
                 arena);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->layers.empty());
  ASSERT_EQ(log.records.size(), 1u);
  EXPECT_EQ(log.records[0].level, "warn");
  EXPECT_EQ(log.records[0].msg, "failed parsing layer: Board");
  EXPECT_EQ(AttribText(log.records[0].attribs, "layer_id"), "A1");
  EXPECT_EQ(AttribText(log.records[0].attribs, "error"), "unknown object class");
}

TEST(Parser, OtherClassesRefusedAsLayers) {
  for (const char* cls : {"page", "MSImmutableForeignSymbol", "style", "layer"}) {
    SCOPED_TRACE(cls);
    RecordingLog& log = RecordingLog::Fresh();
    Arena arena;
    // The name is a number: that does not fail the decoding, and the message then ends in an empty
    // name. These are known class names, so they lead to a warning and an empty page, not to the
    // error an unknown name gives.
    std::string json =
        std::string(R"({"_class": "page", "layers": [{"name": 5, "_class": ")") + cls + "\"}]}";
    auto r = parse(json, arena);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->layers.empty());
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].msg, "failed parsing layer: ");
  }
  // A layer object without any class is refused the same way.
  RecordingLog& log = RecordingLog::Fresh();
  Arena arena;
  auto r = parse(R"({"_class": "page", "layers": [{}]})", arena);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->layers.empty());
  EXPECT_EQ(log.records.size(), 1u);
}

TEST(Parser, UnknownClassNameFailsThePage) {
  RecordingLog& log = RecordingLog::Fresh();
  Arena arena;
  StdoutCapture capture;
  // Class names match exactly, so "Group" is not "group". An unknown name fails the parse
  // outright, prints the name and logs nothing, whereas a known class that is no layer logs a
  // warning and leaves the page empty.
  auto r = parse(R"({"_class": "page", "layers": [{"_class": "artboard", "layers": [
    {"_class": "Group"}]}]})",
                 arena);
  EXPECT_EQ(capture.text(), "unknown class: \"Group\"\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), layer::ErrUnknownObjectClass);
  EXPECT_TRUE(log.records.empty());
}

TEST(Parser, ForeignSymbolRootIsNotWalked) {
  Arena arena;
  // The symbol master is decoded but not walked, which shows in two ways: its style child is not
  // refused, and the bitmap's image keeps width 0 although the frame is 5 wide, since image sizes
  // are filled in by the walk.
  auto r = parse(R"({"_class": "MSImmutableForeignSymbol", "libraryID": "LIB",
    "sourceLibraryName": "Kit", "symbolMaster": {"_class": "symbolMaster", "layers": [
      {"_class": "bitmap", "frame": {"width": 5, "height": 5}, "image": {"_ref": "i"}},
      {"_class": "style"}]}})",
                 arena);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->libraryID, "LIB");
  EXPECT_EQ(r->sourceLibraryName, "Kit");
  ASSERT_EQ(r->layers.size(), 1u);
  const Layer* master = layer::SymbolMasterOf(*r->layers[0].foreignSymbolLayer);
  ASSERT_NE(master, nullptr);
  const Layer& bitmap = master->layers->at(0);
  EXPECT_EQ(bitmap.bitmapLayer->image.width, 0u);
  EXPECT_EQ(bitmap.bitmapLayer->image.ref, "i");

  // Without any foreign-symbol key the texts are empty.
  auto bare = parse(R"({"_class": "MSImmutableForeignSymbol"})", arena);
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->libraryID, "");
  EXPECT_EQ(bare->layers.size(), 1u);
}

TEST(Parser, DeepLayerTree) {
  // Children nest two JSON levels per layer; the deepest accepted tree walks
  // without exhausting the stack.
  std::string json = R"({"_class": "page", "layers": [)";
  // Each group opens an object and an array, the page adds two levels and the bitmap one, so the
  // depth is 2 * (MaxDepth / 2 - 2) + 3, at most MaxDepth - 1. With a cap of 100 that would be 48
  // groups and 99 levels, and one more group would reach 101.
  std::size_t depth = json::MaxDepth / 2 - 2;
  for (std::size_t i = 0; i < depth; ++i) json += R"({"_class": "group", "layers": [)";
  json += R"({"_class": "bitmap"})";
  for (std::size_t i = 0; i < depth; ++i) json += "]}";
  json += "]}";
  Arena arena;
  auto r = parse(json, arena);
  ASSERT_TRUE(r.ok()) << r.error().message();
  const Layer* p = &r->layers.at(0);
  while (p->layers && !p->layers->empty()) p = &p->layers->front();
  EXPECT_TRUE(p->bitmapLayer);
}

}  // namespace

namespace page_layers {

// What a test can see of a walked tree: classes, ids, names, sizes, image
// sizes, which parts are present, and the children in order.
std::string digest(const Layer& l) {
  // Works down the tree by calling itself for each child. An empty child list adds a pair of
  // brackets where an absent one adds nothing, so the two cases give different texts.
  std::string s = std::string(l.base.cls) + " " + std::string(l.base.objectID) + " '" +
                  std::string(l.Name()) + "' " + std::to_string(l.base.frame.width) + "x" +
                  std::to_string(l.base.frame.height);
  if (l.bitmapLayer) {
    const layer::Image& i = l.bitmapLayer->image;
    s += " image " + std::string(i.ref) + " " + std::to_string(i.width) + "x" +
         std::to_string(i.height);
  }
  s += l.background ? " background" : "";
  s += l.artboardGroupLayer ? " grid" : "";
  s += l.shapePathLayer ? " path" : "";
  s += l.base.style ? " style" : "";
  if (l.layers) {
    s += " [";
    for (const Layer& c : *l.layers) s += digest(c) + "; ";
    s += "]";
  }
  return s;
}

// Everything a page parse gives: the outcome, the layers, standard output
// and the log.
struct Outcome {
  std::string text;
  // Kept out of text because it tells how the page was decoded and may differ between the two runs
  // whose texts are compared.
  bool keepsTape = false;
};

// The log and the capture are set up first so that they catch what the parse emits. The arena and
// the tape are declared before the result and so are destroyed after it, and the budget is set
// before the parse can use the arena.
Outcome parseTop(const std::string& json, std::size_t budget) {
  RecordingLog& log = RecordingLog::Fresh();
  StdoutCapture capture;
  Arena arena;
  arena.setBudget(budget);
  json::Tape tape;
  auto r = page::ParseTopLayers(json, arena, tape);
  Outcome o;
  if (!r.ok()) {
    o.text = "error: " + std::string(r.error().message()) + "\n";
  } else {
    o.keepsTape = r->keepsTape();
    // Layers are fetched one at a time with this arena for working memory. The digest is copied
    // into the text before Reset(), after which the layer must be treated as gone.
    Arena scratch;
    for (std::size_t i = 0; i < r->size(); ++i) {
      Layer holder;
      o.text += std::to_string(r->treeSize(i)) + " " + digest(r->Get(i, scratch, holder)) + "\n";
      scratch.Reset();
    }
  }
  o.text += "stdout: " + capture.text();
  for (const auto& rec : log.records) {
    o.text += rec.level + " " + rec.msg + " id=" + AttribText(rec.attribs, "layer_id") +
              " error=" + AttribText(rec.attribs, "error") + "\n";
  }
  return o;
}

// A page of many small top-level layers is decoded one tree at a time, and
// the same page padded with blanks past that point is decoded whole: both
// give the same layers, errors, output and warnings.
TEST(ParseTopLayers, TreeByTreeAsWhole) {
  // A and B name the same image, so the one met first decides the size for both, across top-level
  // trees as well. In the first case below, B comes first, inside the group, so the later A gets
  // an image of 30x40. The escaped slash means the reference has to be decoded.
  const std::string bitmapA =
      R"({"_class":"bitmap","do_objectID":"BA","frame":{"width":10,"height":20},)"
      R"("image":{"_ref":"images\/a"}})";
  const std::string bitmapB =
      R"({"_class":"bitmap","do_objectID":"BB","frame":{"width":30,"height":40},)"
      R"("image":{"_ref":"images\/a"}})";
  const std::string bitmapC =
      R"({"_class":"bitmap","do_objectID":"BC","frame":{"width":5,"height":6},)"
      R"("image":{"_ref":"images/c"}})";
  auto page = [](const std::vector<std::string>& layers) {
    std::string s = R"({"_class":"page","do_objectID":"P","layers":[)";
    for (std::size_t i = 0; i < layers.size(); ++i) s += (i ? "," : "") + layers[i];
    return s + "]}";
  };
  struct Case {
    const char* name;
    std::string json;
    bool fails;  // no layers come of it
    std::size_t budget = static_cast<std::size_t>(-1);
  };
  // The repeated keys matter because decoding one tree at a time could settle on the first
  // "layers" or the first class before the later one is seen. The last case gives the arena ten
  // bytes more than three Layer objects, too little for the page, and both ways must report that
  // alike.
  const Case cases[] = {
      {"images sized by their first bitmap, groups, escaped texts",
       page({bitmapC, R"({"_class":"group","name":"G\u00e9","do_objectID":"G","layers":[)" +
                          bitmapB + "," + bitmapA + R"(],"style":{}})",
             bitmapA, R"({"_class":"artboard","do_objectID":"AB","layers":[)" + bitmapC + "]}",
             R"({"_class":"slice","do_objectID":"S"})"}),
       false},
      {"a later tree does not decode",
       page({bitmapA, R"({"_class":"slice"})", R"({"_class":"slice","frame":"wide"})"}), true},
      {"a tree of a non-layer class",
       page({bitmapA, R"({"_class":"style","name":"St","do_objectID":"X"})", bitmapB}), true},
      {"a non-layer class, then a tree that does not decode",
       page({R"({"_class":"style"})", R"({"_class":"slice","frame":"wide"})"}), true},
      {"an unknown class name", page({bitmapA, R"({"_class":"Nonsense"})"}), true},
      {"layers given twice",
       R"({"_class":"page","layers":[)" + bitmapB + "," + bitmapB + R"(],"layers":[)" + bitmapA +
           "," + bitmapB + "," + bitmapC + "]}",
       false},
      {"a root whose class is given twice",
       R"({"_class":"page","layers":[)" + bitmapA + "," + bitmapB +
           R"(],"_class":"MSImmutableForeignSymbol"})",
       false},
      {"a page over its memory budget", page({bitmapA, bitmapB, bitmapC}), true,
       3 * sizeof(Layer) + 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome oneByOne = parseTop(c.json, c.budget);
    // Blanks after the value change the length of the input but not its meaning: a page of 500
    // bytes gets 5096 of them.
    Outcome whole = parseTop(c.json + std::string(c.json.size() * 2 + 4096, ' '), c.budget);
    EXPECT_EQ(oneByOne.text, whole.text);
    EXPECT_FALSE(whole.keepsTape);
    // A failed parse leaves keepsTape at false, so there is nothing to check for it. The root with
    // two classes is compared by its text alone.
    if (!c.fails && std::string_view(c.name) != "a root whose class is given twice") {
      EXPECT_TRUE(oneByOne.keepsTape) << "decoded whole";
    }
  }
}

}  // namespace page_layers
