// Input records: the part of the document JSON that the converter reads.
//
// Texts are views. A text without escapes points into the document's JSON
// (the archive payload, which lives for the whole run); a text that had to
// be unescaped or repaired points into the arena of the parse that produced
// it (see input/decode.h). The lists of a decoded tree are allocated from
// that arena too, so a tree must not outlive it. A copy of a list is made
// on the ordinary heap.
//
// Conventions of these records:
// - Text: an empty view for an absent key or null.
// - Raw: the exact JSON text of the value, inner blanks included; an empty
//   view means the key was absent (the text "null" is kept as such).
// - List<T>: std::nullopt when absent or null, a (possibly empty) vector for
//   a JSON array.
// - std::optional<...>: an "opt" field or a small optional per-kind part.
// - Part<...>: a larger optional per-kind part, held out of line
//   (input/part.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory_resource>
#include <optional>
#include <string_view>
#include <vector>

#include "input/part.h"

namespace layer {

using Text = std::string_view;
using Raw = std::string_view;
/// A list of the tree; decoding places it in the tree's arena.
template <class T>
using Vec = std::pmr::vector<T>;
template <class T>
using List = std::optional<Vec<T>>;

/// A class name from the accepted table (see input/classes.h); empty when the
/// key was absent.
using ObjectClass = std::string_view;

using BlendMode = int64_t;
using BooleanOperation = int8_t;
using CurveMode = int64_t;
using FillType = uint8_t;
using PatternFillType = uint8_t;
using GradientType = int64_t;
using LayerListExpandedType = uint8_t;
using ResizingType = uint8_t;
using TextBehaviour = int64_t;
using PointValue = Text;          // "{%f, %f}"
using ClippingMask = Text;        // "{{%f, %f}, {%f, %f}}"
using NineSliceCenterRect = Text; // "{{%f, %f}, {%f, %f}}"
using NineSliceScale = Text;      // "{%f, %f}"
using GlyphBounds = Text;         // "{{%f, %f}, {%f, %f}}"
using Archive = Text;             // base64 of an archived attributed string
using OverrideName = Text;

/// Any JSON value, kept as a tagged value; only a string's text is kept.
struct JSONValue {
  enum class Kind : uint8_t { Absent, Null, String, Number, Bool, Array, Object };
  Kind kind = Kind::Absent;
  Text string;  // for Kind::String
};

// ---- style records ----

struct Color {
  std::optional<ObjectClass> cls;
  double alpha = 0;
  double blue = 0;
  double green = 0;
  double red = 0;
};

struct ContextSettings {
  Text cls;  // plain text, not tested
  double opacity = 0;
  BlendMode blendMode = 0;
};

struct GradientStop {
  std::optional<ObjectClass> cls;
  Color color;
  double position = 0;
};

struct Gradient {
  std::optional<ObjectClass> cls;
  double elipseLength = 0;
  PointValue from;
  GradientType gradientType = 0;
  bool shouldSmoothenOpacity = false;
  List<GradientStop> stops;
  PointValue to;
};

struct Image {
  Text cls;     // "_class", plain text
  Text refClass;  // "_ref_class"
  Text ref;     // "_ref": path of the image inside the archive
  // Never read from JSON: set by the layer parser for bitmap layers.
  uint64_t width = 0;
  uint64_t height = 0;
};

struct Fill {
  std::optional<ObjectClass> cls;
  bool isEnabled = false;
  Color color;
  FillType fillType = 0;
  Image image;
  double noiseIndex = 0;
  double noiseIntensity = 0;
  PatternFillType patternFillType = 0;
  double patternTileScale = 0;
  Part<Gradient> gradient;
  std::optional<ContextSettings> contextSettings;
};

struct Border {
  std::optional<ObjectClass> cls;
  bool isEnabled = false;
  Color color;
  Part<Gradient> gradient;
  FillType fillType = 0;
  double thickness = 0;
  int64_t position = 0;
  std::optional<ContextSettings> contextSettings;
};

struct BorderOptions {
  std::optional<ObjectClass> cls;
  bool isEnabled = false;
  int64_t lineJoinStyle = 0;
  int64_t lineCapStyle = 0;
  List<double> dashPattern;
};

struct Shadow {
  std::optional<ObjectClass> cls;
  bool isEnabled = false;
  Color color;
  double spread = 0;
  double blurRadius = 0;
  double offsetX = 0;
  double offsetY = 0;
  std::optional<ContextSettings> contextSettings;
};
using InnerShadow = Shadow;

struct Blur {
  std::optional<ObjectClass> cls;
  bool isEnabled = false;
  double radius = 0;
  double motionAngle = 0;
  int64_t type = 0;
  PointValue center;
};

struct Reflection {
  std::optional<ObjectClass> cls;
  bool isEnabled = false;
  double strength = 0;
  double distance = 0;
};

struct ColorControls {
  std::optional<ObjectClass> cls;
  bool isEnabled = false;
  double brightness = 0;
  double contrast = 0;
  double saturation = 0;
  double hue = 0;
};

// ---- text records ----

struct FeatureSettingsItem {
  int64_t selectorID = 0;  // "CTFeatureSelectorIdentifier"
  int64_t typeID = 0;      // "CTFeatureTypeIdentifier"
};

struct MSAttributedStringFontAttributeAttributes {
  Text name;
  double size = 0;
  List<FeatureSettingsItem> featureSettings;
};

struct MSAttributedStringFontAttribute {
  std::optional<ObjectClass> cls;
  MSAttributedStringFontAttributeAttributes attributes;
};

struct MSAttributedStringColorAttribute {
  std::optional<ObjectClass> cls;
  double alpha = 0;
  double blue = 0;
  double green = 0;
  double red = 0;
};

struct TabStop {
  std::optional<ObjectClass> cls;
  int64_t alignment = 0;
  double location = 0;
  Raw options;
};

struct TextListItem {
  std::optional<ObjectClass> cls;
  Text markerFormat;
  int64_t listOptions = 0;
};

struct ParagraphStyle {
  std::optional<ObjectClass> cls;
  int64_t alignment = 0;
  int64_t allowsDefaultTighteningForTruncation = 0;
  double maximumLineHeight = 0;
  double minimumLineHeight = 0;
  double paragraphSpacing = 0;
  List<TabStop> tabStops;
  List<TextListItem> textLists;
};

struct StringAttributeAttribute {
  MSAttributedStringFontAttribute msAttributedStringFontAttribute;
  std::optional<MSAttributedStringColorAttribute> msAttributedStringColorAttribute;
  std::optional<double> kerning;
  uint64_t msAttributedStringTextTransformAttribute = 0;
  ParagraphStyle paragraphStyle;
  int64_t underlineStyle = 0;
  int64_t strikethroughStyle = 0;
  std::optional<int64_t> ligature;
};

struct StringAttribute {
  std::optional<ObjectClass> cls;
  int64_t location = 0;
  int64_t length = 0;
  StringAttributeAttribute attributes;
};

struct ArchivedObject {
  Archive archive;  // "_archive"
};

struct AttributedString {
  std::optional<ObjectClass> cls;
  ArchivedObject archivedAttributedString;
  Text string;
  List<StringAttribute> attributes;
};

struct TextStyle {
  std::optional<ObjectClass> cls;
  StringAttributeAttribute encodedAttributes;
  int64_t verticalAlignment = 0;
};

struct Style {
  std::optional<ObjectClass> cls;
  uint64_t startDecorationType = 0;
  uint64_t endDecorationType = 0;
  uint64_t startMarkerType = 0;
  uint64_t endMarkerType = 0;
  int64_t miterLimit = 0;
  List<Fill> fills;
  List<Border> borders;
  Part<BorderOptions> borderOptions;
  List<InnerShadow> innerShadows;
  List<Shadow> shadows;
  Part<Blur> blur;
  Part<Reflection> reflection;
  Part<ColorControls> colorControls;
  Part<TextStyle> textStyle;
  std::optional<ContextSettings> contextSettings;
  std::optional<int64_t> windingRule;
};

// ---- geometry, grid and prototyping records ----

struct Frame {
  std::optional<ObjectClass> cls;
  bool constrainProportions = false;
  double height = 0;
  double width = 0;
  double x = 0;
  double y = 0;
};

struct RulerData {
  std::optional<ObjectClass> cls;
  double base = 0;
  List<double> guides;
};

struct Point {
  std::optional<ObjectClass> cls;
  double cornerRadius = 0;
  PointValue curveFrom;
  CurveMode curveMode = 0;
  PointValue curveTo;
  bool hasCurveFrom = false;
  bool hasCurveTo = false;
  PointValue point;
};

struct Path {
  std::optional<ObjectClass> cls;
  bool isClosed = false;
  int64_t pointRadiusBehaviour = 0;
  List<Point> points;
};

struct Flow {
  ObjectClass cls;
  int64_t animationType = 0;
  Text destinationArtboardID;
};

struct Layout {
  ObjectClass cls;
  double columnWidth = 0;
  double totalWidth = 0;
  bool drawHorizontalLines = false;
  double gutterWidth = 0;
  double horizontalOffset = 0;
  bool isEnabled = false;
  double gutterHeight = 0;
  bool drawHorizontal = false;
  bool guttersOutside = false;
  double rowHeightMultiplication = 0;
  int64_t numberOfColumns = 0;
  bool drawVertical = false;
};

struct Grid {
  ObjectClass cls;
  double gridSize = 0;
  bool isEnabled = false;
  double thickGridTimes = 0;
};

// ---- layers ----

struct BaseLayer {
  ObjectClass cls;  // "_class"
  Text objectID;    // "do_objectID"
  Frame frame;
  Part<Flow> flow;
  bool isFlippedHorizontal = false;
  bool isFlippedVertical = false;
  bool isLocked = false;
  bool isVisible = false;
  bool hasClickThrough = false;
  LayerListExpandedType layerListExpandedType = 0;
  JSONValue jsonName;  // "name": any JSON value
  bool nameIsFixed = false;
  double resizingConstraint = 0;
  ResizingType resizingType = 0;
  double rotation = 0;
  std::optional<double> scale;
  // Out of line (see StyleOf): most of a record's size otherwise, and a
  // page of many small layers would take that much per layer whether or
  // not the layer has a style.
  Part<Style> style;
  // Out of line: artboards and symbol masters have rulers, the layers in
  // them (nearly all layers) do not.
  Part<RulerData> horizontalRulerData;
  bool resizesContent = false;
  Part<RulerData> verticalRulerData;
  std::optional<int64_t> windingRule;
  std::optional<BooleanOperation> booleanOperation;
  int64_t clippingMaskMode = 0;
  bool hasClippingMask = false;
  bool shouldBreakMaskChain = false;
  int64_t lineSpacingBehaviour = 0;
  Raw userInfo;
  Raw exportOptions;

