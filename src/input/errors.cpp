/*
 * Defines the error values that the input model's decoders and layer checks return, each a named
 * global with a fixed message. All but the last are created here; the last takes over the JSON
 * reader's value. The include also matters for linkage: a namespace-scope const is internal unless
 * an earlier extern declaration, as in the header, makes it external.
 */
#include "input/errors.h"

#include "support/json_reader.h"

namespace layer {

using support::Sentinel;

// Aborts a decode at once, so it is returned even when a wrong kind or number was remembered
// earlier.
const support::Error ErrUnknownObjectClass = Sentinel("unknown object class");

const support::Error ErrLayerIsNotGroupLayer = Sentinel("layer is not groupLayer");
const support::Error ErrLayerIsNotBitmapLayer = Sentinel("layer is not bitmapLayer");
const support::Error ErrLayerIsNotSymbolMasterLayer = Sentinel("layer is not symbolMasterLayer");
const support::Error ErrLayerIsNotTextLayer = Sentinel("layer is not textLayer");
const support::Error ErrLayerIsNotShapeGroupLayer = Sentinel("layer is not shapeGroupLayer");
const support::Error ErrLayerIsNotRectangleLayer = Sentinel("layer is not rectangleLayer");
const support::Error ErrLayerIsNotTriangleLayer = Sentinel("layer is not triangleLayer");
const support::Error ErrLayerIsNotPolygonLayer = Sentinel("layer is not polygonLayer");
const support::Error ErrLayerIsNotOvalLayer = Sentinel("layer is not ovalLayer");
const support::Error ErrLayerIsNotStarLayer = Sentinel("layer is not starLayer");
const support::Error ErrLayerIsNotPathLayer = Sentinel("layer is not pathLayer");
const support::Error ErrLayerIsNotShapePathLayer = Sentinel("layer is not shapePathLayer");
const support::Error ErrLayerIsNotSliceLayer = Sentinel("layer is not sliceLayer");
const support::Error ErrLayerIsNotSymbolInstanceLayer =
    Sentinel("layer is not symbolInstanceLayer");
const support::Error ErrLayerIsNotHotspotLayer = Sentinel("layer is not hotspotLayer");
// The message lacks the "Layer" ending of those above, so it cannot be derived from the variable's
// name.
const support::Error ErrLayerIsNotForeignSymbolLayer = Sentinel("layer is not foreignSymbol");

const support::Error ErrMemoryBudget = Sentinel("page does not fit the memory budget");

// The reader's own value, so that Is() matches errors from either name.
// Taken through the accessor: the reader's global may not be initialised
// yet when this file's globals are.
const support::Error ErrTooDeep = json::ErrTooDeepValue();

}  // namespace layer
