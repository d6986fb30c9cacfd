// The fields every output layer carries.
#include <string>
#include <utility>
#include <vector>

#include "convert/convert.h"
#include "convert/internal.h"

namespace convert {
namespace {

constexpr std::string_view FrameClass = "MSRect";
constexpr std::string_view FlowClass = "MSImmutableFlowConnection";
constexpr std::string_view RulerDataClass = "MSRulerData";

sketch::Frame NewFrame(const layer::Frame& in) {
  sketch::Frame out;
  out.cls = FrameClass;
  out.constrainProportions = in.constrainProportions;
  out.x = in.x;
  out.y = in.y;
  out.width = in.width;
  out.height = in.height;
  return out;
}

// An absent flow stays absent in the output, unlike the rulers, which are written even when the
// input has none.
std::optional<sketch::Flow> NewFlow(const layer::Part<layer::Flow>& in) {
  if (!in) return std::nullopt;
  sketch::Flow out;
  out.cls = FlowClass;
  out.animationType = in->animationType;
  out.destinationArtboardID = in->destinationArtboardID;
  return out;
}

// A layer without rulers is written with empty ones.
sketch::RulerData NewRulerData(const layer::Part<layer::RulerData>& ruler) {
  // A missing ruler is read as an empty record, so the steps below need no presence check, and the
  // output still gets its class and the empty record's base.
  const layer::RulerData& in = layer::OrEmpty(ruler);
  sketch::RulerData out;
  out.cls = RulerDataClass;
  out.base = in.base;
  // Always a list, so a ruler without guides is written [].
  out.guides.emplace();
  // When the input has no guide list, the list made above stays empty; otherwise the guides are
  // copied in input order.
  if (in.guides) out.guides->assign(in.guides->begin(), in.guides->end());
  return out;
}

std::optional<sketch::BooleanOperation> NewBooleanOperation(
    const std::optional<layer::BooleanOperation>& in) {
  return in;
}

}  // namespace

// Converts the style first because it is the only step here whose failure is reported: on an error
// the caller gets that error and no partly filled record. The caller picks the output class, such
// as MSArtboardGroup or MSBitmapLayer; the input's own class is not copied.
support::Result<sketch::BaseLayer> NewBaseLayer(sketch::ObjectClass cls, const layer::Layer& l) {
  auto style = NewStyle(layer::StyleOf(l.base));
  if (!style.ok()) return style.error();

  const layer::BaseLayer& in = l.base;
  sketch::BaseLayer out;
  out.cls = cls;
  out.objectID = in.objectID;
  out.frame = NewFrame(in.frame);
  out.flow = NewFlow(in.flow);
  out.isFlippedHorizontal = NewBooleanValue(in.isFlippedHorizontal);
  out.isFlippedVertical = NewBooleanValue(in.isFlippedVertical);
  out.isLocked = NewBooleanValue(in.isLocked);
  out.isVisible = NewBooleanValue(in.isVisible);
  out.hasClickThrough = NewBooleanValue(in.hasClickThrough);
  out.layerListExpandedType = in.layerListExpandedType;
  // Asked of the layer itself rather than read from its base record like the fields around it.
  out.name = l.Name();
  out.nameIsFixed = NewBooleanValue(in.nameIsFixed);
  out.resizingConstraint = in.resizingConstraint;
  // The input's resizing type is deliberately not carried over.
  out.resizingType = 0;
  out.rotation = in.rotation;
  out.scale = in.scale;
  // Must come before the winding rule is set below, since that falls back to out.style. The local
  // style has been moved from after this line and must not be read again.
  out.style = std::move(style).value();
  out.horizontalRulerData = NewRulerData(in.horizontalRulerData);
  out.resizesContent = NewBooleanValue(in.resizesContent);
  out.verticalRulerData = NewRulerData(in.verticalRulerData);
  // The layer's own rule wins; the style's (a copy of the input style's)
  // fills in for it.
  out.windingRule = in.windingRule ? in.windingRule : out.style.windingRule;
  out.booleanOperation = NewBooleanOperation(in.booleanOperation);
  out.clippingMaskMode = in.clippingMaskMode;
  out.hasClippingMask = NewBooleanValue(in.hasClippingMask);
  out.shouldBreakMaskChain = NewBooleanValue(in.shouldBreakMaskChain);
  out.lineSpacingBehaviour = in.lineSpacingBehaviour;
  out.userInfo = in.userInfo;
  out.exportOptions = in.exportOptions;
  return out;
}

}  // namespace convert
