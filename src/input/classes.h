// The class names of the document format that the input model accepts.
//
// A decoded ObjectClass always points at one of these constants (static
// storage), never into the document, so a class outlives the payload and
// the arena it was read from.
#pragma once

#include <initializer_list>
#include <string_view>

#include "input/layer.h"

namespace layer {

// Layers and containers.
inline constexpr ObjectClass PageClass = "page";
inline constexpr ObjectClass ArtboardClass = "artboard";
inline constexpr ObjectClass GroupClass = "group";
inline constexpr ObjectClass ShapeGroupClass = "shapeGroup";
inline constexpr ObjectClass ShapePathClass = "shapePath";
inline constexpr ObjectClass RectangleClass = "rectangle";
inline constexpr ObjectClass OvalClass = "oval";
inline constexpr ObjectClass TriangleClass = "triangle";
inline constexpr ObjectClass PolygonClass = "polygon";
inline constexpr ObjectClass StarClass = "star";
inline constexpr ObjectClass PathClass = "path";
inline constexpr ObjectClass BitmapClass = "bitmap";
inline constexpr ObjectClass TextClass = "text";
inline constexpr ObjectClass SliceClass = "slice";
inline constexpr ObjectClass SymbolMasterClass = "symbolMaster";
inline constexpr ObjectClass SymbolInstanceClass = "symbolInstance";
inline constexpr ObjectClass HotspotClass = "MSImmutableHotspotLayer";
inline constexpr ObjectClass ForeignSymbolClass = "MSImmutableForeignSymbol";
inline constexpr ObjectClass LayerClass = "layer";
// Styles.
inline constexpr ObjectClass StyleClass = "style";
inline constexpr ObjectClass FillClass = "fill";
inline constexpr ObjectClass BorderClass = "border";
inline constexpr ObjectClass BorderOptionsClass = "borderOptions";
inline constexpr ObjectClass ShadowClass = "shadow";
inline constexpr ObjectClass InnerShadowClass = "innerShadow";
inline constexpr ObjectClass BlurClass = "blur";
inline constexpr ObjectClass ColorControlsClass = "colorControls";
inline constexpr ObjectClass ColorClass = "color";
inline constexpr ObjectClass GradientClass = "gradient";
inline constexpr ObjectClass GradientStopClass = "gradientStop";
// Geometry and grids.
inline constexpr ObjectClass RectClass = "rect";
inline constexpr ObjectClass RulerDataClass = "rulerData";
inline constexpr ObjectClass CurvePointClass = "curvePoint";
inline constexpr ObjectClass LayoutGridClass = "layoutGrid";
inline constexpr ObjectClass SimpleGridClass = "simpleGrid";
// Text.
inline constexpr ObjectClass AttributedStringClass = "attributedString";
inline constexpr ObjectClass MSAttributedStringClass = "MSAttributedString";
inline constexpr ObjectClass StringAttributeClass = "stringAttribute";
inline constexpr ObjectClass TextStyleClass = "textStyle";
inline constexpr ObjectClass ParagraphStyleClass = "paragraphStyle";
inline constexpr ObjectClass TextTabClass = "textTab";
inline constexpr ObjectClass TextListClass = "textList";
inline constexpr ObjectClass FontDescriptorClass = "fontDescriptor";
inline constexpr ObjectClass UIFontDescriptorClass = "UIFontDescriptor";
// Links, references, overrides.
inline constexpr ObjectClass FlowConnectionClass = "MSImmutableFlowConnection";
inline constexpr ObjectClass JSONFileReferenceClass = "MSJSONFileReference";
inline constexpr ObjectClass OverrideValueClass = "overrideValue";

/// The accepted class whose double-quoted form is byte for byte rawJSON (the
/// exact input text of a JSON value), or an empty view when there is none.
ObjectClass FindClass(std::string_view rawJSON);

/// True when c equals one of list; an empty list gives false.
inline bool IsOneOf(ObjectClass c, std::initializer_list<ObjectClass> list) {
  for (ObjectClass x : list) {
    if (c == x) return true;
  }
  return false;
}

}  // namespace layer
