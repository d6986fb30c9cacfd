// String attributes of the JSON text form (also the text style of a layer
// style). An absent optional input gives the documented default.
#include <string>

#include "text/text.h"

namespace text {
namespace {

// An absent list stays absent; a present one, even empty, is copied.
sketch::List<sketch::FeatureSettingsItem> convertFeatureSettings(
    const layer::List<layer::FeatureSettingsItem>& in) {
  if (!in) return std::nullopt;
  sketch::Vector<sketch::FeatureSettingsItem> out;
  out.reserve(in->size());
  // The braces fill the item by position, so selectorID must stay ahead of typeID, matching the
  // order the output type expects.
  for (const auto& f : *in) out.push_back({f.selectorID, f.typeID});
  return out;
}

// Follows the same rule as convertFeatureSettings, so a caller can still tell "no tab stops given"
// from "an empty list given".
sketch::List<sketch::TabStop> convertTabStops(const layer::List<layer::TabStop>& in) {
  if (!in) return std::nullopt;
  sketch::Vector<sketch::TabStop> out;
  out.reserve(in->size());
  for (const auto& t : *in) out.push_back({t.alignment, t.location, sketch::String(t.options)});
  return out;
}

sketch::List<sketch::TextListItem> convertTextLists(const layer::List<layer::TextListItem>& in) {
  if (!in) return std::nullopt;
  sketch::Vector<sketch::TextListItem> out;
  out.reserve(in->size());
  for (const auto& t : *in) out.push_back({sketch::String(t.markerFormat), t.listOptions});
  return out;
}

// An absent colour sets only alpha, to 1.0, and leaves the three channels as the output type
// initialises them. A present colour is copied whole, so an explicit alpha of 0 stays 0.
sketch::MSAttributedStringColorAttribute convertColorAttribute(
    const std::optional<layer::MSAttributedStringColorAttribute>& in) {
  sketch::MSAttributedStringColorAttribute out;
  out.cls = "color";
  if (!in) {
    out.alpha = 1.0;
    return out;
  }
  out.alpha = in->alpha;
  out.blue = in->blue;
  out.green = in->green;
  out.red = in->red;
  return out;
}

// An absent kerning and an explicit 0 both give 0 here; the caller keeps them apart by testing the
// optional itself for applyKerning.
double convertKerning(const std::optional<double>& kerning) { return kerning.value_or(0); }

// The fallback is 1, not 0, so an explicit 0 passes through and remains distinct from an absent
// ligature.
int64_t convertLigature(const std::optional<int64_t>& ligature) { return ligature.value_or(1); }

}  // namespace

// Cannot fail: each optional read through a helper has a fallback or stays absent, and the
// remaining fields are copied without range checks.
sketch::StringAttributeAttribute NewStringAttributeAttribute(
    const layer::StringAttributeAttribute& a) {
  sketch::StringAttributeAttribute out;

  const auto& font = a.msAttributedStringFontAttribute.attributes;
  out.msAttributedStringFontAttribute.cls = "fontDescriptor";
  out.msAttributedStringFontAttribute.attributes.name = font.name;
  out.msAttributedStringFontAttribute.attributes.size = font.size;
  out.msAttributedStringFontAttribute.attributes.featureSettings =
      convertFeatureSettings(font.featureSettings);

  out.msAttributedStringColorAttribute = convertColorAttribute(a.msAttributedStringColorAttribute);
  out.kerning = convertKerning(a.kerning);
  // Kerning applies when the attribute does not set one of its own.
  out.applyKerning = !a.kerning.has_value();
  out.msAttributedStringTextTransformAttribute = a.msAttributedStringTextTransformAttribute;

  const auto& p = a.paragraphStyle;
  out.paragraphStyle.cls = "paragraphStyle";
  out.paragraphStyle.alignment = p.alignment;
  out.paragraphStyle.allowsDefaultTighteningForTruncation = p.allowsDefaultTighteningForTruncation;
  out.paragraphStyle.maximumLineHeight = p.maximumLineHeight;
  out.paragraphStyle.minimumLineHeight = p.minimumLineHeight;
  out.paragraphStyle.paragraphSpacing = p.paragraphSpacing;
  // Unlike kerning and ligature, these two lists get no default: std::nullopt in the input is
  // std::nullopt in the output.
  out.paragraphStyle.tabStops = convertTabStops(p.tabStops);
  out.paragraphStyle.textLists = convertTextLists(p.textLists);

  out.underlineStyle = a.underlineStyle;
  out.strikethroughStyle = a.strikethroughStyle;
  out.ligature = convertLigature(a.ligature);
  return out;
}

}  // namespace text
