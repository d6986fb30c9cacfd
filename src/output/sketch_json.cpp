// JSON form of the output records.
//
// One writer per record, keys in file order, one per line. A key that is
// left out when empty says so on its own line; every other key is always
// written, with null standing for an absent optional record, list, map or
// raw text. Nested records that are not optional are always written.
#include "output/sketch_json.h"

#include <map>
#include <string>
#include <type_traits>
#include <utility>

namespace sketch {
namespace {

// ---- shared shapes ----

// A raw text holds an input value verbatim; empty means the key was absent.
void rawOrNull(json::Writer& w, const Raw& r) {
  // The callers have already written the key, so some value has to follow it; passing an empty
  // text on would leave the key with none. A non-empty text is not inspected, so it must already
  // be one complete JSON value.
  if (r.empty()) {
    w.null();
  } else {
    w.raw(r);
  }
}

// Writes the value for a key the caller has just written. L is anything that tests like an
// optional and dereferences to a range, which covers the tree's List types and the std::vector
// lists of the metadata. An absent list gives null, an empty one gives [], and otherwise each must
// write exactly one value per element.
template <class L, class F>
void listOrNull(json::Writer& w, const L& l, F&& each) {
  if (!l) {
    w.null();
    return;
  }
  w.array([&] {
    for (const auto& e : *l) each(e);
  });
}

// For lists of bare numbers, such as dash patterns and ruler guides; null and [] stay distinct
// here too.
void numbers(json::Writer& w, const List<double>& l) {
  listOrNull(w, l, [&](double d) { w.number(d); });
}

// The one place where map-backed objects get their key order: a std::map
// keyed by std::basic_string<char> with std::less compares as unsigned
// bytes, which is the file order.
template <class Map, class F>
void sortedObject(json::Writer& w, const Map& m, F&& each) {
  using Key = typename Map::key_type;
  // The allocator is taken from the key type itself, so the std::string maps of the per-file
  // extras and the String maps of the metadata both pass. A key with other character traits, whose
  // order might differ, fails to compile. The comparator is set where the map is declared, so a
  // new map has to keep std::less there.
  static_assert(std::is_same_v<Key, std::basic_string<char, std::char_traits<char>,
                                                      typename Key::allocator_type>>);
  // Plain iteration gives the order: "Z" (0x5A) comes before "a" (0x61), "a" before "ab", and
  // ASCII before any multi-byte UTF-8 character, whose first byte is 0xC2 or more. Map keys are
  // unique, so no key repeats in the object. An empty map gives {}, and a caller with an optional
  // map must deal with absence first.
  w.object([&] {
    for (const auto& [k, v] : m) {
      w.key(k);
      each(v);
    }
  });
}

// Writes fields only, without braces, so it must run inside an open object.
void xyFields(json::Writer& w, const XYPoints& p) {
  w.field("x", p.x);
  w.field("y", p.y);
}

void writeXY(json::Writer& w, const XYPoints& p) {
  w.object([&] { xyFields(w, p); });
}

// Carries no class key, like the point and rectangle writers beside it.
void writeWidthHeight(json::Writer& w, const WidthHeight& s) {
  w.object([&] {
    w.field("width", s.width);
    w.field("height", s.height);
  });
}

// One form for four uses: bitmap bounds, clipping mask, nine-slice centre and glyph bounds. A
// change to its keys or their order changes all of them.
void writeRect(json::Writer& w, const Rect& r) {
  w.object([&] {
    w.field("x", r.x);
    w.field("y", r.y);
    w.field("width", r.width);
    w.field("height", r.height);
  });
}

// ---- style records ----

void writeContextSettings(json::Writer& w, const ContextSettings& c) {
  w.object([&] {
    w.field("<class>", c.cls);
    w.field("opacity", c.opacity);
    w.field("blendMode", c.blendMode);
  });
}

void writeGradientStop(json::Writer& w, const GradientStop& s) {
  w.object([&] {
    w.field("<class>", s.cls);
    w.key("color");
    WriteColor(w, s.color);
    w.field("position", s.position);
  });
}

// The two end points and the stops are written even at their defaults, so a gradient without stops
// still has a "stops" key, holding null or [].
void writeGradient(json::Writer& w, const Gradient& g) {
  w.object([&] {
    w.field("<class>", g.cls);
    w.field("elipseLength", g.elipseLength);
    w.key("from");
    writeXY(w, g.from);
    w.field("gradientType", g.gradientType);
    w.field("shouldSmoothenOpacity", g.shouldSmoothenOpacity);
    w.key("stops");
    listOrNull(w, g.stops, [&](const GradientStop& s) { writeGradientStop(w, s); });
    w.key("to");
    writeXY(w, g.to);
  });
}

void writeFill(json::Writer& w, const Fill& f) {
  w.object([&] {
    w.field("<class>", f.cls);
    w.field("isEnabled", f.isEnabled);
    w.key("color");
    WriteColor(w, f.color);
    w.field("fillType", f.fillType);
    // Presence alone decides: the image and the gradient are written whenever they are set,
    // whatever fillType says.
    if (f.image) {  // omitted when absent
      w.key("image");
      WriteImage(w, *f.image);
    }
    w.field("noiseIndex", f.noiseIndex);
    w.field("noiseIntensity", f.noiseIntensity);
    w.field("patternFillType", f.patternFillType);
    w.field("patternTileScale", f.patternTileScale);
    // The pointer may lead to one default gradient shared by many fills and borders. Sharing saves
    // memory only: the gradient is written out in full at each place that points to it.
    if (f.gradient) {  // omitted when absent
      w.key("gradient");
      writeGradient(w, *f.gradient);
    }
    w.key("contextSettings");
    writeContextSettings(w, f.contextSettings);
  });
}

void writeBorder(json::Writer& w, const Border& b) {
  w.object([&] {
    w.field("<class>", b.cls);
    w.field("isEnabled", b.isEnabled);
    w.key("color");
    WriteColor(w, b.color);
    // The gradient comes before fillType here, while writeFill puts it well after. The two records
    // look alike but differ in key order, so their code cannot simply be merged.
    if (b.gradient) {  // omitted when absent
      w.key("gradient");
      writeGradient(w, *b.gradient);
    }
    w.field("fillType", b.fillType);
    w.field("thickness", b.thickness);
    w.field("position", b.position);
    w.key("contextSettings");
    writeContextSettings(w, b.contextSettings);
  });
}

void writeBorderOptions(json::Writer& w, const BorderOptions& o) {
  w.object([&] {
    w.field("<class>", o.cls);
    w.field("isEnabled", o.isEnabled);
    w.field("lineJoinStyle", o.lineJoinStyle);
    w.field("lineCapStyle", o.lineCapStyle);
    // The key stays even without a pattern: an absent list is written as null, an empty one as [].
    w.key("dashPattern");
    numbers(w, o.dashPattern);
  });
}

// Shadows and inner shadows share their keys.
void writeShadow(json::Writer& w, const Shadow& s) {
  // The caller's key ("shadows" or "innerShadows") and the cls value are what tell the two kinds
  // apart in the output.
  w.object([&] {
    w.field("<class>", s.cls);
    w.field("isEnabled", s.isEnabled);
    w.key("color");
    WriteColor(w, s.color);
    w.field("spread", s.spread);
    w.field("blurRadius", s.blurRadius);
    w.field("offsetX", s.offsetX);
    w.field("offsetY", s.offsetY);
    w.key("contextSettings");
    writeContextSettings(w, s.contextSettings);
  });
}

void writeBlur(json::Writer& w, const Blur& b) {
  w.object([&] {
    w.field("<class>", b.cls);
    w.field("isEnabled", b.isEnabled);
    w.field("radius", b.radius);
    w.field("motionAngle", b.motionAngle);
    w.field("type", b.type);
    w.key("center");
    writeXY(w, b.center);
  });
}

void writeReflection(json::Writer& w, const Reflection& r) {
  w.object([&] {
    w.field("<class>", r.cls);
    w.field("isEnabled", r.isEnabled);
    w.field("strength", r.strength);
    w.field("distance", r.distance);
  });
}

void writeColorControls(json::Writer& w, const ColorControls& c) {
  w.object([&] {
    w.field("<class>", c.cls);
    w.field("isEnabled", c.isEnabled);
    w.field("brightness", c.brightness);
    w.field("contrast", c.contrast);
    w.field("saturation", c.saturation);
    w.field("hue", c.hue);
  });
}

// ---- text records (JSON attribute form) ----

void writeFeatureSettingsItem(json::Writer& w, const FeatureSettingsItem& f) {
  // No class key; the JSON names differ from the field names, so renaming a field leaves the file
  // format alone.
  w.object([&] {
    w.field("CTFeatureSelectorIdentifier", f.selectorID);
    w.field("CTFeatureTypeIdentifier", f.typeID);
  });
}

void writeFontAttribute(json::Writer& w, const MSAttributedStringFontAttribute& f) {
  w.object([&] {
    w.field("<class>", f.cls);
    w.key("attributes");
    // The inner object has no class key of its own; the class belongs to the font attribute around
    // it.
    w.object([&] {
      const MSAttributedStringFontAttributeAttributes& a = f.attributes;
      w.field("name", a.name);
      w.field("size", a.size);
      // The guard rules out both null and [], so the listOrNull call below can only write an array
      // with at least one element. The presence test must come first, since the second test
      // dereferences the list.
      if (a.featureSettings && !a.featureSettings->empty()) {  // omitted when absent or empty
        w.key("featureSettings");
        listOrNull(w, a.featureSettings,
                   [&](const FeatureSettingsItem& i) { writeFeatureSettingsItem(w, i); });
      }
    });
  });
}

void writeColorAttribute(json::Writer& w, const MSAttributedStringColorAttribute& c) {
  w.object([&] {
    w.field("<class>", c.cls);
    // The channels go out as alpha, blue, green, red, and not in the more usual red-first order.
    w.field("alpha", c.alpha);
    w.field("blue", c.blue);
    w.field("green", c.green);
    w.field("red", c.red);
  });
}

// No class key.
void writeTabStop(json::Writer& w, const TabStop& t) {
  w.object([&] {
    w.field("alignment", t.alignment);
    w.field("location", t.location);
    // An empty raw text drops the key here, whereas rawOrNull would keep the key with null.
    if (!t.options.empty()) {  // omitted when empty
      w.key("options");
      w.raw(t.options);
    }
  });
}

// No class key.
void writeTextListItem(json::Writer& w, const TextListItem& t) {
  w.object([&] {
    w.field("markerFormat", t.markerFormat);
    w.field("listOptions", t.listOptions);
  });
}

void writeParagraphStyle(json::Writer& w, const ParagraphStyle& p) {
  w.object([&] {
    w.field("<class>", p.cls);
    w.field("alignment", p.alignment);
    w.field("allowsDefaultTighteningForTruncation", p.allowsDefaultTighteningForTruncation);
    w.field("maximumLineHeight", p.maximumLineHeight);
    w.field("minimumLineHeight", p.minimumLineHeight);
    w.field("paragraphSpacing", p.paragraphSpacing);
    // A list that is present but empty leaves no key, so absent and empty look the same in the
    // file. That differs from a style's fills, where the same two cases give null and [].
    if (p.tabStops && !p.tabStops->empty()) {  // omitted when absent or empty
      w.key("tabStops");
      listOrNull(w, p.tabStops, [&](const TabStop& t) { writeTabStop(w, t); });
    }
    if (p.textLists && !p.textLists->empty()) {  // omitted when absent or empty
      w.key("textLists");
      listOrNull(w, p.textLists, [&](const TextListItem& t) { writeTextListItem(w, t); });
    }
  });
}

// Shared by the attribute runs of a text and by the text style of a layer, so any change here
// shows in both. It has no class key of its own.
void writeStringAttributeAttribute(json::Writer& w, const StringAttributeAttribute& a) {
  w.object([&] {
    w.key("MSAttributedStringFontAttribute");
    writeFontAttribute(w, a.msAttributedStringFontAttribute);
    w.key("MSAttributedStringColorAttribute");
    writeColorAttribute(w, a.msAttributedStringColorAttribute);
    // kerning is written whether or not applyKerning is set; the flag goes out beside the number
    // and does not filter it.
    w.field("kerning", a.kerning);
    w.field("applyKerning", a.applyKerning);
    w.field("MSAttributedStringTextTransformAttribute",
            a.msAttributedStringTextTransformAttribute);
    w.key("paragraphStyle");
    writeParagraphStyle(w, a.paragraphStyle);
    w.field("underlineStyle", a.underlineStyle);
    w.field("strikethroughStyle", a.strikethroughStyle);
    w.field("ligature", a.ligature);
  });
}

void writeStringAttribute(json::Writer& w, const StringAttribute& s) {
  // The position goes out as location, then length; the archived form in
  // writeAttributedStringValueAttribute has them the other way round.
  w.object([&] {
    w.field("<class>", s.cls);
    w.field("location", s.location);
    w.field("length", s.length);
    w.key("attributes");
    writeStringAttributeAttribute(w, s.attributes);
  });
}

void writeTextStyle(json::Writer& w, const TextStyle& t) {
  w.object([&] {
    w.field("<class>", t.cls);
    w.key("attributes");
    writeStringAttributeAttribute(w, t.attributes);
    w.field("verticalAlignment", t.verticalAlignment);
  });
}

// ---- text records (archived form) ----

void writeNSColor(json::Writer& w, const NSColor& c) {
  w.object([&] {
    w.field("<class>", c.cls);
    w.field("valueRepresentation", c.valueRepresentation);
    w.field("color", c.color);
  });
}

void writeNSFont(json::Writer& w, const NSFont& f) {
  w.object([&] {
    w.field("name", f.name);
    // The font name is held twice, once outside and once inside "attributes". The two are separate
    // fields written as they stand, and nothing here makes them agree.
    w.key("attributes");
    w.object([&] {
      w.field("NSFontSizeAttribute", f.attributes.nsFontSizeAttribute);
      w.field("NSFontNameAttribute", f.attributes.nsFontNameAttribute);
    });
    w.field("family", f.family);
  });
}

void writeNSParagraphStyle(json::Writer& w, const NSParagraphStyle& p) {
  w.object([&] {
    w.field("<class>", p.cls);
    w.key("style");
    w.object([&] {
      const NSParagraphStyleStyle& s = p.style;
      w.field("headerLevel", s.headerLevel);
      w.field("paragraphSpacing", s.paragraphSpacing);
      // These tab stops are bare numbers and the key is kept when there are none, giving null for
      // a null pointer and [] for an empty list. The "tabStops" of writeParagraphStyle are
      // objects, and that key is dropped in both cases.
      w.key("tabStops");
      if (s.tabStops) {
        w.array([&] {
          for (double d : *s.tabStops) w.number(d);
        });
      } else {
        w.null();
      }
      w.field("headIndent", s.headIndent);
      w.field("lineBreakMode", s.lineBreakMode);
      w.field("hyphenationFactor", s.hyphenationFactor);
      w.field("alignment", s.alignment);
      w.field("paragraphSpacingBefore", s.paragraphSpacingBefore);
      w.field("tailIndent", s.tailIndent);
      w.field("firstLineHeadIndent", s.firstLineHeadIndent);
      w.field("minimumLineHeight", s.minimumLineHeight);
      w.field("lineSpacing", s.lineSpacing);
      w.field("maximumLineHeight", s.maximumLineHeight);
      w.field("lineHeightMultiple", s.lineHeightMultiple);
      w.field("baseWritingDirection", s.baseWritingDirection);
      w.field("defaultTabInterval", s.defaultTabInterval);
    });
  });
}

// Writes one run of the archived form. Unlike a StringAttribute, the run carries its own text next
// to its length and location, and none of the three is checked against the others.
void writeAttributedStringValueAttribute(json::Writer& w,
                                         const AttributedStringValueAttribute& a) {
  w.object([&] {
    w.key("NSColor");
    writeNSColor(w, a.nsColor);
    w.field("NSKern", a.nsKern);
    w.key("NSFont");
    writeNSFont(w, a.nsFont);
    if (a.nsParagraphStyle) {  // omitted when absent
      w.key("NSParagraphStyle");
      writeNSParagraphStyle(w, *a.nsParagraphStyle);
    }
    w.field("length", a.length);
    w.field("location", a.location);
    w.field("text", a.text);
    w.field("NSStrikethrough", a.nsStrikethrough);
    w.field("NSUnderline", a.nsUnderline);
    w.field("NSBaselineOffset", a.nsBaselineOffset);
    w.field("NSSuperScript", a.nsSuperScript);
    w.field("MSAttributedStringTextTransformAttribute", a.textTransformAttribute);
  });
}

void writeAttributedStringValue(json::Writer& w, const AttributedStringValue& v) {
  w.object([&] {
    w.field("<class>", v.cls);
    w.field("text", v.text);
    w.key("attributes");
    // An absent list stays visible as null here, while the outer "attributes" of
    // writeAttributedString is dropped when absent.
    listOrNull(w, v.attributes, [&](const AttributedStringValueAttribute& a) {
      writeAttributedStringValueAttribute(w, a);
    });
  });
}

void writeAttributedString(json::Writer& w, const AttributedString& s) {
  w.object([&] {
    w.field("<class>", s.cls);
    // The archived form ("value") and the JSON attribute form ("string" with "attributes") are
    // tested independently, so the object may hold either, both, or just its class.
    if (s.value) {  // omitted when absent
      w.key("value");
      writeAttributedStringValue(w, *s.value);
    }
    if (s.string && !s.string->empty()) w.field("string", *s.string);  // omitted when absent or empty
    // An empty list still gives "attributes": [], although an empty string just above leaves no
    // key. The guard only takes away the null case of listOrNull.
    if (s.attributes) {  // omitted only when absent
      w.key("attributes");
      listOrNull(w, s.attributes, [&](const StringAttribute& a) { writeStringAttribute(w, a); });
    }
  });
}

// ---- geometry, grid, prototyping ----

void writeFrame(json::Writer& w, const Frame& f) {
  w.object([&] {
    w.field("<class>", f.cls);
    w.field("constrainProportions", f.constrainProportions);
    w.field("x", f.x);
    w.field("y", f.y);
    w.field("width", f.width);
    w.field("height", f.height);
  });
}

void writeFlow(json::Writer& w, const Flow& f) {
  w.object([&] {
    w.field("<class>", f.cls);
    w.field("animationType", f.animationType);
    // Written even when empty: a flow without a destination keeps this key, and only a layer
    // without a flow omits the whole record.
    w.field("destinationArtboardID", f.destinationArtboardID);
  });
}

void writeRulerData(json::Writer& w, const RulerData& r) {
  w.object([&] {
    w.field("<class>", r.cls);
    w.field("base", r.base);
    w.key("guides");
    numbers(w, r.guides);
  });
}

void writePoint(json::Writer& w, const Point& p) {
  w.object([&] {
    w.field("<class>", p.cls);
    w.field("cornerRadius", p.cornerRadius);
    // Both curve points are written even when hasCurveFrom or hasCurveTo is 0; the flags are
    // separate fields and do not suppress the coordinates.
    w.key("curveFrom");
    writeXY(w, p.curveFrom);
    w.field("curveMode", p.curveMode);
    w.key("curveTo");
    writeXY(w, p.curveTo);
    w.field("hasCurveFrom", p.hasCurveFrom);
    w.field("hasCurveTo", p.hasCurveTo);
    w.key("point");
    writeXY(w, p.point);
  });
}

void writePath(json::Writer& w, const Path& p) {
  w.object([&] {
    w.field("<class>", p.cls);
    w.field("isClosed", p.isClosed);
    w.field("pointRadiusBehaviour", p.pointRadiusBehaviour);
    w.key("points");
    // A path with an absent point list gives null and one with no points gives [], and the
    // "points" key is there in both cases.
    listOrNull(w, p.points, [&](const Point& pt) { writePoint(w, pt); });
  });
}

void writeLayout(json::Writer& w, const Layout& l) {
  w.object([&] {
    w.field("<class>", l.cls);
    w.field("columnWidth", l.columnWidth);
    w.field("totalWidth", l.totalWidth);
    w.field("drawHorizontalLines", l.drawHorizontalLines);
    w.field("gutterWidth", l.gutterWidth);
    w.field("horizontalOffset", l.horizontalOffset);
    w.field("isEnabled", l.isEnabled);
    w.field("gutterHeight", l.gutterHeight);
    w.field("drawHorizontal", l.drawHorizontal);
    w.field("guttersOutside", l.guttersOutside);
    w.field("rowHeightMultiplication", l.rowHeightMultiplication);
    w.field("numberOfColumns", l.numberOfColumns);
    w.field("drawVertical", l.drawVertical);
  });
}

void writeGrid(json::Writer& w, const Grid& g) {
  w.object([&] {
    w.field("<class>", g.cls);
    w.field("gridSize", g.gridSize);
    w.field("isEnabled", g.isEnabled);
    w.field("thickGridTimes", g.thickGridTimes);
  });
}

// ---- per-file extras ----

void writeSharedStyle(json::Writer& w, const SharedStyle& s) {
  // Used both for the list written in place by extensionExtraFields and for the list encoded ahead
  // by EncodeSharedStyles. Keeping one writer for both keeps the two routes in step when a key is
  // added or moved.
  w.object([&] {
    w.field("id", s.objectID);
    w.field("type", s.type);
    w.field("name", s.name);
    w.field("libraryName", s.libraryName);
    w.key("style");
    WriteStyle(w, s.value);
  });
}

void extensionExtraFields(json::Writer& w, const ExtensionExtraLayer& e) {
  // Adds its keys to the layer object that is already open. The three maps are not optional, so an
  // empty one gives {} and never null.
  w.key("bitmapBounds");
  sortedObject(w, e.bitmapBounds, [&](const BitmapBound& b) { writeRect(w, b); });
  w.key("imageResults");
  // The map's key becomes the JSON key, and "id" carries the file name.
  sortedObject(w, e.imageResults, [&](const ImageResult& r) {
    w.object([&] {
      w.field("id", r.fileName);
      w.field("type", r.type);
    });
  });
  w.key("fonts");
  sortedObject(w, e.fonts, [&](const Font& f) {
    w.object([&] {
      w.field("family", f.family);
      w.field("type", f.type);
    });
  });
  w.key("sharedStyles");
  // The encoded text wins: when it is set, sharedStyles is not looked at, so a caller that fills
  // both must make them the same list. The text must be one finished JSON value, as
  // EncodeSharedStyles makes it, because it is placed directly after the key. With neither set the
  // value is null, while an empty list gives [].
  if (e.sharedStylesJSON) {
    w.encoded(*e.sharedStylesJSON);
  } else if (e.sharedStyles) {
    w.array([&] {
      for (const SharedStyle& s : *e.sharedStyles) writeSharedStyle(w, s);
    });
  } else {
    w.null();
  }
}

// ---- layers ----

void baseLayerFields(json::Writer& w, const BaseLayer& b) {
  // Writes into the object WriteLayer has opened, so these keys come first in a layer and adding
  // braces here would break the flat form.
  w.field("<class>", b.cls);
  w.field("objectID", b.objectID);
  w.key("frame");
  writeFrame(w, b.frame);
  if (b.flow) {  // omitted when absent
    w.key("flow");
    writeFlow(w, *b.flow);
  }
  w.field("isFlippedHorizontal", b.isFlippedHorizontal);
  w.field("isFlippedVertical", b.isFlippedVertical);
  w.field("isLocked", b.isLocked);
  w.field("isVisible", b.isVisible);
  w.field("hasClickThrough", b.hasClickThrough);
  w.field("layerListExpandedType", b.layerListExpandedType);
  w.field("name", b.name);
  w.field("nameIsFixed", b.nameIsFixed);
  w.field("resizingConstraint", b.resizingConstraint);
  w.field("resizingType", b.resizingType);
  w.field("rotation", b.rotation);
  if (b.scale) w.field("scale", *b.scale);  // omitted when absent (0 is written)
  w.key("style");
  // A layer's style is not optional. A default one still writes its fixed keys, with null for its
  // four lists.
  WriteStyle(w, b.style);
  w.key("horizontalRulerData");
  writeRulerData(w, b.horizontalRulerData);
  w.field("resizesContent", b.resizesContent);
  w.key("verticalRulerData");
  writeRulerData(w, b.verticalRulerData);
  // This is the layer's own winding rule. The style has a separate one, which WriteStyle puts
  // inside the "style" object, and either may be present without the other.
  if (b.windingRule) w.field("windingRule", *b.windingRule);  // omitted when absent
  // The test is for presence and not for value, so an operation of 0 or -1 is written too.
  if (b.booleanOperation) w.field("booleanOperation", *b.booleanOperation);  // omitted when absent
  w.field("clippingMaskMode", b.clippingMaskMode);
  w.field("hasClippingMask", b.hasClippingMask);
  w.field("shouldBreakMaskChain", b.shouldBreakMaskChain);
  // lineSpacingBehaviour is never written.
  if (!b.userInfo.empty()) {  // omitted when empty
    w.key("userInfo");
    w.raw(b.userInfo);
  }
  if (!b.exportOptions.empty()) {  // omitted when empty
    w.key("exportOptions");
    w.raw(b.exportOptions);
  }
}

}  // namespace

// Serves fills, borders, shadows, gradient stops and layer backgrounds alike, so a change to this
// form reaches all of them.
void WriteColor(json::Writer& w, const Color& c) {
  w.object([&] {
    w.field("<class>", c.cls);
    w.field("valueRepresentation", c.valueRepresentation);
    w.field("value", c.value);
  });
}

// Used for the image of a fill and for the image of a bitmap layer. All three texts are written
// even when empty.
void WriteImage(json::Writer& w, const Image& i) {
  w.object([&] {
    w.field("<class>", i.cls);
    w.field("ref", i.ref);
    w.field("size", i.size);
    w.field("sha1", i.sha1);
    // widthHeight is never written.
  });
}

// Writes the style of a layer and the value of a shared style. Two rules for absence meet here:
// the four lists keep their keys, with null or [], while single parts such as the blur lose
// theirs. A style with nothing set thus has "fills": null but no "blur" key at all.
void WriteStyle(json::Writer& w, const Style& s) {
  w.object([&] {
    w.field("<class>", s.cls);
    w.field("startDecorationType", s.startDecorationType);
    w.field("endDecorationType", s.endDecorationType);
    w.field("startMarkerType", s.startMarkerType);
    w.field("endMarkerType", s.endMarkerType);
    w.field("miterLimit", s.miterLimit);
    w.key("fills");
    listOrNull(w, s.fills, [&](const Fill& f) { writeFill(w, f); });
    w.key("borders");
    listOrNull(w, s.borders, [&](const Border& b) { writeBorder(w, b); });
    if (s.borderOptions) {  // omitted when absent
      w.key("borderOptions");
      writeBorderOptions(w, *s.borderOptions);
    }
    w.key("innerShadows");
    listOrNull(w, s.innerShadows, [&](const InnerShadow& i) { writeShadow(w, i); });
    w.key("shadows");
    listOrNull(w, s.shadows, [&](const Shadow& i) { writeShadow(w, i); });
    if (s.blur) {  // omitted when absent
      w.key("blur");
      writeBlur(w, *s.blur);
    }
    if (s.reflection) {  // omitted when absent
      w.key("reflection");
      writeReflection(w, *s.reflection);
    }
    if (s.colorControls) {  // omitted when absent
      w.key("colorControls");
      writeColorControls(w, *s.colorControls);
    }
    if (s.textStyle) {  // omitted when absent
      w.key("textStyle");
      writeTextStyle(w, *s.textStyle);
    }
    w.key("contextSettings");
    writeContextSettings(w, s.contextSettings);
    if (s.windingRule) w.field("windingRule", *s.windingRule);  // omitted when absent
  });
}

// All parts of a layer are merged into one flat object instead of nested ones. The parts have no
// key in common with each other or with the base fields, so any combination gives an object
// without duplicates; a new key has to keep it so. The order of the blocks is the key order of the
// file.
void WriteLayer(json::Writer& w, const Layer& l) {
  w.object([&] {
    baseLayerFields(w, l.base);
    // g is a reference to the optional or boxed part itself, and the condition tests whether it
    // holds a value. No part is copied, and the blocks below work the same way.
    if (const auto& g = l.background) {
      w.key("backgroundColor");
      WriteColor(w, g->backgroundColor);
      // The colour above is written even when this flag is 0.
      w.field("hasBackgroundColor", g->hasBackgroundColor);
    }
    if (const auto& g = l.include) {
      w.field("includeInCloudUpload", g->includeInCloudUpload);
      w.field("includeBackgroundColorInExport", g->includeBackgroundColorInExport);
    }
    if (const auto& g = l.flowInfo) {
      w.field("isFlowHome", g->isFlowHome);
    }
    if (const auto& g = l.artboardGroupLayer) {
      // The layout and the grid are independent, so a part that is present with neither adds no
      // key.
      if (g->layout) {  // omitted when absent
        w.key("layout");
        writeLayout(w, *g->layout);
      }
      if (g->grid) {  // omitted when absent
        w.key("grid");
        writeGrid(w, *g->grid);
      }
    }
    if (const auto& g = l.bitmapLayer) {
      w.key("image");
      WriteImage(w, g->image);
      w.key("clippingMask");
      writeRect(w, g->clippingMask);
      w.field("fillReplacesImage", g->fillReplacesImage);
      w.key("nineSliceCenterRect");
      writeRect(w, g->nineSliceCenterRect);
      w.key("nineSliceScale");
      writeWidthHeight(w, g->nineSliceScale);
      w.field("imageEffectsApplied", g->imageEffectsApplied);
    }
    if (const auto& g = l.extensionExtraLayer) {
      extensionExtraFields(w, *g);
    }
    // groupLayer and shapeGroupLayer have no keys.
    if (const auto& g = l.shapePathLayer) {
      w.key("path");
      writePath(w, g->path);
      w.field("fixedRadius", g->fixedRadius);
      w.field("hasConvertedToNewRoundCorners", g->hasConvertedToNewRoundCorners);
      w.field("automaticallyDrawOnUnderlyingPath", g->automaticallyDrawOnUnderlyingPath);
      w.field("dontSynchroniseWithSymbol", g->dontSynchroniseWithSymbol);
      w.field("heightIsClipped", g->heightIsClipped);
    }
    // sliceLayer has no keys.
    if (const auto& g = l.textLayer) {
      w.key("glyphBounds");  // always written, even all zero
      writeRect(w, g->glyphBounds);
      w.key("attributedString");
      writeAttributedString(w, g->attributedString);
      w.field("textBehaviour", g->textBehaviour);
    }
    // hotspotLayer has no keys.
    if (const auto& g = l.symbolMasterLayer) {
      w.field("changeIdentifier", g->changeIdentifier);
      w.field("includeBackgroundColorInInstance", g->includeBackgroundColorInInstance);
      // From here on, an empty raw text is treated in two ways: the symbol raws keep their key
      // with null, while groupLayout further down drops its key.
      w.key("overrideProperties");
      rawOrNull(w, g->overrideProperties);
    }
    if (const auto& g = l.symbolInstanceLayer) {
      w.field("horizontalSpacing", g->horizontalSpacing);
      w.field("verticalSpacing", g->verticalSpacing);
      w.field("masterInfluenceEdgeMinXPadding", g->masterInfluenceEdgeMinXPadding);
      w.field("masterInfluenceEdgeMinYPadding", g->masterInfluenceEdgeMinYPadding);
      w.field("masterInfluenceEdgeMaxXPadding", g->masterInfluenceEdgeMaxXPadding);
      w.field("masterInfluenceEdgeMaxYPadding", g->masterInfluenceEdgeMaxYPadding);
      w.key("overrides");
      rawOrNull(w, g->overrides);
      w.key("overrideValues");
      rawOrNull(w, g->overrideValues);
    }
    if (const auto& g = l.symbol) {
      // A symbol that is present with an empty ID leaves the same output as no symbol.
      if (!g->symbolID.empty()) w.field("symbolID", g->symbolID);  // omitted when empty
    }
    if (!l.groupLayout.empty()) {  // omitted when empty
      w.key("groupLayout");
      w.raw(l.groupLayout);
    }
    // Last key of every layer, whatever its kind: null for a layer without a list, [] for one
    // whose list is empty.
    w.key("layers");
    // Recursion depth follows the input tree, which the reader caps.
    listOrNull(w, l.layers, [&](const Layer& child) {
      WriteLayer(w, child);
      // The child's object is complete at this point. The call sits inside the recursion, so it is
      // made once for every layer except the root: a root with two children, the first of which
      // has three of its own, gives 3 + 2 = 5 checkpoints.
      w.checkpoint();
    });
  });
}

// Writes one bare object; gathering several into a list is left to the caller.
void WriteOverrideItem(json::Writer& w, const OverrideItem& o) {
  w.object([&] {
    w.field("<class>", o.cls);
    w.field("overrideName", o.overrideName);
    w.key("value");
    rawOrNull(w, o.value);
  });
}

void WriteOverrideValueRef(json::Writer& w, const OverrideValueRef& r) {
  w.object([&] { w.field("ref", r.ref); });
}

void WriteMetadata(json::Writer& w, const Metadata& m) {
  w.object([&] {
    // The info fields lie directly in the top object, without an "info" key around them, whereas
    // morvaneMeta below gets an object of its own.
    w.field("app", m.info.app);
    w.field("commit", m.info.commit);
    w.field("build", m.info.build);
    w.field("appVersion", m.info.appVersion);
    w.field("variant", m.info.variant);
    w.field("version", m.info.version);
    w.field("autosaved", m.autosaved);
    w.key("saveHistory");
    listOrNull(w, m.saveHistory, [&](const std::string& s) { w.string(s); });
    w.key("pagesAndArtboards");
    // Absence is handled here because sortedObject takes a map and has no null case. A map that is
    // present but empty gives {}, and the artboards of a page follow the same rule.
    if (m.pagesAndArtboards) {
      sortedObject(w, *m.pagesAndArtboards, [&](const Page& p) {
        w.object([&] {
          w.field("name", p.name);
          w.key("artboards");
          if (p.artboards) {
            sortedObject(w, *p.artboards, [&](const Artboard& a) {
              w.object([&] {
                w.field("name", a.name);
                w.key("symbolID");
                // An empty but present ID is written as a text here; only an absent one becomes
                // null. A layer's symbolID is dropped instead when empty.
                if (a.symbolID) {
                  w.string(*a.symbolID);
                } else {
                  w.null();
                }
              });
            });
          } else {
            w.null();
          }
        });
        // Runs after each page's object is closed, so the checkpoints fall between whole pages.
        w.checkpoint();
      });
    } else {
      w.null();
    }
    w.key("fonts");
    listOrNull(w, m.fonts, [&](const std::string& s) { w.string(s); });
    w.key("libraries");
    listOrNull(w, m.libraries, [&](const Library& lib) {
      w.object([&] {
        w.field("name", lib.name);
        w.field("libraryID", lib.libraryID);
        w.key("symbols");
        // Each library keeps its "symbols" key: null when the list is absent, [] when it has no
        // entries.
        listOrNull(w, lib.symbols, [&](const LibrarySymbolMaster& s) {
          w.object([&] {
            w.field("name", s.name);
            w.field("objectID", s.objectID);
            w.field("symbolID", s.symbolID);
            w.field("isOriginalMaster", s.isOriginalMaster);
          });
        });
      });
    });
    w.key("morvaneMeta");
    w.object([&] {
      w.field("parserVersion", m.morvaneMeta.parserVersion);
      w.field("gitHash", m.morvaneMeta.gitHash);
    });
  });
}

namespace {

// Builds the whole file in memory so that a failure leaves nothing to
// write: the caller gets either every byte or the writer's first error.
template <class T, class F>
support::Result<std::string> encodeFile(const T& record, size_t reserve, F&& write) {
  json::Buffer out;
  // Only a starting capacity; the output may grow past it.
  out.reserve(reserve);
  json::Writer w(out);
  write(w, record);
  // The record writers return nothing and do not stop on errors, so an error raised deep in the
  // tree comes out only through this one check after the whole record.
  if (w.error()) return w.error();
  // The final newline is outside the JSON value, so it goes straight into the buffer, and only
  // once the record is known to have succeeded.
  out.push_back('\n');
  // Copies the bytes into a plain std::string, so the file is briefly held twice; the streamed
  // form avoids that.
  return std::string(out);
}

}  // namespace

support::Result<std::string> EncodeLayerFile(const Layer& l) {
  // Layer files run from a few kilobytes to megabytes; starting at 64 KiB
  // saves the first dozen regrowths of the common case.
  return encodeFile(l, 64 * 1024, [](json::Writer& w, const Layer& v) { WriteLayer(w, v); });
}

namespace {

// A file streamed through buffer into sink (see EncodeLayerFile).
template <class T, class F>
support::Error encodeStreamed(const T& record, json::Buffer& buffer, const json::Writer::Sink& sink,
                              size_t spillAt, F&& write) {
  // The buffer belongs to the caller and may still hold an earlier file, whose bytes would
  // otherwise end up in front of this one.
  buffer.clear();
  json::Writer w(buffer);
  // Must come before write, so that a large record can leave the buffer while it is being written.
  // The writer is given the sink's address, and the caller's sink outlives this local writer.
  w.spillTo(&sink, spillAt);
  write(w, record);
  // Unlike encodeFile, a failure here can come after part of the file has reached the sink, so the
  // caller must discard what was received. The rest of the buffer is not flushed.
  if (w.error()) return w.error();
  // Added before the flush so that it goes out with the last bytes; added afterwards, it would
  // stay behind in the buffer.
  buffer.push_back('\n');
  w.flush();
  // Asked again because the flush comes after the first check and may itself fail.
  return w.error();
}

}  // namespace

// Returns only an error, since the bytes go to the sink. The buffer is working space that can be
// passed in again for the next file.
support::Error EncodeLayerFile(const Layer& l, json::Buffer& buffer, const json::Writer::Sink& sink,
                               size_t spillAt) {
  return encodeStreamed(l, buffer, sink, spillAt,
                        [](json::Writer& w, const Layer& v) { WriteLayer(w, v); });
}

// Leaves the encoded list in buffer, with no sink and no final newline, because the text becomes a
// value inside layer files and is not a file itself. An empty list gives []. After an error the
// buffer may hold a partial list and must not be used.
support::Error EncodeSharedStyles(const std::vector<SharedStyle>& styles, json::Buffer& buffer) {
  buffer.clear();
  json::Writer w(buffer);
  w.array([&] {
    for (const SharedStyle& s : styles) writeSharedStyle(w, s);
  });
  return w.error();
}

// The returned string can be moved into ShareJSON to become the sharedStylesJSON that many layer
// files point at.
support::Result<std::string> EncodeSharedStyles(const std::vector<SharedStyle>& styles) {
  json::Buffer buffer;
  // The two-argument call picks the overload above. An Error tests true when something failed, so
  // the text is copied out only on success.
  if (support::Error err = EncodeSharedStyles(styles, buffer)) return err;
  return std::string(buffer);
}

support::Result<std::string> EncodeMetadataFile(const Metadata& m) {
  // Starts at 4096 bytes, against 65536 for a layer file.
  return encodeFile(m, 4 * 1024,
                    [](json::Writer& w, const Metadata& v) { WriteMetadata(w, v); });
}

support::Error EncodeMetadataFile(const Metadata& m, json::Buffer& buffer,
                                  const json::Writer::Sink& sink, size_t spillAt) {
  // Writes the same record through the same function as the in-memory form above, so both give the
  // same text on success.
  return encodeStreamed(m, buffer, sink, spillAt,
                        [](json::Writer& w, const Metadata& v) { WriteMetadata(w, v); });
}

}  // namespace sketch
