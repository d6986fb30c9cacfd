// Output records: what the converter writes into the layer and metadata files.
//
// The JSON form of each record (key order, omission rules, value forms) is
// in output/sketch_json.h. Conventions:
// - std::optional<T>: an optional value or record (written null or omitted
//   when absent, as the record's writer says). Boxed<T> is the same for a
//   large part that most records lack; it is held out of line.
// - List<T>: a list whose absence is kept apart from emptiness (null
//   versus []).
// - Raw texts: compact or loose JSON text kept verbatim; empty means absent.
// - Texts and lists are String and Vector (output/tree_memory.h): made while
//   a tree is converted, they live in the converting worker's tree memory.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "output/boxed.h"
#include "output/class_name.h"
#include "output/tree_memory.h"

namespace sketch {

using BooleanValue = uint64_t;  // written as 0 or 1
using ObjectClass = ClassName;
using BlendMode = int64_t;
using BooleanOperation = int8_t;
using ColorValueRepresentation = uint8_t;
using CurveMode = int64_t;
using FillType = uint8_t;
using GradientType = int64_t;
using LayerListExpandedType = uint8_t;
using PatternFillType = uint8_t;
using ResizingType = uint8_t;
using TextBehaviour = int64_t;
using Raw = String;
template <class T>
using List = std::optional<Vector<T>>;
struct Layer;
using LayerList = std::optional<Vector<Layer>>;

struct XYPoints {
  double x = 0;
  double y = 0;
};
struct WidthHeight {
  double width = 0;
  double height = 0;
};
/// x, y, width, height: ClippingMask, NineSliceCenterRect, GlyphBounds,
/// BitmapBound.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};
using ClippingMask = Rect;
using NineSliceCenterRect = Rect;
using GlyphBounds = Rect;
using BitmapBound = Rect;
using NineSliceScale = WidthHeight;

// ---- styles ----

struct Color {
  ObjectClass cls;
  ColorValueRepresentation valueRepresentation = 0;
  String value;
};

struct ContextSettings {
  ObjectClass cls;
  double opacity = 0;
  BlendMode blendMode = 0;
};

struct GradientStop {
  ObjectClass cls;
  Color color;
  double position = 0;
};

struct Gradient {
  ObjectClass cls;
  double elipseLength = 0;
  XYPoints from;
  GradientType gradientType = 0;
  BooleanValue shouldSmoothenOpacity = 0;
  List<GradientStop> stops;
  XYPoints to;
};

struct Image {
  ObjectClass cls;
  String ref;
  String size;
  String sha1;
  WidthHeight widthHeight;  // never written
};

struct Fill {
  ObjectClass cls;
  BooleanValue isEnabled = 0;
  Color color;
  FillType fillType = 0;
  std::optional<Image> image;
  double noiseIndex = 0;
  double noiseIntensity = 0;
  PatternFillType patternFillType = 0;
  double patternTileScale = 0;
  // Shared: fills and borders without a gradient of their own may all point
  // at the one default gradient.
  std::shared_ptr<const Gradient> gradient;
  ContextSettings contextSettings;
};

struct Border {
  ObjectClass cls;
  BooleanValue isEnabled = 0;
  Color color;
  std::shared_ptr<const Gradient> gradient;
  FillType fillType = 0;
  double thickness = 0;
  int64_t position = 0;
  ContextSettings contextSettings;
};

struct BorderOptions {
  ObjectClass cls;
  BooleanValue isEnabled = 0;
  int64_t lineJoinStyle = 0;
  int64_t lineCapStyle = 0;
  List<double> dashPattern;
};

struct Shadow {
  ObjectClass cls;
  BooleanValue isEnabled = 0;
  Color color;
  double spread = 0;
  double blurRadius = 0;
  double offsetX = 0;
  double offsetY = 0;
  ContextSettings contextSettings;
};
using InnerShadow = Shadow;

struct Blur {
  ObjectClass cls;
  BooleanValue isEnabled = 0;
  double radius = 0;
  double motionAngle = 0;
  int64_t type = 0;
  XYPoints center;
};

struct Reflection {
  ObjectClass cls;
  BooleanValue isEnabled = 0;
  double strength = 0;
  double distance = 0;
};

struct ColorControls {
  ObjectClass cls;
  BooleanValue isEnabled = 0;
  double brightness = 0;
  double contrast = 0;
  double saturation = 0;
  double hue = 0;
};

// ---- text (JSON attribute form) ----

struct FeatureSettingsItem {
  int64_t selectorID = 0;  // "CTFeatureSelectorIdentifier"
  int64_t typeID = 0;      // "CTFeatureTypeIdentifier"
};

struct MSAttributedStringFontAttributeAttributes {
  String name;
  double size = 0;
  List<FeatureSettingsItem> featureSettings;  // omitted when absent or empty
};

struct MSAttributedStringFontAttribute {
  ObjectClass cls;
  MSAttributedStringFontAttributeAttributes attributes;
};

struct MSAttributedStringColorAttribute {
  ObjectClass cls;
  double alpha = 0;
  double blue = 0;
  double green = 0;
  double red = 0;
};

struct TabStop {
  int64_t alignment = 0;
  double location = 0;
  Raw options;  // omitted when empty
};

struct TextListItem {
  String markerFormat;
  int64_t listOptions = 0;
};

struct ParagraphStyle {
  ObjectClass cls;
  int64_t alignment = 0;
  int64_t allowsDefaultTighteningForTruncation = 0;
  double maximumLineHeight = 0;
  double minimumLineHeight = 0;
  double paragraphSpacing = 0;
  List<TabStop> tabStops;        // omitted when absent or empty
  List<TextListItem> textLists;  // omitted when absent or empty
};

struct StringAttributeAttribute {
  MSAttributedStringFontAttribute msAttributedStringFontAttribute;
  MSAttributedStringColorAttribute msAttributedStringColorAttribute;
  double kerning = 0;
  bool applyKerning = false;
  uint64_t msAttributedStringTextTransformAttribute = 0;
  ParagraphStyle paragraphStyle;
  int64_t underlineStyle = 0;
  int64_t strikethroughStyle = 0;
  int64_t ligature = 0;
};

struct StringAttribute {
  ObjectClass cls;
  int64_t location = 0;
  int64_t length = 0;
  StringAttributeAttribute attributes;
};

struct TextStyle {
  ObjectClass cls;
  StringAttributeAttribute attributes;
  int64_t verticalAlignment = 0;
};

// ---- text (archived form) ----

struct NSColor {
  ObjectClass cls;
  ColorValueRepresentation valueRepresentation = 0;
  String color;
};

struct NSFontAttributes {
  double nsFontSizeAttribute = 0;
  String nsFontNameAttribute;
};

struct NSFont {
  String name;
  NSFontAttributes attributes;
  String family;
};

struct NSParagraphStyleStyle {
  double headerLevel = 0;
  double paragraphSpacing = 0;
  // Shared: styles without tab stops of their own may point at the one
  // default list.
  std::shared_ptr<const std::vector<double>> tabStops;  // null when absent
  double headIndent = 0;
  int64_t lineBreakMode = 0;
  double hyphenationFactor = 0;
  int64_t alignment = 0;
  double paragraphSpacingBefore = 0;
  double tailIndent = 0;
  double firstLineHeadIndent = 0;
  double minimumLineHeight = 0;
  double lineSpacing = 0;
  double maximumLineHeight = 0;
  double lineHeightMultiple = 0;
  int64_t baseWritingDirection = 0;
  double defaultTabInterval = 0;
};

struct NSParagraphStyle {
  ObjectClass cls;
  NSParagraphStyleStyle style;
};

struct AttributedStringValueAttribute {
  NSColor nsColor;
  double nsKern = 0;
  NSFont nsFont;
  std::optional<NSParagraphStyle> nsParagraphStyle;
  uint64_t length = 0;
  int64_t location = 0;
  String text;
  double nsStrikethrough = 0;
  double nsUnderline = 0;
  double nsBaselineOffset = 0;
  int64_t nsSuperScript = 0;
  int64_t textTransformAttribute = 0;  // "MSAttributedStringTextTransformAttribute"
};

struct AttributedStringValue {
  ObjectClass cls;
  String text;
  List<AttributedStringValueAttribute> attributes;
};

struct AttributedString {
  ObjectClass cls;
  std::optional<AttributedStringValue> value;   // omitted when absent
  std::optional<String> string;            // omitted when absent or empty
  List<StringAttribute> attributes;             // omitted only when absent
};

// ---- style ----

struct Style {
  ObjectClass cls;
  uint64_t startDecorationType = 0;
  uint64_t endDecorationType = 0;
  uint64_t startMarkerType = 0;
  uint64_t endMarkerType = 0;
  int64_t miterLimit = 0;
  List<Fill> fills;
  List<Border> borders;
  Boxed<BorderOptions> borderOptions;
  List<InnerShadow> innerShadows;
  List<Shadow> shadows;
  Boxed<Blur> blur;
  Boxed<Reflection> reflection;
  Boxed<ColorControls> colorControls;
  Boxed<TextStyle> textStyle;
  ContextSettings contextSettings;
  std::optional<int64_t> windingRule;
};

// ---- geometry, grid, prototyping ----

struct Frame {
  ObjectClass cls;
  bool constrainProportions = false;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct Flow {
  ObjectClass cls;
  int64_t animationType = 0;
  String destinationArtboardID;
};

struct RulerData {
  ObjectClass cls;
  double base = 0;
  List<double> guides;
};

struct Point {
  ObjectClass cls;
  double cornerRadius = 0;
  XYPoints curveFrom;
  CurveMode curveMode = 0;
  XYPoints curveTo;
  BooleanValue hasCurveFrom = 0;
  BooleanValue hasCurveTo = 0;
  XYPoints point;
};

struct Path {
  ObjectClass cls;
  BooleanValue isClosed = 0;
  int64_t pointRadiusBehaviour = 0;
  List<Point> points;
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

// ---- per-file extras ----

struct ImageResult {
  String fileName;  // "id"
  String type;
};

struct Font {
  String family;
  String type;
};

struct SharedStyle {
  String objectID;  // "id"
  String type;
  String name;
  String libraryName;
  Style value;  // "style"
};

/// A JSON text that files repeat as it is, shared by them: a view whose
/// bytes the pointer keeps alive.
using SharedJSON = std::shared_ptr<const std::string_view>;

/// A SharedJSON that owns text (a std::string or a json::Buffer, moved in).
template <class Text>
SharedJSON ShareJSON(Text text) {
  struct Kept {
    Text text;
    std::string_view view;
  };
  auto kept = std::make_shared<Kept>(Kept{std::move(text), {}});
  kept->view = std::string_view(kept->text.data(), kept->text.size());
  return SharedJSON(kept, &kept->view);
}

struct ExtensionExtraLayer {
  std::map<std::string, BitmapBound> bitmapBounds;
  std::map<std::string, ImageResult> imageResults;
  std::map<std::string, Font> fonts;
  // The one shared list of the run, attached to every file.
  std::shared_ptr<const std::vector<SharedStyle>> sharedStyles;  // null: written null
  // The same list already encoded (EncodeSharedStyles), when the caller has
  // it: every file of a run repeats the list, so it is encoded once.
  SharedJSON sharedStylesJSON;
};

// ---- layers ----

struct BaseLayer {
  ObjectClass cls;
  String objectID;
  Frame frame;
  Boxed<Flow> flow;
  BooleanValue isFlippedHorizontal = 0;
  BooleanValue isFlippedVertical = 0;
  BooleanValue isLocked = 0;
  BooleanValue isVisible = 0;
  BooleanValue hasClickThrough = 0;
  LayerListExpandedType layerListExpandedType = 0;
  String name;
  BooleanValue nameIsFixed = 0;
  double resizingConstraint = 0;
  ResizingType resizingType = 0;
  double rotation = 0;
  std::optional<double> scale;
  Style style;
  RulerData horizontalRulerData;
  BooleanValue resizesContent = 0;
  RulerData verticalRulerData;
  std::optional<int64_t> windingRule;
  std::optional<BooleanOperation> booleanOperation;
  int64_t clippingMaskMode = 0;
  BooleanValue hasClippingMask = 0;
  BooleanValue shouldBreakMaskChain = 0;
  int64_t lineSpacingBehaviour = 0;  // never written
  Raw userInfo;
  Raw exportOptions;
};

struct Background {
  Color backgroundColor;
  BooleanValue hasBackgroundColor = 0;
};

struct Include {
  BooleanValue includeInCloudUpload = 0;
  BooleanValue includeBackgroundColorInExport = 0;
};

struct FlowInfo {
  BooleanValue isFlowHome = 0;
};

struct ArtboardGroupLayer {
  std::optional<Layout> layout;
  std::optional<Grid> grid;
};

struct BitmapLayer {
  Image image;
  ClippingMask clippingMask;
  BooleanValue fillReplacesImage = 0;
  NineSliceCenterRect nineSliceCenterRect;
  NineSliceScale nineSliceScale;
  BooleanValue imageEffectsApplied = 0;
};

struct ShapePathLayer {
  Path path;
  double fixedRadius = 0;
  BooleanValue hasConvertedToNewRoundCorners = 0;
  BooleanValue automaticallyDrawOnUnderlyingPath = 0;
  BooleanValue dontSynchroniseWithSymbol = 0;
  BooleanValue heightIsClipped = 0;
  int64_t lineSpacingBehaviour = 0;  // never written
};

struct TextLayer {
  GlyphBounds glyphBounds;
  AttributedString attributedString;
  TextBehaviour textBehaviour = 0;
};

struct SymbolMasterLayer {
  int64_t changeIdentifier = 0;
  BooleanValue includeBackgroundColorInInstance = 0;
  Raw overrideProperties;  // written null when empty
};

struct SymbolInstanceLayer {
  double horizontalSpacing = 0;
  double verticalSpacing = 0;
  double masterInfluenceEdgeMinXPadding = 0;
  double masterInfluenceEdgeMinYPadding = 0;
  double masterInfluenceEdgeMaxXPadding = 0;
  double masterInfluenceEdgeMaxYPadding = 0;
  Raw overrides;       // written null when empty
  Raw overrideValues;  // written null when empty
};

struct Symbol {
  String symbolID;  // omitted when empty
};

// Kinds without keys; they only mark the kind inside the model.
struct GroupLayer {};
struct ShapeGroupLayer {};
struct SliceLayer {};
struct HotspotLayer {};

struct Layer {
  BaseLayer base;
  Boxed<Background> background;
  std::optional<Include> include;
  std::optional<FlowInfo> flowInfo;
  Boxed<ArtboardGroupLayer> artboardGroupLayer;
  Boxed<BitmapLayer> bitmapLayer;
  Boxed<ExtensionExtraLayer> extensionExtraLayer;
  std::optional<GroupLayer> groupLayer;
  std::optional<ShapeGroupLayer> shapeGroupLayer;
  std::optional<ShapePathLayer> shapePathLayer;
  std::optional<SliceLayer> sliceLayer;
  Boxed<TextLayer> textLayer;
  std::optional<HotspotLayer> hotspotLayer;
  std::optional<SymbolMasterLayer> symbolMasterLayer;
  Boxed<SymbolInstanceLayer> symbolInstanceLayer;
  std::optional<Symbol> symbol;
  Raw groupLayout;     // omitted when empty
  LayerList layers;  // null when absent
};

// ---- overrides (written into a symbol instance's raw "overrideValues") ----

struct OverrideItem {
  ObjectClass cls;
  String overrideName;
  Raw value;  // written null when empty
};

struct OverrideValueRef {
  String ref;
};

// ---- metadata file ----

struct Info {
  std::string app;
  std::string commit;
  int64_t build = 0;
  std::string appVersion;
  std::string variant;
  int64_t version = 0;
};

/// A map by text, in byte order of the keys, whose nodes live where the
/// tree's parts do (see TreeAlloc).
template <class T>
using TextMap = std::map<String, T, std::less<>, TreeAlloc<std::pair<const String, T>>>;

struct Artboard {
  String name;
  std::optional<String> symbolID;  // null when absent
};

struct Page {
  String name;
  std::optional<TextMap<Artboard>> artboards;  // null when absent
};

struct LibrarySymbolMaster {
  std::string name;
  std::string objectID;
  std::string symbolID;
  bool isOriginalMaster = false;
};

struct Library {
  std::string name;
  std::string libraryID;
  std::optional<std::vector<LibrarySymbolMaster>> symbols;
};

struct MorvaneMeta {
  std::string parserVersion;
  std::string gitHash;
};

struct Metadata {
  Info info;
  int64_t autosaved = 0;
  std::optional<std::vector<std::string>> saveHistory;
  std::optional<TextMap<Page>> pagesAndArtboards;
  std::optional<std::vector<std::string>> fonts;
  std::optional<std::vector<Library>> libraries;
  MorvaneMeta morvaneMeta;
};

}  // namespace sketch
