// Symbol masters: the component definition with its children.
#include <memory>
#include <string>
#include <utility>

#include "convert/convert.h"
#include "convert/internal.h"

namespace convert {
namespace {

constexpr std::string_view SymbolMasterClass = "MSSymbolMaster";

// Everything but the children. Kept out of line so that its whole-record
// temporaries do not sit in the frame that stays live while the children
// (possibly masters again) are converted.
//
// A master whose input lacks its symbol id, background, include flags or
// master fields is still written as a master: each missing part counts as
// an empty one (empty id, zero colour, flags 0, no raw texts), so the file
// keeps the shape every master has.
[[gnu::noinline]] support::Error fillMaster(const layer::Layer& l, sketch::Layer& out) {
  auto base = NewBaseLayer(SymbolMasterClass, l);
  if (!base.ok()) return base.error();
  out.base = std::move(base).value();

  out.symbol.emplace();
  if (l.symbol) out.symbol->symbolID = l.symbol->symbolID;

  out.background = NewBackground(l.background);

  out.include = NewInclude(l.include);

  out.symbolMasterLayer.emplace();
  if (const auto& m = l.masterSymbolLayer) {
    out.symbolMasterLayer->changeIdentifier = m->changeIdentifier;
    out.symbolMasterLayer->includeBackgroundColorInInstance =
        NewBooleanValue(m->includeBackgroundColorInInstance);
    out.symbolMasterLayer->overrideProperties = m->overrideProperties;
  }

  out.groupLayout = l.groupLayout;
  if (l.flowInfo) out.flowInfo = sketch::FlowInfo{NewBooleanValue(l.flowInfo->isFlowHome)};
  // Layout and grid of a master are not carried over.
  return {};
}

[[gnu::noinline]] support::Result<sketch::Layer> release(std::unique_ptr<sketch::Layer> out) {
  return std::move(*out);
}

}  // namespace

support::Result<sketch::Layer> ConvertSymbolMasterLayer(const layer::Layer& l) {
  auto out = std::make_unique<sketch::Layer>();
  if (support::Error err = fillMaster(l, *out)) return err;
  auto children = ConvertChildren(l.layers);
  if (!children.ok()) return children.error();
  out->layers = std::move(children).value();  // [] when there are none
  return release(std::move(out));
}

}  // namespace convert
