// The layer tree parser and the page parser.
#include "input/parser.h"

#include <cmath>
#include <string>
#include <unordered_map>

#include "input/classes.h"
#include "input/decode.h"
#include "input/errors.h"
#include "support/log.h"

namespace layer {
namespace {

using support::Error;

// A frame size as an unsigned pixel count: truncation toward zero over the
// whole unsigned range, as Go converts on x86-64 (at 2^63 and
// above, 2^63 is taken off before truncating and the top bit set after; a
// value of 2^64 or more so gives 2^63). Negative, NaN and infinite sizes
// have no meaning and give 0.
uint64_t pixelSize(double v) {
  if (!(v >= 0) || std::isinf(v)) return 0;
  constexpr double kTwo63 = 9223372036854775808.0;
  constexpr uint64_t kTopBit = uint64_t{1} << 63;
  if (v < kTwo63) return static_cast<uint64_t>(v);
  double rest = v - kTwo63;
  uint64_t low = rest < kTwo63 ? static_cast<uint64_t>(rest) : kTopBit;
  return low | kTopBit;
}

// Drops the fifteen per-kind parts; the layer keeps its base fields.
void dropParts(Layer& l) {
  l.background.reset();
  l.include.reset();
  l.flowInfo.reset();
  l.artboardGroupLayer.reset();
  l.bitmapLayer.reset();
  l.groupLayer.reset();
  l.shapeGroupLayer.reset();
  l.shapePathLayer.reset();
  l.sliceLayer.reset();
  l.textLayer.reset();
  l.masterSymbolLayer.reset();
  l.instanceSymbolLayer.reset();
  l.foreignSymbolLayer.reset();
  l.symbol.reset();
  l.hotspotLayer.reset();
}

class LayerParser final : public Parser {
 public:
  LayerParser(std::string_view payload, Arena& arena, json::Tape* tape)
      : payload_(payload), arena_(arena), tape_(tape) {}
  support::Result<ParseResult> Parse() override;

 private:
  // What the walk does with a layer, by class.
  enum class Step : uint8_t {
    Children,   // artboard, symbol master: children replaced by their parsed forms
    Group,      // children parsed, then only the common fields kept
    Bitmap,     // rebuilt around the cached image
    Unchanged,  // text, shapes, slices, instances, hotspots, file references
  };
  struct Dispatch {
    ObjectClass cls;
    Step step;
  };
  static const Dispatch kDispatch[];

  Error parseLayer(Layer& top);
  Error parseBitmapLayer(Layer& l);

