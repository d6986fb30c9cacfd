// Hotspots: prototyping click areas.
#include <utility>

#include "convert/convert.h"
#include "convert/errors.h"
#include "convert/internal.h"

namespace convert {
namespace {

// The input and output class texts are the same.
constexpr std::string_view HotspotClass = "MSImmutableHotspotLayer";

}  // namespace

support::Result<sketch::Layer> ConvertHotspotLayer(const layer::Layer& l) {
  if (l.base.cls != HotspotClass) return ErrLayerIsNotHotspotLayer;
  auto base = NewBaseLayer(HotspotClass, l);
  if (!base.ok()) return base.error();

  sketch::Layer out;
  out.base = std::move(base).value();
  out.layers.emplace();
  return out;
}

}  // namespace convert
