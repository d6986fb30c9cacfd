// Error values of the input model.
#pragma once

#include "support/error.h"

namespace layer {

/// "unknown object class": a class name outside the accepted table, a root
/// that is neither a page nor a foreign symbol, or a layer of a class that
/// is not a layer kind.
extern const support::Error ErrUnknownObjectClass;

extern const support::Error ErrLayerIsNotGroupLayer;
extern const support::Error ErrLayerIsNotBitmapLayer;
extern const support::Error ErrLayerIsNotSymbolMasterLayer;
extern const support::Error ErrLayerIsNotTextLayer;
extern const support::Error ErrLayerIsNotShapeGroupLayer;
extern const support::Error ErrLayerIsNotRectangleLayer;
extern const support::Error ErrLayerIsNotTriangleLayer;
extern const support::Error ErrLayerIsNotPolygonLayer;
extern const support::Error ErrLayerIsNotOvalLayer;
extern const support::Error ErrLayerIsNotStarLayer;
extern const support::Error ErrLayerIsNotPathLayer;
extern const support::Error ErrLayerIsNotShapePathLayer;
extern const support::Error ErrLayerIsNotSliceLayer;
extern const support::Error ErrLayerIsNotSymbolInstanceLayer;
extern const support::Error ErrLayerIsNotHotspotLayer;
extern const support::Error ErrLayerIsNotForeignSymbolLayer;

/// "page does not fit the memory budget": decoding the input would take
/// more memory than the run allows it.
extern const support::Error ErrMemoryBudget;

/// Input nested deeper than the reader's limit.
extern const support::Error ErrTooDeep;

}  // namespace layer
