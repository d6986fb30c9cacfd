// Symbol instances: a placed copy of a master, with its overrides kept as
// raw texts until DecorateImagePaths rewrites them.
#include "convert/convert.h"
#include "convert/internal.h"

#include <string>
#include <utility>

namespace convert {
namespace {

constexpr std::string_view SymbolInstanceClass = "MSSymbolInstance";

}  // namespace

// An instance whose input lacks its symbol id or instance fields is written
// with empty ones (no "symbolID" key, zero spacings, null overrides) rather
// than dropped, so the tree around it stays whole.
support::Result<sketch::Layer> ConvertSymbolInstanceLayer(const layer::Layer& l) {
  auto base = NewBaseLayer(SymbolInstanceClass, l);
  if (!base.ok()) return base.error();

  sketch::Layer out;
  out.base = std::move(base).value();
  out.layers.emplace();

  out.symbol.emplace();
  if (l.symbol) out.symbol->symbolID = l.symbol->symbolID;

  out.symbolInstanceLayer.emplace();
  if (const auto& in = l.instanceSymbolLayer) {
    sketch::SymbolInstanceLayer& o = *out.symbolInstanceLayer;
    o.horizontalSpacing = in->horizontalSpacing;
    o.verticalSpacing = in->verticalSpacing;
    o.masterInfluenceEdgeMinXPadding = in->masterInfluenceEdgeMinXPadding;
    o.masterInfluenceEdgeMinYPadding = in->masterInfluenceEdgeMinYPadding;
    o.masterInfluenceEdgeMaxXPadding = in->masterInfluenceEdgeMaxXPadding;
    o.masterInfluenceEdgeMaxYPadding = in->masterInfluenceEdgeMaxYPadding;
    o.overrides = in->overrides;
    o.overrideValues = in->overrideValues;
  }
  return out;
}

}  // namespace convert
