// Bitmap layers.
#include <utility>

#include "convert/convert.h"
#include "convert/errors.h"
#include "convert/internal.h"

namespace convert {
namespace {

constexpr std::string_view InputBitmapClass = "bitmap";
constexpr std::string_view BitmapClass = "MSBitmapLayer";
// Stand-ins for nine-slice texts that older documents leave empty. The
// clipping mask has none: an empty one is an error.
constexpr std::string_view NoNineSliceCenterRect = "{{0.0, 0.0}, {0.0, 0.0}}";
constexpr std::string_view NoNineSliceScale = "{0.0, 0.0}";

std::string_view orDefault(std::string_view text, std::string_view fallback) {
  return text.empty() ? fallback : text;
}

}  // namespace

support::Result<sketch::Layer> ConvertBitmapLayer(const layer::Layer& l) {
  if (l.base.cls != InputBitmapClass) return ErrLayerIsNotBitmapLayer;
  // The layer parser gives every bitmap its bitmap part; one built by hand
  // without it reads as empty and fails on its clipping mask.
  const layer::BitmapLayer& in = layer::OrEmpty(l.bitmapLayer);

  // The geometry texts are read before anything else is built.
  auto clippingMask = NewClippingMask(in.clippingMask);
  if (!clippingMask.ok()) return clippingMask.error();
  auto centerRect =
      NewNineSliceCenterRect(orDefault(in.nineSliceCenterRect, NoNineSliceCenterRect));
  if (!centerRect.ok()) return centerRect.error();
  auto scale = NewNineSliceScale(orDefault(in.nineSliceScale, NoNineSliceScale));
  if (!scale.ok()) return scale.error();

  auto base = NewBaseLayer(BitmapClass, l);
  if (!base.ok()) return base.error();

  sketch::Layer out;
  out.base = std::move(base).value();
  out.bitmapLayer = sketch::BitmapLayer{
      .image = NewImage(in.image),
      .clippingMask = *clippingMask,
      .fillReplacesImage = NewBooleanValue(in.fillReplacesImage),
      .nineSliceCenterRect = *centerRect,
      .nineSliceScale = *scale,
      .imageEffectsApplied = 0,
  };
  out.layers.emplace();
  return out;
}

}  // namespace convert
