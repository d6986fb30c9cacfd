// Artboards: the usual top layer of an output file.
#include <memory>
#include <utility>

#include "convert/convert.h"
#include "convert/errors.h"
#include "convert/internal.h"

namespace convert {
namespace {

constexpr std::string_view InputArtboardClass = "artboard";
constexpr std::string_view ArtboardClass = "MSArtboardGroup";
constexpr std::string_view LayoutClass = "layoutGrid";
constexpr std::string_view GridClass = "simpleGrid";

sketch::Layout convertLayout(const layer::Layout& in) {
  sketch::Layout out;
  out.cls = LayoutClass;
  out.columnWidth = in.columnWidth;
  out.totalWidth = in.totalWidth;
  out.drawHorizontalLines = in.drawHorizontalLines;
  out.gutterWidth = in.gutterWidth;
  out.horizontalOffset = in.horizontalOffset;
  out.isEnabled = in.isEnabled;
  out.gutterHeight = in.gutterHeight;
  out.drawHorizontal = in.drawHorizontal;
  out.guttersOutside = in.guttersOutside;
  out.rowHeightMultiplication = in.rowHeightMultiplication;
  out.numberOfColumns = in.numberOfColumns;
  out.drawVertical = in.drawVertical;
  return out;
}

sketch::Grid convertGrid(const layer::Grid& in) {
  sketch::Grid out;
  out.cls = GridClass;
  out.gridSize = in.gridSize;
  out.isEnabled = in.isEnabled;
  out.thickGridTimes = in.thickGridTimes;
  return out;
}

// Everything after the children, out of line so that the recursion through
// the children does not carry this frame's temporaries.
//
// An artboard always has a background and include flags in the output. An
// input that lacks either record (each is present only when one of its keys
// was) converts as if the record were empty: a zero colour, flags 0.
[[gnu::noinline]] support::Error finishArtboard(const layer::Layer& l, sketch::Layer& out) {
  auto base = NewBaseLayer(ArtboardClass, l);
  if (!base.ok()) return base.error();
  out.base = std::move(base).value();

  out.background = NewBackground(l.background);
  out.include = NewInclude(l.include);
  if (l.flowInfo) out.flowInfo = sketch::FlowInfo{NewBooleanValue(l.flowInfo->isFlowHome)};
  if (const auto& a = l.artboardGroupLayer; a && (a->layout || a->grid)) {
    sketch::ArtboardGroupLayer& part = out.artboardGroupLayer.emplace();
    if (a->layout) part.layout = convertLayout(*a->layout);
    if (a->grid) part.grid = convertGrid(*a->grid);
  }
  // An artboard's group layout is not carried over.
  return {};
}

}  // namespace

support::Error ConvertArtboardLayerInto(const layer::Layer& l, sketch::Layer& out) {
  if (l.base.cls != InputArtboardClass) return ErrLayerIsNotArtboardLayer;
  // Children first: a child that fails the artboard does so before anything
  // else is built.
  if (support::Error err = ConvertChildrenInto(l.layers, out.layers)) return err;
  return finishArtboard(l, out);
}

support::Result<sketch::Layer> ConvertArtboardLayer(const layer::Layer& l) {
  auto out = std::make_unique<sketch::Layer>();
  if (support::Error err = ConvertArtboardLayerInto(l, *out)) return err;
  return std::move(*out);
}

}  // namespace convert
