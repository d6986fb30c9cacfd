// Symbol overrides: the legacy dictionary and the override value list.
#include "input/overrides.h"

#include <utility>

#include "input/decode.h"

namespace layer {

// "value" stays undecoded because its shape differs between overrides; its text can later go to
// ParseOverrideValueRef, ParseColor or ParseString.
const FieldTable<OverrideItem>& fieldsOf(OverrideItem*) {
  static const FieldTable<OverrideItem> table{
      field<&OverrideItem::cls, AsClass>("_class"),
      field<&OverrideItem::overrideName, AsText>("overrideName"),
      field<&OverrideItem::value, AsRaw>("value"),
  };
  return table;
}

// Here "_class" is read as plain text, so it is not tested against the class table as an item's
// is.
const FieldTable<OverrideValueRef>& fieldsOf(OverrideValueRef*) {
  static const FieldTable<OverrideValueRef> table{
      field<&OverrideValueRef::cls, AsText>("_class"),
      field<&OverrideValueRef::refClass, AsText>("_ref_class"),
      field<&OverrideValueRef::ref, AsText>("_ref"),
  };
  return table;
}

namespace {

constexpr std::string_view kSymbolIDKey = "symbolID";

// Declared ahead because convert and convertMap call each other, one round per nested dictionary.
OverrideMap convertMap(json::Value&& object);

// One (key, value) of the legacy form. The key test comes first, so a
// "symbolID" key makes a symbol override at any depth. Values outside the
// form (a symbol id that is no text, an image reference without a text
// "_ref", numbers, booleans, null, lists) are kept as decoded.
OverrideValue convert(std::string_view key, json::Value&& v) {
  OverrideValue out;
  // {"symbolID": "A"} gives a Symbol with text "A". With {"symbolID": 5} the branches below are
  // skipped and the number ends up as Other.
  if (key == kSymbolIDKey) {
    if (v.kind == json::Value::Kind::String) {
      out.kind = OverrideValue::Kind::Symbol;
      out.text = std::move(v.string);
      return out;
    }
  } else if (IsTextOverride(v)) {
    out.kind = OverrideValue::Kind::Text;
    out.text = std::move(v.string);
    return out;
  } else if (IsBitmapOverride(v)) {
    // `ref` points into `v`, so its string is copied and `v` stays whole for the fallback.
    const json::Value* ref = v.find("_ref");
    if (ref && ref->kind == json::Value::Kind::String) {
      out.kind = OverrideValue::Kind::Bitmap;
      out.ref = ref->string;
      return out;
    }
  } else if (v.kind == json::Value::Kind::Object) {
    // Reached only after the bitmap test, since an image reference is an object too and would
    // otherwise become a Map.
    out.kind = OverrideValue::Kind::Map;
    out.map = std::make_unique<OverrideMap>(convertMap(std::move(v)));
    return out;
  }
  // Every branch that moves from `v` has returned by now, so the value is still intact here.
  out.kind = OverrideValue::Kind::Other;
  out.other = std::move(v);
  return out;
}

OverrideMap convertMap(json::Value&& object) {
  OverrideMap m;
  for (auto& [key, value] : object.object) {
    // If a key comes up twice, the later value replaces the earlier one.
    m.insert_or_assign(key, convert(key, std::move(value)));
  }
  return m;
}

}  // namespace

support::Result<OverrideMap> ParseOverride(std::string_view raw) {
  support::Result<json::Value> v = json::ParseValue(raw);
  if (!v.ok()) return v.error();
  // Tested before the object check, which would otherwise refuse null; null and {} both give an
  // empty map.
  if (v->kind == json::Value::Kind::Null) return OverrideMap{};
  if (v->kind != json::Value::Kind::Object) {
    return support::Wrap(json::ErrWrongKind, "overrides: not an object");
  }
  return convertMap(std::move(*v));
}

support::Result<Vec<OverrideItem>> ParseOverrideValues(std::string_view raw, Arena& arena) {
  List<OverrideItem> items;
  if (support::Error err = Decode(raw, arena, items)) return err;
  // A null list and an empty one look the same to the caller.
  if (!items) return Vec<OverrideItem>{};
  return std::move(*items);
}

support::Result<OverrideValueRef> ParseOverrideValueRef(std::string_view raw, Arena& arena) {
  OverrideValueRef ref;
  if (support::Error err = Decode(raw, arena, ref)) return err;
  return ref;
}

support::Result<Color> ParseColor(std::string_view raw, Arena& arena) {
  Color color;
  if (support::Error err = Decode(raw, arena, color)) return err;
  return color;
}

support::Result<Text> ParseString(std::string_view raw, Arena& arena) {
  json::Tape tape;
  if (support::Error err = json::Tokenize(raw, tape)) return err;
  Decoder d(tape, arena);
  Text text;
  // Decodes from token 0, the root. Errors gather in the decoder, so `text` counts only once
  // finish() reports none.
  AsText::decode(d, text, 0);
  if (support::Error err = d.finish()) return err;
  return text;
}

// True even when "_ref" is missing; convert checks that separately.
bool IsBitmapOverride(const json::Value& v) {
  if (v.kind != json::Value::Kind::Object) return false;
  const json::Value* cls = v.find("_class");
  return cls && cls->kind == json::Value::Kind::String && cls->string == "MSJSONFileReference";
}

// An empty string counts too, so it becomes a Text override with empty text.
bool IsTextOverride(const json::Value& v) { return v.kind == json::Value::Kind::String; }

}  // namespace layer
