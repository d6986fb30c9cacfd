// Error values of layer conversion, compared by identity.
#pragma once

#include "support/error.h"
#include "text/text.h"

namespace convert {

extern const support::Error ErrUnknownLayerClass;         // "unknown layer class"
extern const support::Error ErrLayerIsNotArtboardLayer;   // "layer is not artboard layer"
extern const support::Error ErrLayerIsNotGroupLayer;      // "layer is not group layer"
extern const support::Error ErrEmptyGroupLayer;           // "empty group layer"
extern const support::Error ErrLayerIsNotBitmapLayer;     // "layer is not bitmap layer"
extern const support::Error ErrLayerIsNotSliceLayer;      // "layer is not slice layer"
extern const support::Error ErrLayerIsNotHotspotLayer;    // "layer is not hotspot layer"
extern const support::Error ErrLayerIsNotShapeGroupLayer; // "layer is not shape group layer"
extern const support::Error ErrLayerIsNotShapeLayer;      // "layer is not shape layer"
extern const support::Error ErrUnknownPointClass;         // "unknown point class"
extern const support::Error ErrLayerIsNotTextLayer;       // "layer is not text layer"
/// "invalid attributed string value" (owned by the text folder).
inline const support::Error& ErrInvalidAttributedString = text::ErrInvalidAttributedString;

/// True for the child errors a container skips: unknown layer class,
/// invalid attributed string value, empty group layer.
bool IsSkippable(const support::Error& err);

}  // namespace convert