  std::string_view payload_;
  Arena& arena_;
  json::Tape* tape_;  // null: a tape of the parse's own
  std::unordered_map<Text, Image> imageHashCache_;
  struct Frame {
    Layer* layer;
    std::size_t next;  // index of the next child to parse
  };
  std::vector<Frame> walk_;
};

// Tested in this order; the first entry whose class matches applies.
const LayerParser::Dispatch LayerParser::kDispatch[] = {
    {ArtboardClass, Step::Children},
    {GroupClass, Step::Group},
    {TextClass, Step::Unchanged},
    {ShapeGroupClass, Step::Unchanged},
    {RectangleClass, Step::Unchanged},
    {TriangleClass, Step::Unchanged},
    {PolygonClass, Step::Unchanged},
    {OvalClass, Step::Unchanged},
    {StarClass, Step::Unchanged},
    {PathClass, Step::Unchanged},
    {ShapePathClass, Step::Unchanged},
    {BitmapClass, Step::Bitmap},
    {SliceClass, Step::Unchanged},
    {SymbolInstanceClass, Step::Unchanged},
    {SymbolMasterClass, Step::Children},
    {HotspotClass, Step::Unchanged},
    {JSONFileReferenceClass, Step::Unchanged},
};

// Parses top and everything under it in place, depth first, children in
// order (the order decides which bitmap fills the image cache first). The
// first failure ends the walk; the caller drops the half-parsed tree.
// Containers nest as deep as the reader allows, so the walk keeps its
// position on an explicit stack instead of recursing, and layers are
// rewritten in place rather than copied.
Error LayerParser::parseLayer(Layer& top) {
  walk_.clear();
  Layer* l = &top;
  while (l) {
    const Dispatch* d = nullptr;
    for (const Dispatch& entry : kDispatch) {
      if (l->base.cls == entry.cls) {
        d = &entry;
        break;
      }
    }
    // An accepted class that is not a layer kind ("style", "page", "layer",
    // a foreign symbol) or no class at all.
    if (!d) return ErrUnknownObjectClass;
    switch (d->step) {
      case Step::Children:
      case Step::Group:
        // A container without children gets an empty, present list.
        if (!l->layers) l->layers.emplace();
        walk_.push_back(Frame{l, 0});
        break;
      case Step::Bitmap:
        if (Error err = parseBitmapLayer(*l)) return err;
        break;
      case Step::Unchanged:
        // Children, such as a shape group's paths, are not walked.
        break;
    }
    l = nullptr;
    while (!walk_.empty()) {
      Frame& f = walk_.back();
      if (f.next < f.layer->layers->size()) {
        l = &(*f.layer->layers)[f.next++];
        break;
      }
      // A group keeps only its base fields, its children and its layout.
      if (f.layer->base.cls == GroupClass) dropParts(*f.layer);
      walk_.pop_back();
    }
  }
  return {};
}

// A bitmap keeps its base fields and a rebuilt bitmap part whose image comes
// from the cache: the first bitmap of this payload to use a reference
// decides the size every later one carries.
Error LayerParser::parseBitmapLayer(Layer& l) {
  if (l.base.cls != BitmapClass) return ErrLayerIsNotBitmapLayer;
  // A bitmap object without any bitmap key reads as an empty part.
  BitmapLayer old = l.bitmapLayer ? std::move(*l.bitmapLayer) : BitmapLayer{};
  auto [it, inserted] = imageHashCache_.try_emplace(old.image.ref);
  if (inserted) {
    it->second.ref = old.image.ref;
    it->second.width = pixelSize(l.base.frame.width);
    it->second.height = pixelSize(l.base.frame.height);
  }
  dropParts(l);
  l.layers.reset();
  l.groupLayout = {};
  BitmapLayer& part = l.bitmapLayer.emplace();
  part.image = it->second;
  part.clippingMask = old.clippingMask;
  part.fillReplacesImage = old.fillReplacesImage;
  part.nineSliceCenterRect = old.nineSliceCenterRect;
  part.nineSliceScale = old.nineSliceScale;
  return {};
}

support::Result<ParseResult> LayerParser::Parse() {
  Layer root;
  json::Tape own;
  if (Error err = Decode(payload_, tape_ ? *tape_ : own, arena_, root)) return err;

  if (root.base.cls == PageClass) {
    // Moved with its allocator: the list stays in the arena with the rest
    // of the tree instead of being copied to the heap layer by layer.
    ParseResult result{.libraryID = {},
                       .sourceLibraryName = {},
                       .layers = root.layers ? std::move(*root.layers)
                                             : Vec<Layer>(arena_.resource())};
    for (Layer& top : result.layers) {
      Error err = parseLayer(top);
      if (!err) continue;
      // Named after the top-level layer even when the failure came from
      // deep inside it.
      std::string msg = "failed parsing layer: ";
      msg += top.Name();
      logging::WarnA(msg,
                     logging::Attribs({"layer_id", top.base.objectID, "error", err.message()}));
      // A layer of a non-layer class empties the page without failing it.
      if (err == ErrUnknownObjectClass) return ParseResult{};
      return err;
    }
    return result;
  }

  if (root.base.cls == ForeignSymbolClass) {
    // Returned as it is: the masters inside are not walked.
    ParseResult result;
    if (root.foreignSymbolLayer) {
      result.libraryID = root.foreignSymbolLayer->libraryID;
      result.sourceLibraryName = root.foreignSymbolLayer->sourceLibraryName;
    }
    result.layers.push_back(std::move(root));
    return result;
  }

  return ErrUnknownObjectClass;
}

}  // namespace

std::unique_ptr<Parser> NewParser(std::string_view payload, Arena& arena, json::Tape* tape) {
  return std::make_unique<LayerParser>(payload, arena, tape);
}

}  // namespace layer

namespace page {
namespace {

class PageParser final : public Parser {
 public:
  PageParser(std::string_view payload, layer::Arena& arena, json::Tape* tape)
      : lp_(layer::NewParser(payload, arena, tape)) {}

  support::Result<layer::Vec<layer::Layer>> Parse() override {
    support::Result<layer::ParseResult> r = lp_->Parse();
    if (!r.ok()) return r.error();
    return std::move(r->layers);
  }

 private:
  std::unique_ptr<layer::Parser> lp_;
};

}  // namespace

std::unique_ptr<Parser> New(std::string_view payload, layer::Arena& arena, json::Tape* tape) {
  return std::make_unique<PageParser>(payload, arena, tape);
}

}  // namespace page
