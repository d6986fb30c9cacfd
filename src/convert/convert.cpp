// Dispatch by input class, and the child conversion rule of containers.
#include "convert/convert.h"

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/errors.h"
#include "convert/internal.h"

namespace convert {
namespace {

using InPlace = support::Error (*)(const layer::Layer&, sketch::Layer&);
using Returning = support::Result<sketch::Layer> (*)(const layer::Layer&);

// Leaves and the rarer containers go through their Result-returning form.
// Kept out of line so that the whole-layer Result lives in this short-lived
// frame, not in the frame of every nesting level of the tree.
[[gnu::noinline]] support::Error intoSlot(Returning convert, const layer::Layer& l,
                                          sketch::Layer& out) {
  support::Result<sketch::Layer> r = convert(l);
  if (!r.ok()) return r.error();
  out = std::move(r).value();
  return {};
}

template <Returning convert>
support::Error viaResult(const layer::Layer& l, sketch::Layer& out) {
  return intoSlot(convert, l, out);
}

struct Route {
  std::string_view inputClass;
  InPlace convert;
};

// Input classes are compared byte for byte; a class that only differs in
// letter case is not a layer kind here.
constexpr Route kRoutes[] = {
    {"artboard", ConvertArtboardLayerInto},
    {"group", ConvertGroupLayerInto},
    {"shapeGroup", viaResult<ConvertGroupPathLayer>},
    {"bitmap", viaResult<ConvertBitmapLayer>},
    {"text", viaResult<ConvertTextLayer>},
    {"symbolMaster", viaResult<ConvertSymbolMasterLayer>},
    {"symbolInstance", viaResult<ConvertSymbolInstanceLayer>},
    {"slice", viaResult<ConvertSliceLayer>},
    {"MSImmutableHotspotLayer", viaResult<ConvertHotspotLayer>},
    {"rectangle", viaResult<ConvertShapeLayer>},
    {"triangle", viaResult<ConvertShapeLayer>},
    {"polygon", viaResult<ConvertShapeLayer>},
    {"oval", viaResult<ConvertShapeLayer>},
    {"star", viaResult<ConvertShapeLayer>},
    {"shapePath", viaResult<ConvertShapeLayer>},
};

// Making, growing and shrinking the list stay out of line too: inlined,
// their moves and destructions of whole layers would sit in the frame of
// every level.
[[gnu::noinline]] std::vector<sketch::Layer>& startList(sketch::List<sketch::Layer>& list) {
  return list.emplace();
}

[[gnu::noinline]] sketch::Layer& appendSlot(std::vector<sketch::Layer>& list, size_t expected) {
  if (list.capacity() == 0) list.reserve(expected);
  return list.emplace_back();
}

[[gnu::noinline]] void dropLast(std::vector<sketch::Layer>& list) { list.pop_back(); }

support::Error convertLayerInto(const layer::Layer& l, sketch::Layer& out) {
  for (const Route& route : kRoutes) {
    if (route.inputClass == l.base.cls) return route.convert(l, out);
  }
  return ErrUnknownLayerClass;
}

}  // namespace

support::Result<sketch::Layer> ConvertLayer(const layer::Layer& l) {
  // On the heap: a layer record is a few kilobytes, and page workers may run
  // on small stacks.
  auto out = std::make_unique<sketch::Layer>();
  if (support::Error err = convertLayerInto(l, *out)) return err;
  return std::move(*out);
}

support::Error ConvertChildrenInto(const layer::List<layer::Layer>& children,
                                   sketch::List<sketch::Layer>& out) {
  std::vector<sketch::Layer>& list = startList(out);
  if (!children) return {};
  for (const layer::Layer& child : *children) {
    // Converted straight into its place in the list; a skipped child's slot
    // is given back.
    support::Error err = convertLayerInto(child, appendSlot(list, children->size()));
    if (!err) continue;
    dropLast(list);
    if (!IsSkippable(err)) return err;
  }
  return {};
}

support::Result<std::vector<sketch::Layer>> ConvertChildren(
    const layer::List<layer::Layer>& children) {
  sketch::List<sketch::Layer> out;
  if (support::Error err = ConvertChildrenInto(children, out)) return err;
  return std::move(*out);
}

}  // namespace convert
