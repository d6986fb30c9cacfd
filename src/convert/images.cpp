// Image references and symbol overrides, rewritten for the output.
//
// A converted tree still holds references as the document wrote them
// (images/9c1f.png). DecorateImagePaths turns each into a URL under the CDN
// prefix and rewrites the two override forms of symbol instances into their
// output JSON, decorating the references inside them too.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "convert/convert.h"
#include "convert/internal.h"
#include "input/overrides.h"
#include "output/sketch_json.h"
#include "support/json_writer.h"

namespace convert {
namespace {

constexpr std::string_view ImageDataClass = "MSImageData";
constexpr std::string_view OverrideValueClass = "overrideValue";
// Written in place of a content hash, which is never computed.
constexpr std::string_view NoImageHash = "<>";

// Reasons an override item is dropped; never passed on, kept for the record.
const support::Error ErrOverrideNameWithoutType =
    support::Sentinel("override name doesn't contain its type in suffix");
const support::Error ErrOverrideFillColor =
    support::Sentinel("failed to parse override's fill color value");
const support::Error ErrOverrideString = support::Sentinel("failed to parse override's string value");
const support::Error ErrOverrideImageRef =
    support::Sentinel("failed to parse override's image ref value");

struct ImageRefParts {
  std::string_view folder;  // no leading or trailing "/"
  std::string_view stem;
  std::string_view suffix;  // may be empty
};

ImageRefParts splitImageRef(std::string_view ref) {
  ImageRefParts parts;
  std::string_view file = ref;
  if (size_t slash = ref.rfind('/'); slash != std::string_view::npos) {
    parts.folder = ref.substr(0, slash + 1);
    file = ref.substr(slash + 1);
  }
  // Only the first two dot-separated pieces count: "c.d.e" is stem "c",
  // suffix "d".
  size_t dot = file.find('.');
  parts.stem = file.substr(0, dot);
  if (dot != std::string_view::npos) {
    std::string_view rest = file.substr(dot + 1);
    parts.suffix = rest.substr(0, rest.find('.'));
  }
  size_t first = parts.folder.find_first_not_of('/');
  if (first == std::string_view::npos) {
    parts.folder = {};
  } else {
    parts.folder = parts.folder.substr(first, parts.folder.find_last_not_of('/') - first + 1);
  }
  return parts;
}

// Same size text and numbers; the reference becomes a URL.
void decorateImage(std::string_view prefix, sketch::Image& image) {
  image.cls = ImageDataClass;
  image.ref = NormalizeImageRef(prefix, image.ref);
  image.sha1 = NoImageHash;
}

// ---- legacy "overrides" dictionary ----

// A legacy override value after decoration: texts, symbol ids and values
// outside the form stay the parsed value, image references become image
// records, dictionaries are rebuilt entry by entry (in key order, which is
// the written order).
struct DecoratedOverride {
  enum class Kind : unsigned char { Kept, Image, Map };
  // User-provided: clang rejects the implicit one while `entries` still
  // holds an incomplete DecoratedOverride.
  DecoratedOverride() noexcept {}
  Kind kind = Kind::Kept;
  const layer::OverrideValue* kept = nullptr;
  sketch::Image image;
  std::vector<std::pair<std::string_view, DecoratedOverride>> entries;
};

DecoratedOverride decorateOverride(std::string_view prefix, const layer::OverrideValue& v);

DecoratedOverride decorateOverrideMap(std::string_view prefix, const layer::OverrideMap* m) {
  DecoratedOverride d;
  d.kind = DecoratedOverride::Kind::Map;
  if (m == nullptr) return d;
  d.entries.reserve(m->size());
  for (const auto& [key, value] : *m) d.entries.emplace_back(key, decorateOverride(prefix, value));
  return d;
}

DecoratedOverride decorateOverride(std::string_view prefix, const layer::OverrideValue& v) {
  switch (v.kind) {
    case layer::OverrideValue::Kind::Map:
      // Nesting depth is bounded by the JSON reader's cap.
      return decorateOverrideMap(prefix, v.map.get());
    case layer::OverrideValue::Kind::Bitmap: {
      DecoratedOverride d;
      d.kind = DecoratedOverride::Kind::Image;
      d.image.cls = ImageDataClass;
      d.image.ref = NormalizeImageRef(prefix, v.ref);
      d.image.sha1 = NoImageHash;  // size stays empty: the override has none
      return d;
    }
    default: {
      DecoratedOverride d;
      d.kept = &v;
      return d;
    }
  }
}

void writeDecoratedOverride(json::Writer& w, const DecoratedOverride& d) {
  switch (d.kind) {
    case DecoratedOverride::Kind::Map:
      w.object([&] {
        for (const auto& [key, value] : d.entries) {
          w.key(key);
          writeDecoratedOverride(w, value);
        }
      });
      return;
    case DecoratedOverride::Kind::Image:
      sketch::WriteImage(w, d.image);
      return;
    case DecoratedOverride::Kind::Kept:
      break;
  }
  const layer::OverrideValue& v = *d.kept;
  switch (v.kind) {
    case layer::OverrideValue::Kind::Symbol:
    case layer::OverrideValue::Kind::Text:
      w.string(v.text);
      return;
    default:
      json::WriteValue(w, v.other);
      return;
  }
}

// Rewrites the instance's "overrides" text. False when it cannot be read or
// written back: the layer's remaining steps are then skipped and the text
// stays as converted.
bool decorateLegacyOverrides(std::string_view prefix, sketch::SymbolInstanceLayer& part) {
  if (part.overrides.empty()) return true;  // absent stays absent
  auto parsed = layer::ParseOverride(part.overrides);
  if (!parsed.ok()) return false;
  DecoratedOverride decorated = decorateOverrideMap(prefix, &*parsed);
  json::Buffer text;
  text.reserve(part.overrides.size() + 64);
  json::Writer w(text);
  writeDecoratedOverride(w, decorated);
  if (w.error()) return false;
  part.overrides = text;
  return true;
}

// ---- "overrideValues" list ----

bool isStringSuffix(std::string_view suffix) {
  return suffix == "_textStyle" || suffix == "_layerStyle" || suffix == "_stringValue" ||
         suffix == "_symbolID";
}

// The kind of an override is the end of its name, from the last "_" on.
support::Result<sketch::OverrideItem> convertOverrideItem(std::string_view prefix,
                                                          const layer::OverrideItem& item,
                                                          layer::Arena& arena) {
  std::string_view name = item.overrideName;
  size_t underscore = name.rfind('_');
  if (underscore == std::string_view::npos) return ErrOverrideNameWithoutType;
  std::string_view suffix = name.substr(underscore);

  json::Buffer value;
  json::Writer w(value);
  if (suffix == "_fillColor") {
    auto color = layer::ParseColor(item.value, arena);
    if (!color.ok()) return ErrOverrideFillColor;
    sketch::WriteColor(w, NewColor(*color));
  } else if (isStringSuffix(suffix)) {
    auto text = layer::ParseString(item.value, arena);
    if (!text.ok()) return ErrOverrideString;
    w.string(*text);
  } else if (suffix == "_image") {
    auto ref = layer::ParseOverrideValueRef(item.value, arena);
    if (!ref.ok()) return ErrOverrideImageRef;
    sketch::WriteOverrideValueRef(w, sketch::OverrideValueRef{NormalizeImageRef(prefix, ref->ref)});
  }
  // Any other suffix is not read: the value stays empty and is written null.
  if (w.error()) return w.error();
  return sketch::OverrideItem{
      .cls = OverrideValueClass,
      .overrideName = sketch::String(name),
      .value = sketch::String(value),
  };
}

// Rewrites the instance's "overrideValues" text. Items that cannot be read
// are dropped; a list left empty is stored as the empty text (written null).
support::Error decorateSymbolOverrideValues(std::string_view prefix,
                                            sketch::Boxed<sketch::SymbolInstanceLayer>& part,
                                            layer::Arena& arena) {
  if (!part || part->overrideValues.empty()) return nullptr;
  // The items point into the current text, so the new one is built aside.
  auto items = layer::ParseOverrideValues(part->overrideValues, arena);
  if (!items.ok()) return items.error();
  json::Buffer text;
  text.reserve(part->overrideValues.size() + 64);
  json::Writer w(text);
  size_t kept = 0;
  w.array([&] {
    for (const layer::OverrideItem& item : *items) {
      auto converted = convertOverrideItem(prefix, item, arena);
      if (!converted.ok()) continue;
      sketch::WriteOverrideItem(w, *converted);
      ++kept;
    }
  });
  if (w.error()) return w.error();
  if (kept == 0) {
    part->overrideValues.clear();
  } else {
    part->overrideValues = text;
  }
  return nullptr;
}

// ---- one layer ----

// Decorates l itself. False when its children must be left alone.
bool decorateLayer(std::string_view prefix, sketch::Layer& l, layer::Arena& arena) {
  if (l.base.style.fills) {
    for (sketch::Fill& fill : *l.base.style.fills) {
      if (fill.image) decorateImage(prefix, *fill.image);
    }
  }
  if (l.bitmapLayer) decorateImage(prefix, l.bitmapLayer->image);
  if (l.symbolInstanceLayer && !decorateLegacyOverrides(prefix, *l.symbolInstanceLayer)) {
    return false;
  }
  // A list that cannot be read stays as converted; nothing else depends on it.
  (void)decorateSymbolOverrideValues(prefix, l.symbolInstanceLayer, arena);
  return true;
}

}  // namespace

sketch::String NormalizeImageRef(std::string_view prefix, std::string_view ref) {
  ImageRefParts parts = splitImageRef(ref);
  std::string_view suffix = parts.suffix.empty() ? std::string_view("png") : parts.suffix;
  sketch::String url;
  url.reserve(prefix.size() + parts.folder.size() + parts.stem.size() + suffix.size() + 3);
  url.append(prefix).append("/").append(parts.folder).append("/");
  url.append(parts.stem).append(".").append(suffix);
  return url;
}

void DecorateImagePaths(std::string_view prefix, sketch::Layer& top) {
  // One arena for the override texts of the whole tree; dropped on return.
  layer::Arena arena;
  std::vector<sketch::Layer*> pending{&top};
  while (!pending.empty()) {
    sketch::Layer* l = pending.back();
    pending.pop_back();
    if (!decorateLayer(prefix, *l, arena)) continue;
    if (l->layers) {
      for (sketch::Layer& child : *l->layers) pending.push_back(&child);
    }
  }
}

}  // namespace convert
