/*
 * Defines the fixed errors that layer converters return, and sorts them into those that cost a
 * parent one child and those that end its conversion. ConvertChildrenInto asks IsSkippable about
 * each failed child, both one by one and in parallel.
 */
#include "convert/errors.h"

namespace convert {

const support::Error ErrUnknownLayerClass = support::Sentinel("unknown layer class");
const support::Error ErrLayerIsNotArtboardLayer = support::Sentinel("layer is not artboard layer");
const support::Error ErrLayerIsNotGroupLayer = support::Sentinel("layer is not group layer");
const support::Error ErrEmptyGroupLayer = support::Sentinel("empty group layer");
const support::Error ErrLayerIsNotBitmapLayer = support::Sentinel("layer is not bitmap layer");
const support::Error ErrLayerIsNotSliceLayer = support::Sentinel("layer is not slice layer");
const support::Error ErrLayerIsNotHotspotLayer = support::Sentinel("layer is not hotspot layer");
const support::Error ErrLayerIsNotShapeGroupLayer =
    support::Sentinel("layer is not shape group layer");
const support::Error ErrLayerIsNotShapeLayer = support::Sentinel("layer is not shape layer");
const support::Error ErrUnknownPointClass = support::Sentinel("unknown point class");
const support::Error ErrLayerIsNotTextLayer = support::Sentinel("layer is not text layer");

// With children group, unknown class, bitmap, the list keeps two layers. ConvertLayer doesn't ask,
// so the same error on the top layer is returned.
bool IsSkippable(const support::Error& err) {
  return support::Is(err, ErrUnknownLayerClass) ||
         support::Is(err, text::ErrInvalidAttributedString) || support::Is(err, ErrEmptyGroupLayer);
}

}  // namespace convert
