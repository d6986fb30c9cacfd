// Bitmap bounds and image results of a file's top layer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "convert/convert.h"

namespace convert {
namespace {

// Checks two walks over an already converted layer tree. GetBitmapBounds places bitmaps by their
// layer id and adds the offset of the top layer, and GetImageResults lists the image behind each
// bitmap it finds. Both go down into layer groups but not into shape groups, so bitmaps in there
// are not reported. The builders produce small trees, and results are copied into ordered maps
// before they are compared.
sketch::Layer layerOf(sketch::ObjectClass cls, std::string id, double x, double y, double w = 0,
                      double h = 0) {
  sketch::Layer l;
  l.base.cls = cls;
  l.base.objectID = std::move(id);
  l.base.frame = {"MSRect", false, x, y, w, h};
  l.layers.emplace();
  return l;
}

// The frame is 120.7 by 80.2 while the image has its own size w by h. With 120 by 80 as image
// size, the bounds show that width and height come from the image and the position from the frame.
sketch::Layer bitmapAt(std::string id, double x, double y, std::string ref, double w, double h) {
  sketch::Layer l = layerOf("MSBitmapLayer", std::move(id), x, y, 120.7, 80.2);
  l.bitmapLayer.emplace();
  l.bitmapLayer->image = {"MSImageData", sketch::String(ref), "", "<>", {w, h}};
  return l;
}

// Takes the parent by value and returns it, so trees can be nested in one expression.
sketch::Layer with(sketch::Layer parent, sketch::Vector<sketch::Layer> children) {
  parent.layers = std::move(children);
  return parent;
}

using Bounds = std::map<std::string, std::vector<double>>;

// Copies the result into an ordered map of plain numbers, so the comparison does not depend on the
// order in which bounds are returned.
Bounds boundsOf(const sketch::Layer& top) {
  Bounds out;
  for (const auto& [id, b] : GetBitmapBounds(top)) out[id] = {b.x, b.y, b.width, b.height};
  return out;
}

TEST(GetBitmapBounds, Table) {
  struct Case {
    const char* name;
    sketch::Layer top;
    Bounds want;
  };
  // Shared by the cases below, at (10, 20). Under a top layer at (100, 50) it lands at (110, 70),
  // and the (30, 30) of the group between them is left out. With duplicate ids the last bitmap
  // visited wins, even if it sits deeper in the tree.
  const sketch::Layer bitmap = bitmapAt("B", 10, 20, "P/images/b.png", 120, 80);
  const Case cases[] = {
      {"artboard with a bitmap in a group: group offset not added",
       with(layerOf("MSArtboardGroup", "A", 100, 50, 400, 300),
            {with(layerOf("MSLayerGroup", "G", 30, 30), {bitmap})}),
       {{"A", {100, 50, 400, 300}}, {"B", {110, 70, 120, 80}}}},
      {"symbol master records itself",
       with(layerOf("MSSymbolMaster", "M", 1, 2, 3, 4), {bitmap}),
       {{"M", {1, 2, 3, 4}}, {"B", {11, 22, 120, 80}}}},
      {"top-level group: no entry of its own, bitmaps relative to it",
       with(layerOf("MSLayerGroup", "G", 5, 5, 9, 9), {bitmap}), {{"B", {15, 25, 120, 80}}}},
      {"bitmaps in shape groups, instances and nested artboards or masters not found",
       with(layerOf("MSArtboardGroup", "A", 0, 0, 1, 1),
            {with(layerOf("MSShapeGroup", "S", 0, 0), {bitmap}),
             with(layerOf("MSSymbolInstance", "I", 0, 0), {bitmap}),
             with(layerOf("MSSymbolMaster", "M", 0, 0), {bitmap}),
             with(layerOf("MSArtboardGroup", "N", 0, 0), {bitmap})}),
       {{"A", {0, 0, 1, 1}}}},
      {"a later bitmap with the same id wins",
       with(layerOf("MSArtboardGroup", "A", 0, 0, 1, 1),
            {bitmap, with(layerOf("MSLayerGroup", "G", 0, 0),
                          {bitmapAt("B", 1, 1, "P/images/c.png", 5, 6)})}),
       {{"A", {0, 0, 1, 1}}, {"B", {1, 1, 5, 6}}}},
      {"no bitmaps, other top", layerOf("MSTextLayer", "T", 0, 0), {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(boundsOf(tc.top), tc.want);
  }
}

TEST(GetImageResults, IdIsTheURLWithoutFourBytes) {
  // Four bytes are cut whatever the suffix is: "abc.png" becomes "abc", "abc.jpeg" keeps its dot
  // as "abc.", and "abc" is too short and becomes empty. The bitmap in the shape group must not
  // turn up.
  sketch::Layer top = with(layerOf("MSArtboardGroup", "A", 0, 0),
                           {bitmapAt("png", 0, 0, "P/images/abc.png", 1, 1),
                            with(layerOf("MSLayerGroup", "G", 0, 0),
                                 {bitmapAt("jpeg", 0, 0, "P/images/abc.jpeg", 1, 1)}),
                            bitmapAt("short", 0, 0, "abc", 1, 1),
                            with(layerOf("MSShapeGroup", "S", 0, 0),
                                 {bitmapAt("hidden", 0, 0, "P/x.png", 1, 1)})});
  std::map<std::string, std::pair<std::string, std::string>> got;
  for (const auto& [id, r] : GetImageResults(top)) got[id] = {std::string(r.fileName), std::string(r.type)};
  const std::map<std::string, std::pair<std::string, std::string>> want = {
      {"png", {"P/images/abc", "file"}},
      {"jpeg", {"P/images/abc.", "file"}},
      {"short", {"", "file"}},
  };
  EXPECT_EQ(got, want);

  // The top layer itself is never an image result, even when it is a bitmap.
  EXPECT_TRUE(GetImageResults(bitmapAt("B", 0, 0, "P/a.png", 1, 1)).empty());
  // Takes no layer, so its empty result does not depend on the tree above.
  EXPECT_TRUE(GetFonts().empty());
}

}  // namespace
}  // namespace convert