  /// The "name" value when it is a JSON string, else the empty text.
  Text Name() const {
    return jsonName.kind == JSONValue::Kind::String ? jsonName.string : Text();
  }
};

/// The style of a layer: the decoded one, or the style of a layer without
/// one (every field absent or zero).
inline const Style& StyleOf(const BaseLayer& b) { return OrEmpty(b.style); }

/// The style of a layer for filling in (tests, builders): made when absent.
inline Style& MutableStyleOf(BaseLayer& b) {
  if (!b.style) b.style.emplace();
  return *b.style;
}

struct Background {
  Color backgroundColor;
  bool hasBackgroundColor = false;
};

struct Include {
  bool includeInCloudUpload = false;
  bool includeBackgroundColorInExport = false;
};

struct FlowInfo {
  bool isFlowHome = false;
};

struct ArtboardGroupLayer {
  std::optional<Layout> layout;
  std::optional<Grid> grid;
};

struct BitmapLayer {
  Image image;
  ClippingMask clippingMask;
  bool fillReplacesImage = false;
  NineSliceCenterRect nineSliceCenterRect;
  NineSliceScale nineSliceScale;
};

struct ShapePathLayer {
  std::optional<Path> path;
  double fixedRadius = 0;
  bool hasConvertedToNewRoundCorners = false;
  bool automaticallyDrawOnUnderlyingPath = false;
  bool dontSynchroniseWithSymbol = false;
  bool heightIsClipped = false;
  List<Point> points;
  bool isClosed = false;
  int64_t pointRadiusBehaviour = 0;
};

struct TextLayer {
  GlyphBounds glyphBounds;
  AttributedString attributedString;
  TextBehaviour textBehaviour = 0;
};

struct MasterSymbolLayer {
  int64_t changeIdentifier = 0;
  bool includeBackgroundColorInInstance = false;
  Raw overrideProperties;
};

struct InstanceSymbolLayer {
  double horizontalSpacing = 0;
  double verticalSpacing = 0;
  double masterInfluenceEdgeMinXPadding = 0;
  double masterInfluenceEdgeMinYPadding = 0;
  double masterInfluenceEdgeMaxXPadding = 0;
  double masterInfluenceEdgeMaxYPadding = 0;
  Raw overrides;
  Raw overrideValues;
};

struct Layer;

struct ForeignSymbolLayer {
  Text libraryID;
  // Boxed: a Layer cannot hold a Layer by value.
  List<Layer> originalMaster;  // zero or one element
  Text sourceLibraryName;
  List<Layer> symbolMaster;    // zero or one element
};

struct Symbol {
  Text symbolID;
};

// Kinds without fields; decoding never makes them present.
struct GroupLayer {};
struct ShapeGroupLayer {};
struct SliceLayer {};
struct HotspotLayer {};

struct Layer {
  BaseLayer base;
  Part<Background> background;
  std::optional<Include> include;
  std::optional<FlowInfo> flowInfo;
  Part<ArtboardGroupLayer> artboardGroupLayer;
  Part<BitmapLayer> bitmapLayer;
  std::optional<GroupLayer> groupLayer;
  std::optional<ShapeGroupLayer> shapeGroupLayer;
  Part<ShapePathLayer> shapePathLayer;
  std::optional<SliceLayer> sliceLayer;
  Part<TextLayer> textLayer;
  Part<MasterSymbolLayer> masterSymbolLayer;
  Part<InstanceSymbolLayer> instanceSymbolLayer;
  Part<ForeignSymbolLayer> foreignSymbolLayer;
  std::optional<Symbol> symbol;
  std::optional<HotspotLayer> hotspotLayer;
  List<Layer> layers;  // "layers"
  Raw groupLayout;     // "groupLayout"

  Text Name() const { return base.Name(); }
};

/// The first (only) master of a foreign symbol part, or nullptr.
inline const Layer* SymbolMasterOf(const ForeignSymbolLayer& f) {
  return f.symbolMaster && !f.symbolMaster->empty() ? &f.symbolMaster->front()
                                                    : nullptr;
}
inline const Layer* OriginalMasterOf(const ForeignSymbolLayer& f) {
  return f.originalMaster && !f.originalMaster->empty()
             ? &f.originalMaster->front()
             : nullptr;
}

/// The number of layers in l's tree, l included; the count stops at
/// atMost. Iterative, as trees may be deep.
inline std::size_t TreeSize(const Layer& l, std::size_t atMost = SIZE_MAX) {
  std::vector<const Layer*> todo{&l};
  std::size_t seen = 0;
  while (!todo.empty() && seen < atMost) {
    const Layer* x = todo.back();
    todo.pop_back();
    ++seen;
    if (x->layers) {
      for (const Layer& child : *x->layers) todo.push_back(&child);
    }
  }
  return seen;
}

}  // namespace layer
