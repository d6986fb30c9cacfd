// Symbol overrides: the legacy "overrides" dictionary and the
// "overrideValues" list of a symbol instance, read from their raw texts.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "input/arena.h"
#include "input/layer.h"
#include "support/json_value.h"
#include "support/result.h"

namespace layer {

/// One entry of an "overrideValues" array.
struct OverrideItem {
  ObjectClass cls;  // "_class", tested against the class table
  OverrideName overrideName;
  Raw value;  // exact text of "value"
};

/// An image reference inside an override entry's value.
struct OverrideValueRef {
  Text cls;       // "_class"
  Text refClass;  // "_ref_class"
  Text ref;       // "_ref"
};

struct OverrideValue;
using OverrideMap = std::map<std::string, OverrideValue>;

/// One value of the legacy form.
struct OverrideValue {
  enum class Kind : unsigned char {
    Symbol,  // `text` holds a symbol id (key "symbolID")
    Text,    // `text` holds a text
    Bitmap,  // `ref` holds the image reference of an MSJSONFileReference
    Map,     // `map` holds a nested dictionary
    Other,   // a value outside the form, kept as decoded in `other`
  };
  Kind kind = Kind::Other;
  std::string text;
  std::string ref;
  std::unique_ptr<OverrideMap> map;
  json::Value other;
};

/// Reads the raw "overrides" text. The text null gives an empty map; a text
/// that is not a JSON object fails.
support::Result<OverrideMap> ParseOverride(std::string_view raw);

/// Reads the raw "overrideValues" text with the document's decoding rules.
/// The text null gives an empty list. Fails on malformed JSON, a value that
/// is not an array, a wrong kind, or an unknown "_class"
/// (ErrUnknownObjectClass, with the "unknown class:" line on stdout).
support::Result<Vec<OverrideItem>> ParseOverrideValues(std::string_view raw,
                                                               Arena& arena);

/// Decodes one image reference record ("_class", "_ref_class", "_ref") from
/// a raw JSON text with the document's decoding rules.
support::Result<OverrideValueRef> ParseOverrideValueRef(std::string_view raw,
                                                        Arena& arena);

/// Decodes one colour record from a raw JSON text with the document's rules.
support::Result<Color> ParseColor(std::string_view raw, Arena& arena);

/// Decodes a raw JSON text that must be a JSON string.
support::Result<Text> ParseString(std::string_view raw, Arena& arena);

/// True for an object whose "_class" is the text "MSJSONFileReference".
bool IsBitmapOverride(const json::Value& v);
/// True for a text.
bool IsTextOverride(const json::Value& v);

}  // namespace layer
