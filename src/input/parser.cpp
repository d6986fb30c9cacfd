// The layer tree parser and the page parser.
#include "input/parser.h"

#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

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

// The walk over a decoded tree that readies it for conversion (see walk
// below), and the image sizes it shares across a payload's trees: the first
// bitmap of the payload to use an image reference decides the size every
// later one carries.
class TreeWalk {
 public:
  // record: sizes met first are remembered (the walk over a payload's trees
  // in document order); otherwise they are only looked up, as when a tree
  // already walked once is decoded again.
  TreeWalk(ImageSizes& sizes, bool record) : sizes_(sizes), record_(record) {}
  Error walk(Layer& top);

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

  Error parseBitmapLayer(Layer& l);

  ImageSizes& sizes_;
  bool record_;
  struct Frame {
    Layer* layer;
    std::size_t next;  // index of the next child to parse
  };
  std::vector<Frame> walk_;
};

class LayerParser final : public Parser {
 public:
  LayerParser(std::string_view payload, Arena& arena, json::Tape* tape)
      : payload_(payload), arena_(arena), tape_(tape) {}
  support::Result<ParseResult> Parse() override;
  /// Parse, over the payload already tokenized into tape.
  support::Result<ParseResult> parseTape(const json::Tape& tape);

 private:
  std::string_view payload_;
  Arena& arena_;
  json::Tape* tape_;  // null: a tape of the parse's own
  ImageSizes sizes_;
  TreeWalk walk_{sizes_, true};
};

