// Slices: export regions.
#include <utility>

#include "convert/convert.h"
#include "convert/errors.h"
#include "convert/internal.h"

namespace convert {
namespace {

constexpr std::string_view InputSliceClass = "slice";
constexpr std::string_view SliceClass = "MSSliceLayer";

}  // namespace

support::Result<sketch::Layer> ConvertSliceLayer(const layer::Layer& l) {
  if (l.base.cls != InputSliceClass) return ErrLayerIsNotSliceLayer;
  auto base = NewBaseLayer(SliceClass, l);
  if (!base.ok()) return base.error();

  sketch::Layer out;
  out.base = std::move(base).value();
  out.sliceLayer.emplace();
  out.layers.emplace();
  // A slice without a background record is written with an empty one (zero
  // colour, flag 0), as every slice carries a background in the output.
  out.background = NewBackground(l.background);
  return out;
}

}  // namespace convert
