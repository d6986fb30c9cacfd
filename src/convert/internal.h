// Operations shared by the converters of the convert folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/layer.h"
#include "output/sketch.h"
#include "support/result.h"

namespace convert {

// ---- lists ----

/// A copy of an input list (which lives in its tree's arena) for the output
/// tree: absent stays absent, empty stays empty.
template <class T>
sketch::List<T> CopyList(const layer::List<T>& in) {
  if (!in) return std::nullopt;
  return sketch::Vector<T>(in->begin(), in->end());
}

// ---- geometry texts and flags ----

/// 1 for true, 0 for false.
inline sketch::BooleanValue NewBooleanValue(bool b) { return b ? 1 : 0; }

/// "{%f, %f}". Errors: "unexpected EOF", "input does not match format",
/// "expected space in input to match format", or the number reader's error.
support::Result<sketch::XYPoints> NewXYPoint(std::string_view text);
support::Result<sketch::NineSliceScale> NewNineSliceScale(std::string_view text);
/// "{{%f, %f}, {%f, %f}}", same errors.
support::Result<sketch::Rect> NewClippingMask(std::string_view text);
support::Result<sketch::Rect> NewNineSliceCenterRect(std::string_view text);
support::Result<sketch::Rect> NewGlyphBounds(std::string_view text);

// ---- styles ----

sketch::Color NewColor(const layer::Color& c);
sketch::Image NewImage(const layer::Image& i);
/// The shared default gradient of fills and borders of fill type 1.
const std::shared_ptr<const sketch::Gradient>& DefaultLinearGradient();

/// Background colour and flag; a layer without the record gets an empty one
/// (zero colour, flag 0), since artboards, slices and masters always carry it.
sketch::Background NewBackground(const layer::Part<layer::Background>& b);
/// Include flags; a missing record gives flags 0.
sketch::Include NewInclude(const std::optional<layer::Include>& i);

// ---- containers ----

/// Converts children with the child conversion rule: skippable errors drop
/// the child, any other error fails the whole list. Absent children give an
/// empty list.
support::Result<sketch::Vector<sketch::Layer>> ConvertChildren(
    const layer::List<layer::Layer>& children);

/// In-place forms of the child rule (sets `out` to the present list of
/// converted children) and of the artboard and group converters (fill `out`,
/// a fresh layer). They return the error and leave `out` unspecified on
/// failure. They keep each nesting level of a deep tree to a small stack
/// frame instead of whole-layer temporaries.
support::Error ConvertChildrenInto(const layer::List<layer::Layer>& children,
                                   sketch::LayerList& out);

/// Starts a layer's list of children.
sketch::Vector<sketch::Layer>& StartChildren(sketch::LayerList& out);
support::Error ConvertArtboardLayerInto(const layer::Layer& l, sketch::Layer& out);
support::Error ConvertGroupLayerInto(const layer::Layer& l, sketch::Layer& out);

// ---- converters of the kinds (each returns its own class error when handed
// a layer of another class) ----

support::Result<sketch::Layer> ConvertArtboardLayer(const layer::Layer& l);
support::Result<sketch::Layer> ConvertGroupLayer(const layer::Layer& l);
support::Result<sketch::Layer> ConvertGroupPathLayer(const layer::Layer& l);
support::Result<sketch::Layer> ConvertShapeLayer(const layer::Layer& l);
support::Result<sketch::Layer> ConvertBitmapLayer(const layer::Layer& l);
support::Result<sketch::Layer> ConvertSliceLayer(const layer::Layer& l);
support::Result<sketch::Layer> ConvertHotspotLayer(const layer::Layer& l);
support::Result<sketch::Layer> ConvertTextLayer(const layer::Layer& l);
support::Result<sketch::Layer> ConvertSymbolMasterLayer(const layer::Layer& l);
support::Result<sketch::Layer> ConvertSymbolInstanceLayer(const layer::Layer& l);

// ---- image references ----

/// prefix + "/" + folder + "/" + stem + "." + suffix ("png" when empty).
sketch::String NormalizeImageRef(std::string_view prefix, std::string_view ref);

}  // namespace convert