// Tested in this order; the first entry whose class matches applies.
const TreeWalk::Dispatch TreeWalk::kDispatch[] = {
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
Error TreeWalk::walk(Layer& top) {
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
Error TreeWalk::parseBitmapLayer(Layer& l) {
  if (l.base.cls != BitmapClass) return ErrLayerIsNotBitmapLayer;
  // A bitmap object without any bitmap key reads as an empty part.
  BitmapLayer old = l.bitmapLayer ? std::move(*l.bitmapLayer) : BitmapLayer{};
  Image image{.cls = {}, .refClass = {}, .ref = old.image.ref,
              .width = pixelSize(l.base.frame.width), .height = pixelSize(l.base.frame.height)};
  if (auto it = sizes_.byRef.find(old.image.ref); it != sizes_.byRef.end()) {
    image.width = it->second.width;
    image.height = it->second.height;
  } else if (record_) {
    // The reference may be a text of a tree that goes before the sizes do:
    // the key keeps a copy of its own then.
    Text key = sizes_.texts ? sizes_.texts->store(old.image.ref) : old.image.ref;
    sizes_.byRef.emplace(key, ImageSizes::Size{image.width, image.height});
  }
  dropParts(l);
  l.layers.reset();
  l.groupLayout = {};
  BitmapLayer& part = l.bitmapLayer.emplace();
  part.image = image;
  part.clippingMask = old.clippingMask;
  part.fillReplacesImage = old.fillReplacesImage;
  part.nineSliceCenterRect = old.nineSliceCenterRect;
  part.nineSliceScale = old.nineSliceScale;
  return {};
}

// Logs that top-level layer name (id) failed the walk with err, and gives
// the outcome for its page: no layers when the layer is of a non-layer
// class, else err.
Error failedTopLayer(Text name, Text id, Error err) {
  // Named after the top-level layer even when the failure came from deep
  // inside it.
  std::string msg = "failed parsing layer: ";
  msg += name;
  logging::WarnA(msg, logging::Attribs({"layer_id", id, "error", err.message()}));
  // A layer of a non-layer class empties the page without failing it.
  if (err == ErrUnknownObjectClass) return {};
  return err;
}

support::Result<ParseResult> LayerParser::Parse() {
  json::Tape own;
  json::Tape& tape = tape_ ? *tape_ : own;
  if (Error err = json::Tokenize(payload_, tape)) return err;
  return parseTape(tape);
}

support::Result<ParseResult> LayerParser::parseTape(const json::Tape& tape) {
  Layer root;
  if (Error err = DecodeAt(tape, 0, arena_, root)) return err;

  if (root.base.cls == PageClass) {
    // Moved with its allocator: the list stays in the arena with the rest
    // of the tree instead of being copied to the heap layer by layer.
    ParseResult result{.libraryID = {},
                       .sourceLibraryName = {},
                       .layers = root.layers ? std::move(*root.layers)
                                             : Vec<Layer>(arena_.resource())};
    for (Layer& top : result.layers) {
      Error err = walk_.walk(top);
      if (!err) continue;
      if (Error fails = failedTopLayer(top.Name(), top.base.objectID, err)) return fails;
      return ParseResult{};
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

namespace {

// Decodes a page's top-level trees one at a time (see page::TopLayers):
// each tree is decoded into scratch memory, walked, counted and dropped,
// and only its token is kept.
class TreesOneByOne final : public RootLayers {
 public:
  TreesOneByOne(Arena& scratch, ImageSizes& sizes)
      : scratch_(scratch), sizes_(sizes), walk_(sizes, true) {}

  bool decode(Decoder& d, Tok t) override {
    // A later "layers" member replaces an earlier one, as in a whole decode,
    // which walks only the list that stays.
    tokens.clear();
    treeSizes.clear();
    failure = {};
    sizes_.byRef.clear();
    const json::Token list = d.token(t);
    if (list.kind == json::Kind::Null) return true;
    if (list.kind != json::Kind::Array) {
      d.wrongKind(t, "array");
      return true;
    }
    std::size_t n = childCount(d, t);
    // Counted as the whole list would be, so that the same pages are
    // refused.
    if (!d.charge(n * sizeof(Layer))) return false;
    tokens.reserve(n);
    treeSizes.reserve(n);
    for (Tok e = t + 1; e < list.next; e = d.token(e).next) {
      tokens.push_back(e);
      Arena& own = d.useArena(scratch_);
      bool decoded;
      {
        Layer top;
        decoded = decodeValue(d, top, e);
        // Walked as the whole page would be, once decoded: in document
        // order, up to the first tree that fails, and only while no tree
        // has failed to decode (the decode's error is the page's then).
        if (decoded && !d.failed() && !failure.err) {
          if (Error err = walk_.walk(top)) {
            failure = {err, std::string(top.Name()), std::string(top.base.objectID)};
          } else {
            treeSizes.push_back(TreeSize(top));
          }
        }
      }
      d.useArena(own);
      scratch_.Reset();
      if (!decoded) return false;
    }
    return true;
  }

  struct Failure {
    Error err;
    std::string name;
    std::string id;
  };
  std::vector<uint32_t> tokens;
  std::vector<std::size_t> treeSizes;
  Failure failure;  // the first tree that failed the walk

 private:
  Arena& scratch_;
  ImageSizes& sizes_;
  TreeWalk walk_;
};

// Whether a page is decoded one top-level tree at a time: its root is a
// "page" whose top-level layers' records alone would take more memory
// than its JSON. Keys and classes written with escapes are not looked for
// (such a page is decoded as a whole, with the same outcome).
bool oneByOne(const json::Tape& tape, std::size_t jsonBytes) {
  if (tape.size() == 0) return false;
  const json::Token root = tape[0];
  if (root.kind != json::Kind::Object) return false;
  bool page = false;
  std::size_t layers = 0;
  for (Tok k = 1; k < root.next;) {
    Tok v = k + 1;
    std::string_view key = tape.stringBody(k);
    json::Kind kind = tape[v].kind;
    if (key == "_class") page = kind == json::Kind::String && tape.stringBody(v) == "page";
    if (key == "layers") {
      layers = 0;
      if (kind == json::Kind::Array) {
        for (Tok e = v + 1; e < tape[v].next; e = tape[e].next) ++layers;
      }
    }
    k = tape[v].next;
  }
  return page && layers > jsonBytes / sizeof(Layer);
}

}  // namespace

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

TopLayers::TopLayers() = default;
TopLayers::~TopLayers() = default;
TopLayers::TopLayers(TopLayers&&) noexcept = default;

TopLayers& TopLayers::operator=(TopLayers&& other) noexcept {
  if (this == &other) return *this;
  takeDecoded(std::move(other.decoded_));
  sizes_ = std::move(other.sizes_);
  tokens_ = std::move(other.tokens_);
  tape_ = std::exchange(other.tape_, nullptr);
  images_ = std::move(other.images_);
  return *this;
}

void TopLayers::takeDecoded(layer::Vec<layer::Layer>&& layers) {
  // Moved with its allocator: assigning a list over one of another memory
  // would copy every record to that memory.
  std::destroy_at(&decoded_);
  std::construct_at(&decoded_, std::move(layers));
}

const layer::Layer& TopLayers::Get(std::size_t i, layer::Arena& scratch,
                                   layer::Layer& holder) const {
  if (!tape_) return decoded_[i];
  // The tree decoded and walked without error once, with the same tokens,
  // and its images' sizes are all known: neither can fail now.
  holder = layer::Layer();
  [[maybe_unused]] support::Error err = layer::DecodeAt(*tape_, tokens_[i], scratch, holder);
  layer::TreeWalk walk(*images_, false);
  err = walk.walk(holder);
  return holder;
}

support::Result<TopLayers> ParseTopLayers(std::string_view payload, layer::Arena& arena,
                                          json::Tape& tape) {
  if (support::Error err = json::Tokenize(payload, tape)) return err;
  TopLayers top;
  if (layer::oneByOne(tape, payload.size())) {
    auto images = std::make_unique<layer::ImageSizes>();
    images->texts = &arena;
    layer::Arena scratch(support::kHugePage);
    layer::TreesOneByOne trees(scratch, *images);
    layer::Layer root;
    layer::Decoder d(tape, arena);
    d.setRootLayers(&root, &trees);
    layer::decodeValue(d, root, 0);
    if (support::Error err = d.finish()) return err;
    // A root whose class was given twice may not be a page after all: it is
    // then decoded as a whole below.
    if (root.base.cls == layer::PageClass) {
      if (const auto& f = trees.failure; f.err) {
        if (support::Error err = layer::failedTopLayer(f.name, f.id, f.err)) return err;
        return top;
      }
      top.tokens_ = std::move(trees.tokens);
      top.sizes_ = std::move(trees.treeSizes);
      top.tape_ = &tape;
      top.images_ = std::move(images);
      return top;
    }
  }
  layer::LayerParser parser(payload, arena, &tape);
  auto parsed = parser.parseTape(tape);
  if (!parsed.ok()) return parsed.error();
  top.takeDecoded(std::move(parsed->layers));
  // Counted once: pages order their layers by it, and a large tree's lists
  // are sized by it.
  top.sizes_.reserve(top.decoded_.size());
  for (const layer::Layer& l : top.decoded_) top.sizes_.push_back(layer::TreeSize(l));
  return top;
}

}  // namespace page
