// Styles: fills, borders, shadows, blur and the small records around them.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "convert/convert.h"
#include "convert/internal.h"
#include "text/text.h"

namespace convert {
namespace {

// Class names stamped on the output records. None of the converters below looks at an input
// record's class, so each name depends only on which converter ran.
constexpr std::string_view StyleClass = "MSStyle";
constexpr std::string_view FillClass = "MSStyleFill";
constexpr std::string_view BorderClass = "MSStyleBorder";
constexpr std::string_view BorderOptionsClass = "MSStyleBorderOptions";
constexpr std::string_view ShadowClass = "MSStyleShadow";
constexpr std::string_view InnerShadowClass = "MSStyleInnerShadow";
constexpr std::string_view BlurClass = "MSStyleBlur";
constexpr std::string_view ReflectionClass = "MSStyleReflection";
constexpr std::string_view ColorControlsClass = "MSStyleColorControls";
constexpr std::string_view ContextSettingsClass = "MSGraphicsContextSettings";
constexpr std::string_view ColorClass = "MSColor";
constexpr std::string_view GradientClass = "MSGradient";
constexpr std::string_view GradientStopClass = "MSGradientStop";
constexpr std::string_view ImageDataClass = "MSImageData";
constexpr std::string_view TextStyleClass = "textStyle";
// Written in place of a content hash, which is never computed.
constexpr std::string_view NoImageHash = "<>";

// The radial gradient type: its shape is always centred.
constexpr sketch::GradientType RadialGradient = 2;
// The fill type that needs a gradient; the default one stands in for a
// missing gradient record.
constexpr sketch::FillType GradientFill = 1;

// A colour component (nominally 0 to 1) as a whole number out of 255:
// rounded half away from zero and capped at 255, with no lower bound, so
// -0.2 gives -51. Values the integer cannot hold are pinned rather than left
// undefined: NaN gives 0 and anything below the smallest 64-bit integer
// gives that integer.
int64_t floatToInt(double c) {
  // Scaling comes before rounding, so 0.5 becomes 127.5 and then 128, and 1.0 becomes exactly 255.
  double v = std::round(c * 255);
  // This test has to come before the range checks: comparisons with NaN are false, so it would
  // pass both of them and reach the cast, which is undefined for NaN.
  if (std::isnan(v)) return 0;
  // This also catches positive infinity, so the cast below needs no other upper check.
  if (v > 255) v = 255;
  // The bound is -2^63, which a double holds exactly and the cast can convert, so only values
  // strictly below it are pinned.
  if (v < -0x1p63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// Appends v in decimal without building a temporary string.
void appendInt(sketch::String& out, int64_t v) {
  // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars cannot run
  // out of room and ec needs no check.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

// Unsigned twin of appendInt: values above the signed 64-bit maximum keep their digits instead of
// turning negative. The largest has 20 digits, so the buffer suffices here too.
void appendUint(sketch::String& out, uint64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

// Six digits after the point, rounded to nearest-even on the exact binary
// value, as printf's %f does. NaN and the infinities, which no document
// holds, are spelt as the other number texts of the system spell them.
void appendFixed6(sketch::String& out, double v) {
  // Handled by hand because to_chars would write nan and inf in lower case. The sign of a NaN is
  // dropped.
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  // A sign, 309 digits, the point and six decimals make 317 characters, so the conversion fits and
  // ec can be ignored. A smaller buffer would make large values fail unnoticed.
  char buf[330];  // the largest double has 309 integer digits
  // Unlike printf, to_chars ignores the locale, so the decimal separator stays a point.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
  out.append(buf, end);
}

// Fills, borders, shadows and the style itself all get their settings here, so a change to the
// defaults reaches every one of them.
sketch::ContextSettings NewContextSettings(const std::optional<layer::ContextSettings>& in) {
  sketch::ContextSettings out;
  out.cls = ContextSettingsClass;
  if (in) {
    out.opacity = in->opacity;
    out.blendMode = in->blendMode;
  } else {
    // Only a missing record is opaque; a present one without "opacity"
    // keeps its 0.
    out.opacity = 1;
    out.blendMode = 0;
  }
  return out;
}

// The position is copied as it stands, without clamping or ordering against the neighbouring
// stops.
sketch::GradientStop NewGradientStop(const layer::GradientStop& in) {
  sketch::GradientStop out;
  out.cls = GradientStopClass;
  out.color = NewColor(in.color);
  out.position = in.position;
  return out;
}

// An absent list and an empty one both give an empty vector, so the difference between them is
// lost here. Stops keep their input order.
sketch::Vector<sketch::GradientStop> NewGradientStops(const layer::List<layer::GradientStop>& in) {
  sketch::Vector<sketch::GradientStop> out;
  if (!in) return out;
  out.reserve(in->size());
  for (const layer::GradientStop& stop : *in) out.push_back(NewGradientStop(stop));
  return out;
}

// Input and output types use the same numbers, so the value passes through unchanged. NewGradient
// compares the result with RadialGradient, so a remapping here would affect that test as well.
sketch::GradientType NewGradientType(layer::GradientType t) { return t; }

// Absent input: no gradient and no error.
support::Result<std::shared_ptr<const sketch::Gradient>> NewGradient(
    const layer::Part<layer::Gradient>& in) {
  // A null pointer counts as success. gradientOf relies on that to tell a missing gradient from a
  // broken one.
  if (!in) return std::shared_ptr<const sketch::Gradient>();
  // Both points are read before the type is looked at, so an unreadable start point fails a radial
  // gradient too, although its value would be replaced below.
  auto from = NewXYPoint(in->from);
  if (!from.ok()) return from.error();
  auto to = NewXYPoint(in->to);
  if (!to.ok()) return to.error();

  auto out = sketch::MakeShared<sketch::Gradient>();
  out->cls = GradientClass;
  out->gradientType = NewGradientType(in->gradientType);
  out->shouldSmoothenOpacity = NewBooleanValue(in->shouldSmoothenOpacity);
  out->elipseLength = in->elipseLength;
  out->from = *from;
  out->to = *to;
  out->stops = NewGradientStops(in->stops);
  // Runs after the general copy, so that it overrides the input's length and start point. The end
  // point and the stops remain those of the input.
  if (out->gradientType == RadialGradient) {
    out->elipseLength = 1;
    out->from = sketch::XYPoints{0.5, 0.5};
  }
  return std::shared_ptr<const sketch::Gradient>(std::move(out));
}

// The gradient of a fill or border: its own, the shared default for the
// gradient fill type, or none.
support::Result<std::shared_ptr<const sketch::Gradient>> gradientOf(
    const layer::Part<layer::Gradient>& in, layer::FillType fillType) {
  auto g = NewGradient(in);
  if (!g.ok()) return g;
  // A gradient of its own wins whatever the fill type: type 0 with a record keeps that record,
  // type 1 without one gets the shared default, and type 0 without one gets null.
  if (!*g && fillType == GradientFill) return DefaultLinearGradient();
  return g;
}

support::Result<sketch::Fill> NewFill(const layer::Fill& in) {
  sketch::Fill out;
  out.cls = FillClass;
  out.isEnabled = NewBooleanValue(in.isEnabled);
  out.color = NewColor(in.color);
  out.fillType = in.fillType;
  // An image without a reference leaves out.image as it was default-constructed, instead of
  // writing a record of size {0,0} that points at nothing.
  if (!in.image.ref.empty()) out.image = NewImage(in.image);
  out.noiseIndex = in.noiseIndex;
  out.noiseIntensity = in.noiseIntensity;
  out.patternFillType = in.patternFillType;
  out.patternTileScale = in.patternTileScale;
  // Disabled fills are converted in full as well, so a bad gradient point in one of them still
  // fails the fill.
  auto gradient = gradientOf(in.gradient, in.fillType);
  if (!gradient.ok()) return gradient.error();
  out.gradient = std::move(gradient).value();
  out.contextSettings = NewContextSettings(in.contextSettings);
  return out;
}

// The first fill that fails ends the loop and discards those already converted; NewStyle then
// fails with the same error. Output order follows input order.
support::Result<sketch::Vector<sketch::Fill>> NewFills(const layer::List<layer::Fill>& in) {
  sketch::Vector<sketch::Fill> out;
  if (!in) return out;
  out.reserve(in->size());
  for (const layer::Fill& fill : *in) {
    auto f = NewFill(fill);
    if (!f.ok()) return f.error();
    out.push_back(std::move(f).value());
  }
  return out;
}

// Follows the gradient rule of NewFill: a border of the gradient type without a gradient record
// points at the shared default.
support::Result<sketch::Border> NewBorder(const layer::Border& in) {
  sketch::Border out;
  out.cls = BorderClass;
  out.isEnabled = NewBooleanValue(in.isEnabled);
  out.color = NewColor(in.color);
  auto gradient = gradientOf(in.gradient, in.fillType);
  if (!gradient.ok()) return gradient.error();
  out.gradient = std::move(gradient).value();
  out.fillType = in.fillType;
  out.thickness = in.thickness;
  out.position = in.position;
  out.contextSettings = NewContextSettings(in.contextSettings);
  return out;
}

// All or nothing, like NewFills: one bad border gives an error rather than a shorter list.
support::Result<sketch::Vector<sketch::Border>> NewBorders(const layer::List<layer::Border>& in) {
  sketch::Vector<sketch::Border> out;
  if (!in) return out;
  out.reserve(in->size());
  for (const layer::Border& border : *in) {
    auto b = NewBorder(border);
    if (!b.ok()) return b.error();
    out.push_back(std::move(b).value());
  }
  return out;
}

sketch::BorderOptions NewBorderOptions(const layer::BorderOptions& in) {
  sketch::BorderOptions out;
  out.cls = BorderOptionsClass;
  out.isEnabled = NewBooleanValue(in.isEnabled);
  out.lineJoinStyle = in.lineJoinStyle;
  out.lineCapStyle = in.lineCapStyle;
  out.dashPattern = CopyList(in.dashPattern);  // null stays null, [] stays []
  return out;
}

// Common body of both shadow kinds, which differ in the output only by class name. A field added
// here reaches both.
sketch::Shadow shadowOf(sketch::ObjectClass cls, const layer::Shadow& in) {
  sketch::Shadow out;
  out.cls = cls;
  out.isEnabled = NewBooleanValue(in.isEnabled);
  out.color = NewColor(in.color);
  out.spread = in.spread;
  out.blurRadius = in.blurRadius;
  out.offsetX = in.offsetX;
  out.offsetY = in.offsetY;
  out.contextSettings = NewContextSettings(in.contextSettings);
  return out;
}

sketch::Shadow NewShadow(const layer::Shadow& in) { return shadowOf(ShadowClass, in); }

sketch::InnerShadow NewInnerShadow(const layer::InnerShadow& in) {
  return shadowOf(InnerShadowClass, in);
}

// Returns a plain vector because no step of a shadow's conversion reports an error, unlike fills
// and borders, whose gradient points can be unreadable.
sketch::Vector<sketch::Shadow> NewShadows(const layer::List<layer::Shadow>& in) {
  sketch::Vector<sketch::Shadow> out;
  if (!in) return out;
  out.reserve(in->size());
  for (const layer::Shadow& s : *in) out.push_back(NewShadow(s));
  return out;
}

sketch::Vector<sketch::InnerShadow> NewInnerShadows(const layer::List<layer::InnerShadow>& in) {
  sketch::Vector<sketch::InnerShadow> out;
  if (!in) return out;
  out.reserve(in->size());
  for (const layer::InnerShadow& s : *in) out.push_back(NewInnerShadow(s));
  return out;
}

// Absent input: no blur and no error. A disabled blur's centre is read all
// the same.
support::Result<std::optional<sketch::Blur>> NewBlur(const layer::Part<layer::Blur>& in) {
  if (!in) return std::optional<sketch::Blur>();
  auto center = NewXYPoint(in->center);
  // An unreadable centre is not skipped: the error goes up through NewStyle, and the whole style
  // fails.
  if (!center.ok()) return center.error();
  sketch::Blur out;
  out.cls = BlurClass;
  out.isEnabled = NewBooleanValue(in->isEnabled);
  out.radius = in->radius;
  out.motionAngle = in->motionAngle;
  out.type = in->type;
  out.center = *center;
  return std::optional<sketch::Blur>(std::move(out));
}

sketch::Reflection NewReflection(const layer::Reflection& in) {
  sketch::Reflection out;
  out.cls = ReflectionClass;
  out.isEnabled = NewBooleanValue(in.isEnabled);
  out.strength = in.strength;
  out.distance = in.distance;
  return out;
}

sketch::ColorControls NewColorControls(const layer::ColorControls& in) {
  sketch::ColorControls out;
  out.cls = ColorControlsClass;
  out.isEnabled = NewBooleanValue(in.isEnabled);
  out.brightness = in.brightness;
  out.contrast = in.contrast;
  out.saturation = in.saturation;
  out.hue = in.hue;
  return out;
}

sketch::TextStyle NewTextStyle(const layer::TextStyle& in) {
  sketch::TextStyle out;
  out.cls = TextStyleClass;
  // The encoded attributes are handed to the text code; only the class and the vertical alignment
  // are set here.
  out.attributes = text::NewStringAttributeAttribute(in.encodedAttributes);
  out.verticalAlignment = in.verticalAlignment;
  return out;
}

}  // namespace

// Writes the colour as text: red 1, green 0.5, blue 0 and alpha 1 give "rgba (255, 128, 0,
// 1.000000)". The spacing is part of the format, and DefaultLinearGradient spells its colours the
// same way by hand, so the two must change together.
sketch::Color NewColor(const layer::Color& c) {
  sketch::Color out;
  out.cls = ColorClass;
  out.valueRepresentation = 0;
  sketch::String& v = out.value;
  // An ordinary colour needs about 30 characters, so one reservation covers it. Extreme components
  // merely make the string grow.
  v.reserve(48);
  v += "rgba (";
  appendInt(v, floatToInt(c.red));
  v += ", ";
  appendInt(v, floatToInt(c.green));
  v += ", ";
  appendInt(v, floatToInt(c.blue));
  v += ", ";
  // Alpha bypasses floatToInt: it stays a fraction and is neither scaled nor capped, so 1.5 is
  // written 1.500000.
  appendFixed6(v, c.alpha);
  v += ')';
  return out;
}

sketch::Background NewBackground(const layer::Part<layer::Background>& b) {
  // An absent record reads as an empty one, so callers get a complete background either way and
  // need no check of their own.
  const layer::Background& in = layer::OrEmpty(b);
  return sketch::Background{
      .backgroundColor = NewColor(in.backgroundColor),
      .hasBackgroundColor = NewBooleanValue(in.hasBackgroundColor),
  };
}

sketch::Include NewInclude(const std::optional<layer::Include>& i) {
  // Missing flags are replaced by a default-constructed record, so both output flags are set in
  // either case.
  const layer::Include in = i.value_or(layer::Include{});
  return sketch::Include{
      .includeInCloudUpload = NewBooleanValue(in.includeInCloudUpload),
      .includeBackgroundColorInExport = NewBooleanValue(in.includeBackgroundColorInExport),
  };
}

// The dimensions are written twice, as text and as numbers: 800 by 600 gives "{800,600}", with no
// space after the comma, and the pair 800, 600.
sketch::Image NewImage(const layer::Image& i) {
  sketch::Image out;
  out.cls = ImageDataClass;
  out.ref = i.ref;
  // Two numbers of up to 20 digits, two braces and a comma make 43 characters, so the text never
  // outgrows the reservation.
  out.size.reserve(44);
  out.size += '{';
  appendUint(out.size, i.width);
  out.size += ',';
  appendUint(out.size, i.height);
  out.size += '}';
  out.sha1 = NoImageHash;
  // Doubles hold whole numbers exactly up to 2^53; a larger dimension may be rounded here while
  // the text above keeps every digit.
  out.widthHeight =
      sketch::WidthHeight{static_cast<double>(i.width), static_cast<double>(i.height)};
  return out;
}

// Hands out a reference to the one static pointer. gradientOf copies the pointer, not the
// gradient, so all users share a single object.
const std::shared_ptr<const sketch::Gradient>& DefaultLinearGradient() {
  // Built once, on first use, and never changed: every page worker's fills
  // and borders may point at it at the same time. It outlives every tree,
  // so it is made on the heap, not in the tree memory of its first user.
  static const std::shared_ptr<const sketch::Gradient> gradient = [] {
    // Has to stand before the first string or vector built in this lambda, since the stops and
    // their colour texts must be on the heap along with the gradient itself.
    sketch::OnHeap heap;
    auto stop = [](std::string_view color, double position) {
      sketch::GradientStop s;
      s.cls = GradientStopClass;
      s.color.cls = ColorClass;
      s.color.valueRepresentation = 0;
      // The text is stored as given, without passing through NewColor, so it must already have
      // that function's format, six decimals included.
      s.color.value = color;
      s.position = position;
      return s;
    };
    // Plain make_shared, where NewGradient uses sketch::MakeShared, because this object must
    // outlive the tree being built.
    auto g = std::make_shared<sketch::Gradient>();
    g->cls = GradientClass;
    g->elipseLength = 0;
    // With the end point set below, the line runs along x 0.5 from y 0 to y 1, from white at
    // position 0 to black at position 1.
    g->from = sketch::XYPoints{0.5, 0};
    g->gradientType = 0;
    g->shouldSmoothenOpacity = 0;
    g->stops = sketch::Vector<sketch::GradientStop>{stop("rgba (255, 255, 255, 1.000000)", 0),
                                                 stop("rgba (0, 0, 0, 1.000000)", 1)};
    g->to = sketch::XYPoints{0.5, 1};
    return std::shared_ptr<const sketch::Gradient>(std::move(g));
  }();
  return gradient;
}

// The parts that can fail are converted first, before the output is begun. Their order decides
// which error is reported when several are broken: fills, then borders, then blur.
support::Result<sketch::Style> NewStyle(const layer::Style& s) {
  auto fills = NewFills(s.fills);
  if (!fills.ok()) return fills.error();
  auto borders = NewBorders(s.borders);
  if (!borders.ok()) return borders.error();
  auto blur = NewBlur(s.blur);
  if (!blur.ok()) return blur.error();

  sketch::Style out;
  out.cls = StyleClass;
  out.startDecorationType = s.startDecorationType;
  out.endDecorationType = s.endDecorationType;
  out.startMarkerType = s.startMarkerType;
  out.endMarkerType = s.endMarkerType;
  out.miterLimit = s.miterLimit;
  out.fills = std::move(fills).value();
  out.borders = std::move(borders).value();
  // Border options, reflection, colour controls and text style stay unset when the input has none,
  // whereas the context settings below are filled in regardless.
  if (s.borderOptions) out.borderOptions = NewBorderOptions(*s.borderOptions);
  out.innerShadows = NewInnerShadows(s.innerShadows);
  out.shadows = NewShadows(s.shadows);
  out.blur = std::move(blur).value();
  if (s.reflection) out.reflection = NewReflection(*s.reflection);
  if (s.colorControls) out.colorControls = NewColorControls(*s.colorControls);
  // A style without settings of its own is written with opacity 1 and blend mode 0.
  out.contextSettings = NewContextSettings(s.contextSettings);
  out.windingRule = s.windingRule;
  if (s.textStyle) out.textStyle = NewTextStyle(*s.textStyle);
  return out;
}

}  // namespace convert
