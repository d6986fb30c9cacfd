// Per-file extras: where the bitmaps of a file lie and which image each
// one shows, so a reader need not walk the tree.
#include <string>
#include <vector>

#include "convert/convert.h"

namespace convert {
namespace {

constexpr std::string_view ArtboardClass = "MSArtboardGroup";
constexpr std::string_view SymbolMasterClass = "MSSymbolMaster";
constexpr std::string_view GroupClass = "MSLayerGroup";
constexpr std::string_view BitmapClass = "MSBitmapLayer";

// Calls visit for every bitmap under top, in pre-order and list order,
// entering groups only: bitmaps inside shape groups, instances or nested
// artboards are not the file's own. The explicit stack keeps deep group
// nesting off the call stack.
template <class F>
void forEachBitmap(const sketch::Layer& top, F&& visit) {
  std::vector<const sketch::Layer*> pending;
  auto pushChildren = [&](const sketch::Layer& l) {
    if (!l.layers) return;
    for (auto it = l.layers->rbegin(); it != l.layers->rend(); ++it) pending.push_back(&*it);
  };
  pushChildren(top);
  while (!pending.empty()) {
    const sketch::Layer* l = pending.back();
    pending.pop_back();
    if (l->base.cls == GroupClass) {
      pushChildren(*l);
    } else if (l->base.cls == BitmapClass) {
      visit(*l);
    }
  }
}

const sketch::Image* bitmapImage(const sketch::Layer& l) {
  return l.bitmapLayer ? &l.bitmapLayer->image : nullptr;
}

}  // namespace

std::map<std::string, sketch::BitmapBound> GetBitmapBounds(const sketch::Layer& top) {
  std::map<std::string, sketch::BitmapBound> out;
  const sketch::Frame& frame = top.base.frame;
  if (top.base.cls == ArtboardClass || top.base.cls == SymbolMasterClass) {
    out[std::string(top.base.objectID)] = {frame.x, frame.y, frame.width, frame.height};
  }
  // Group offsets are not added: every bitmap is placed relative to the top
  // layer only, as readers of the file expect.
  forEachBitmap(top, [&](const sketch::Layer& l) {
    const sketch::Image* image = bitmapImage(l);
    // The size is the image's (the first bitmap of the page with that
    // reference), not necessarily this layer's frame.
    out[std::string(l.base.objectID)] = {l.base.frame.x + frame.x, l.base.frame.y + frame.y,
                            image ? image->widthHeight.width : 0,
                            image ? image->widthHeight.height : 0};
  });
  return out;
}

std::map<std::string, sketch::ImageResult> GetImageResults(const sketch::Layer& top) {
  std::map<std::string, sketch::ImageResult> out;
  forEachBitmap(top, [&](const sketch::Layer& l) {
    const sketch::Image* image = bitmapImage(l);
    std::string_view ref = image ? std::string_view(image->ref) : std::string_view();
    // The id is the URL without a four-byte suffix such as ".png" (".jpeg"
    // keeps its dot). Decorated references are never shorter; an
    // undecorated short one gives the empty id rather than a bad cut.
    std::string_view id = ref.size() >= 4 ? ref.substr(0, ref.size() - 4) : std::string_view();
    out[std::string(l.base.objectID)] = sketch::ImageResult{sketch::String(id), "file"};
  });
  return out;
}

std::map<std::string, sketch::Font> GetFonts() { return {}; }

}  // namespace convert
