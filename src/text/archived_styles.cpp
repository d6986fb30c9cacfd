// Archived colours, fonts and paragraph styles. Every number arrives as the
// text of an archive object and is read back with the float reader.
#include <charconv>
#include <cmath>
#include <string>

#include "support/numbers.h"
#include "support/quote.h"
#include "support/stdout.h"
#include "text/archived.h"
#include "text/text.h"

namespace text {

const std::shared_ptr<const std::vector<double>> DefaultTabStops =
    std::make_shared<const std::vector<double>>(
        std::vector<double>{28, 56, 84, 112, 140, 168, 196, 224, 252, 280, 308, 336});

namespace {

struct Rgba {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
};

// A number with six decimals, as C's %f writes it, with the signed words
// for the special values.
void appendFixed6(sketch::String& out, double v) {
  if (std::isnan(v)) {
    out.append("NaN");
    return;
  }
  if (std::isinf(v)) {
    out.append(v > 0 ? "+Inf" : "-Inf");
    return;
  }
  char buf[400];  // the largest double has 309 integer digits
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
  out.append(buf, r.ptr);
}

sketch::String colorText(const Rgba& c) {
  sketch::String s = "rgba (";
  appendFixed6(s, c.red);
  s.append(", ");
  appendFixed6(s, c.green);
  s.append(", ");
  appendFixed6(s, c.blue);
  s.append(", ");
  appendFixed6(s, c.alpha);
  s.push_back(')');
  return s;
}

// A component keeps its value when its text does not read as a number.
void setComponent(double& c, std::string_view text) {
  auto v = support::ParseFloat(text);
  if (v.ok()) c = *v;
}

// "r g b" or "r g b a", split at every single space; any other number of
// pieces leaves the colour opaque black.
sketch::String componentsColor(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t from = 0;
  for (;;) {
    size_t at = text.find(' ', from);
    pieces.push_back(text.substr(from, at == std::string_view::npos ? at : at - from));
    if (at == std::string_view::npos) break;
    from = at + 1;
    if (pieces.size() > 4) break;  // already too many to be a colour
  }
  Rgba c;
  if (pieces.size() == 3 || pieces.size() == 4) {
    setComponent(c.red, pieces[0]);
    setComponent(c.green, pieces[1]);
    setComponent(c.blue, pieces[2]);
    if (pieces.size() == 4) setComponent(c.alpha, pieces[3]);
  }
  return colorText(c);
}

// The list under key, or an empty list when absent; nullptr when present
// but not a list.
const bplist::Array* listOrEmpty(const bplist::Dictionary& d, std::string_view key) {
  static const bplist::Array kEmpty;
  bplist::ObjectPtr o = bplist::Lookup(d, key);
  if (!o) return &kEmpty;
  return bplist::AsArray(o);
}

// Paragraph numbers: a text that does not read prints the reading error and
// counts as 0, and so does NaN.
double paragraphNumber(const bplist::ObjectPtr& v) {
  auto r = support::ParseFloat(v->String());
  if (!r.ok()) {
    support::Stdout(std::string(r.error().message()) + "\n");
    return 0;
  }
  return std::isnan(*r) ? 0 : *r;
}

}  // namespace

support::Result<sketch::NSColor> NewNSColor(const bplist::ObjectPtr& colorDictObj) {
  const bplist::Dictionary* d = bplist::AsDictionary(colorDictObj);
  if (d == nullptr) return ErrInvalidAttributedString;
  const bplist::Array* keys = listOrEmpty(*d, "NS.keys");
  const bplist::Array* objects = listOrEmpty(*d, "NS.objects");
  if (keys == nullptr || objects == nullptr) return ErrInvalidAttributedString;

  sketch::NSColor out;
  out.cls = "NSColor";
  out.valueRepresentation = 1;
  if (!keys->empty() && keys->size() == objects->size()) {
    Rgba c;
    for (size_t i = 0; i < keys->size(); ++i) {
      if (!(*keys)[i] || !(*objects)[i]) return ErrInvalidAttributedString;
      std::string key = (*keys)[i]->String();
      double* target = key == "red"     ? &c.red
                       : key == "green" ? &c.green
                       : key == "blue"  ? &c.blue
                       : key == "alpha" ? &c.alpha
                                        : nullptr;
      if (target != nullptr) setComponent(*target, (*objects)[i]->String());
    }
    out.color = colorText(c);
  } else if (bplist::ObjectPtr comps = bplist::Lookup(*d, "NSComponents")) {
    out.color = componentsColor(comps->String());
  } else if (bplist::ObjectPtr rgb = bplist::Lookup(*d, "NSRGB")) {
    // The text ends with a zero byte, which is not part of the numbers.
    std::string text = rgb->String();
    if (text.empty()) return ErrInvalidAttributedString;
    text.pop_back();
    out.color = componentsColor(text);
  } else if (bplist::Lookup(*d, "NSWhite")) {
    out.color = "rgba (1.0, 1.0, 1.0, 1.0)";
  } else {
    out.color = "rgba (0, 0, 0, 1.0)";
  }
  return out;
}

namespace detail {

support::Result<sketch::NSFontAttributes> parseFontAttributes(const bplist::ObjectPtr& o) {
  const bplist::Dictionary* d = bplist::AsDictionary(o);
  if (d == nullptr) return ErrInvalidAttributedString;
  sketch::NSFontAttributes out;
  bplist::ObjectPtr descriptor = bplist::Lookup(*d, "NSFontDescriptorAttributes");
  if (!descriptor) return out;
  const bplist::Dictionary* dd = bplist::AsDictionary(descriptor);
  if (dd == nullptr) return ErrInvalidAttributedString;
  const bplist::Array* keys = listOrEmpty(*dd, "NS.keys");
  const bplist::Array* objects = listOrEmpty(*dd, "NS.objects");
  if (keys == nullptr || objects == nullptr || objects->size() < keys->size()) {
    return ErrInvalidAttributedString;
  }
  for (size_t i = 0; i < keys->size(); ++i) {
    if (!(*keys)[i] || !(*objects)[i]) return ErrInvalidAttributedString;
    std::string key = (*keys)[i]->String();
    if (key == "NSFontNameAttribute") {
      out.nsFontNameAttribute = (*objects)[i]->String();
    } else if (key == "NSFontSizeAttribute") {
      auto size = support::ParseFloat((*objects)[i]->String());
      if (size.ok()) {
        out.nsFontSizeAttribute = *size;
      } else {
        support::Stdout(std::string(size.error().message()) + "\n");
        out.nsFontSizeAttribute = 0;
      }
    }
  }
  return out;
}

support::Result<sketch::NSParagraphStyle> parseParagraphStyle(const bplist::ObjectPtr& o) {
  const bplist::Dictionary* d = bplist::AsDictionary(o);
  if (d == nullptr) return ErrInvalidAttributedString;
  sketch::NSParagraphStyle out;
  out.cls = "NSParagraphStyle";
  sketch::NSParagraphStyleStyle& style = out.style;
  for (const auto& [key, v] : *d) {
    if (!v) return ErrInvalidAttributedString;
    if (key == "<class>") continue;
    if (key == "NSAlignment" || key == "NSWritingDirection") {
      bplist::PlainValue pv = v->Value();
      const auto* i = std::get_if<int64_t>(&pv);
      if (i == nullptr) return ErrInvalidAttributedString;
      (key == "NSAlignment" ? style.alignment : style.baseWritingDirection) = *i;
    } else if (key == "NSMaxLineHeight") {
      style.maximumLineHeight = paragraphNumber(v);
    } else if (key == "NSMinLineHeight") {
      style.minimumLineHeight = paragraphNumber(v);
    } else if (key == "NSParagraphSpacing") {
      style.paragraphSpacing = paragraphNumber(v);
    } else if (key == "NSTabStops") {
      // The archive's null stands for the default stops; an archived array
      // resolves to a dictionary and keeps the style without stops.
      if (v->ObjectType() == bplist::StringType) {
        style.tabStops = DefaultTabStops;
      } else if (v->ObjectType() == bplist::ArrayType) {
        style.tabStops = std::make_shared<const std::vector<double>>();
      }
    } else if (key == "NSTextLists" || key == "NSTextBlocks") {
      const bplist::Dictionary* lists = bplist::AsDictionary(v);
      if (lists == nullptr) return ErrInvalidAttributedString;
      bplist::ObjectPtr items = bplist::Lookup(*lists, "NS.objects");
      if (items && items->ObjectType() != bplist::ArrayType) return ErrInvalidAttributedString;
    } else if (key == "NSAllowsTighteningForTruncation") {
      auto r = support::ParseFloat(v->String());
      if (!r.ok()) support::Stdout(std::string(r.error().message()) + "\n");
    } else if (key == "NSHeadIndent" || key == "NSLineSpacing" || key == "NSLineHeightMultiple" ||
               key == "NSHeaderLevel" || key == "NSTighteningFactorForTruncation") {
      // Known, and deliberately not carried into the output.
    } else {
      support::Stdout("unknown text style key: " + support::Quote(key) + "\n");
    }
  }
  return out;
}

}  // namespace detail
}  // namespace text
