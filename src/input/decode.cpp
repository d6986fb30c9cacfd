// Decoding of the input records: the decoder's primitives, key matching,
// the class table and the field table of every record of input/layer.h.
#include "input/decode.h"

#include <cstring>
#include <limits>

#include "input/classes.h"
#include "input/errors.h"
#include "support/stdout.h"

namespace layer {

// ---- decoder ----

Text Decoder::text(Tok t) {
  // The common case costs no copy: a body without escapes is returned straight from the tape. An
  // escaped one is unescaped into scratch_ and then put into the arena, because the next call that
  // needs decoding clears scratch_ and the text has to outlast it.
  std::string_view body = tape_.stringBody(t);
  if (!tape_[t].needsDecoding) return body;
  scratch_.clear();
  json::AppendUnescaped(body, scratch_);
  return arena_->store(scratch_);
}

// Works like text() but skips the arena, since a key is needed only while it is being looked up.
// For an escaped key the result views scratch_, so it is valid only until the next text() or
// keyText() that has to decode; use it before decoding the value.
std::string_view Decoder::keyText(Tok t) {
  std::string_view body = tape_.stringBody(t);
  if (!tape_[t].needsDecoding) return body;
  scratch_.clear();
  json::AppendUnescaped(body, scratch_);
  return scratch_;
}

// Records a type mismatch without stopping the decode. The first problem wins: saved_ is shared
// with outOfRange(), and once it is set later reports of either sort are dropped. The scalar
// decoders call this, leave their target as it was and still return true, so the rest of the
// document is read.
void Decoder::wrongKind(Tok t, std::string_view want) {
  if (saved_) return;
  std::string context = tape_.describe(t);
  context += ": cannot decode ";
  context += json::KindName(tape_[t].kind);
  context += " into ";
  context += want;
  saved_ = support::Wrap(json::ErrWrongKind, context);
}

// Same first-one-wins rule as wrongKind(), but the message quotes the number as written. Reading
// 300 into an int8 gives a context ending in "number 300 does not fit int8".
void Decoder::outOfRange(Tok t, std::string_view want) {
  if (saved_) return;
  std::string context = tape_.describe(t);
  context += ": number ";
  context += tape_.raw(t);
  context += " does not fit ";
  context += want;
  saved_ = support::Wrap(json::ErrNumberRange, context);
}

// Running out of memory budget goes through abort() rather than saved_, unlike a wrong kind or
// range. The result is passed on so that a caller can return it directly as its own.
bool Decoder::overBudget() { return abort(ErrMemoryBudget); }

// Matches the raw token, quotes included, so anything but a plain quoted name fails, and that
// covers null, which the scalar decoders accept. On failure the offending text is printed to
// standard output, out keeps its old value and the decode is aborted instead of carrying on with a
// saved error.
bool Decoder::decodeClass(ObjectClass& out, Tok t) {
  std::string_view raw = tape_.raw(t);
  ObjectClass c = FindClass(raw);
  if (c.empty()) {
    std::string line = "unknown class: ";
    line += raw;
    line += '\n';
    support::Stdout(line);
    return abort(ErrUnknownObjectClass);
  }
  // The value stored is the constant from FindClass's table, not a piece of the input.
  out = c;
  return true;
}

// Looks a quoted class name up by a linear scan and returns the table's own constant, or an empty
// ObjectClass when there is no match; decodeClass() relies on that empty value to detect an
// unknown class.
ObjectClass FindClass(std::string_view raw) {
  static constexpr ObjectClass kAccepted[] = {PageClass,
                                              ArtboardClass,
                                              GroupClass,
                                              ShapeGroupClass,
                                              ShapePathClass,
                                              RectangleClass,
                                              OvalClass,
                                              TriangleClass,
                                              PolygonClass,
                                              StarClass,
                                              PathClass,
                                              BitmapClass,
                                              TextClass,
                                              SliceClass,
                                              SymbolMasterClass,
                                              SymbolInstanceClass,
                                              HotspotClass,
                                              ForeignSymbolClass,
                                              LayerClass,
                                              StyleClass,
                                              FillClass,
                                              BorderClass,
                                              BorderOptionsClass,
                                              ShadowClass,
                                              InnerShadowClass,
                                              BlurClass,
                                              ColorControlsClass,
                                              ColorClass,
                                              GradientClass,
                                              GradientStopClass,
                                              RectClass,
                                              RulerDataClass,
                                              CurvePointClass,
                                              LayoutGridClass,
                                              SimpleGridClass,
                                              AttributedStringClass,
                                              MSAttributedStringClass,
                                              StringAttributeClass,
                                              TextStyleClass,
                                              ParagraphStyleClass,
                                              TextTabClass,
                                              TextListClass,
                                              FontDescriptorClass,
                                              UIFontDescriptorClass,
                                              FlowConnectionClass,
                                              JSONFileReferenceClass,
                                              OverrideValueClass};
  // Adding or removing a class means changing this count too, so the list cannot change length by
  // accident.
  static_assert(std::size(kAccepted) == 47);
  // The comparison includes the quotes: an escaped or differently spaced
  // form of a name is not the name.
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return {};
  // The size test above has to come first: a lone quote character is both front and back, and
  // size() - 2 would wrap around for it.
  std::string_view name = raw.substr(1, raw.size() - 2);
  for (ObjectClass c : kAccepted) {
    if (c == name) return c;
  }
  return {};
}

// ---- key matching ----

namespace {

// Longest field name is well below this; a longer key matches nothing.
constexpr std::size_t kMaxFolded = 64;

// The first min(n, 8) bytes at p as a little-endian word, zero padded,
// with fixed-size loads only (the bytes past n may be outside the input).
inline uint64_t loadPart(const char* p, std::size_t n) {
  uint64_t w = 0;
  if (n >= 8) {
    std::memcpy(&w, p, 8);
  } else if (n >= 4) {
    // Lengths 4 to 7 are covered by two four-byte loads that overlap. For "alpha" (n = 5) a holds
    // "alph" and b holds "lpha" shifted up by one byte; the shared bytes land on equal bytes, so
    // the OR changes nothing there.
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    w = a | (uint64_t{b} << ((n - 4) * 8));
  } else if (n > 0) {
    // Lengths 1 to 3 need no loop: the first, middle and last byte cover them all. With n = 3 the
    // indices are 0, 1, 2; with n = 2 they are 0, 1, 1; with n = 1 all three are 0, and repeated
    // bytes are OR-ed into the same place. The unsigned char cast prevents sign extension of bytes
    // from 0x80 up.
    auto byte = [p](std::size_t i) { return uint64_t{static_cast<unsigned char>(p[i])}; };
    w = byte(0) | (byte(n / 2) << (n / 2 * 8)) | (byte(n - 1) << ((n - 1) * 8));
  }
  return w;
}

// What one pass over a key yields. Only hash ignores case; prefix and suffix keep the bytes as
// written, which lets find() tell an exact name from a case variant without touching the name's
// text when it has at most 16 bytes.
struct KeyHash {
  uint64_t hash;
  uint64_t prefix;  // first eight bytes, zero padded
  uint64_t suffix;  // last eight bytes when there are more than eight
  bool ascii;
};

// A hash that ignores ASCII case (bit 0x20 is set in every byte before
// mixing), so a name and any case variant of it land in the same chain.
KeyHash hashKey(std::string_view key) {
  const char* p = key.data();
  std::size_t n = key.size();
  uint64_t prefix = loadPart(p, n);
  uint64_t seen = prefix;
  // The length seeds the hash because padding alone would not separate keys: after the OR with
  // 0x20 a zero pad byte looks the same as a trailing space.
  uint64_t h = (n + 1) * 0x9E3779B97F4A7C15ull;
  // Only the mixed copy gets the 0x20 bits. The untouched prefix is returned for the exact
  // comparison and also goes into seen for the ASCII test.
  h = (h ^ (prefix | 0x2020202020202020ull)) * 0xFF51AFD7ED558CCDull;
  // The last round takes whatever is left, zero padded. A 17-byte key such as "fillReplacesImage"
  // is mixed as 8 + 8 + 1 bytes.
  for (std::size_t i = 8; i < n; i += 8) {
    uint64_t w = loadPart(p + i, n - i);
    seen |= w;
    h ^= h >> 29;
    h = (h ^ (w | 0x2020202020202020ull)) * 0xFF51AFD7ED558CCDull;
  }
  // Slots are picked from the low bits, while multiplication carries only upwards, so the high
  // half has to be folded down or it would not influence the slot.
  h ^= h >> 32;
  // For 9 to 16 bytes this overlaps the prefix and the two words together cover the whole key. Up
  // to eight bytes the prefix already holds everything and suffix stays 0.
  uint64_t suffix = n > 8 ? loadPart(p + n - 8, 8) : 0;
  // seen is the OR of every word, so a single byte with its top bit set anywhere in the key clears
  // ascii. Zero padding cannot set that bit.
  return {h, prefix, suffix, (seen & 0x8080808080808080ull) == 0};
}

// Equality of two ASCII texts of equal length without regard to the case
// of letters.
bool equalFold(std::string_view a, std::string_view b) {
  // Only a's length bounds the loop, so callers must compare the sizes first, as find() and
  // findFolded() do.
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    // A difference of 0x20 counts as case only between letters. 'A' (0x41) and 'a' (0x61) pass;
    // '@' (0x40) and '`' (0x60) also differ by 0x20 and hash alike, but lower is 0x60, below 'a',
    // so they are told apart here.
    unsigned char lower = x | 0x20;
    if ((x ^ y) != 0x20 || lower < 'a' || lower > 'z') return false;
  }
  return true;
}

// Folds a key holding non-ASCII bytes for the case-insensitive match:
// U+212A KELVIN SIGN becomes k and U+017F LONG S becomes s (they fold to
// those ASCII letters under Unicode simple folding). Any other non-ASCII
// byte cannot match an ASCII field name, so the key is refused.
bool foldKey(std::string_view key, char* out, std::size_t& len) {
  // ASCII bytes are copied in the case they came in; letter case is left to hashKey() and
  // equalFold(). Since the two folded characters shrink, len can be smaller than the key: a long s
  // followed by "ize" is 5 bytes in and 4 bytes out.
  len = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(key.data());
  const auto* end = p + key.size();
  while (p < end) {
    // Checked before each write, while input remains, so exactly kMaxFolded output bytes are still
    // accepted and out is never overrun.
    if (len == kMaxFolded) return false;
    unsigned char c = *p;
    if (c < 0x80) {
      out[len++] = static_cast<char>(c);
      ++p;
    } else if (end - p >= 3 && c == 0xE2 && p[1] == 0x84 && p[2] == 0xAA) {
      out[len++] = 'k';
      p += 3;
    } else if (end - p >= 2 && c == 0xC5 && p[1] == 0xBF) {
      out[len++] = 's';
      p += 2;
    } else {
      // The length tests in the branches above keep a sequence cut off at the end of the key from
      // being read past; such a key ends up here too.
      return false;
    }
  }
  return true;
}

}  // namespace

// Builds an open-addressing table with linear probing. A slot holds the name's prefix, suffix,
// length and position in names; that position is what find() returns. The views do not own their
// characters, and lookups read them through names_, so the text behind the names must outlive the
// index.
KeyIndex::KeyIndex(const std::vector<std::string_view>& names) : names_(names) {
  // The size is a power of two, so that mask_ can replace a modulo, and at least four times the
  // number of names: 5 names ask for 20 and get 32 slots. At most a quarter is ever filled, so
  // there is always an empty slot to end a probe.
  std::size_t size = 8;
  while (size < names.size() * 4) size *= 2;
  mask_ = static_cast<uint32_t>(size - 1);
  // A field of -1 marks an empty slot; every probe loop stops on it.
  slots_.assign(size, Slot{0, 0, 0, -1});
  for (std::size_t i = 0; i < names.size(); ++i) {
    KeyHash kh = hashKey(names[i]);
    // Start slot and step must be the same as in find() and findFolded(), or names that were
    // stored would not be reached.
    uint32_t h = static_cast<uint32_t>(kh.hash) & mask_;
    while (slots_[h].field >= 0) h = (h + 1) & mask_;
    slots_[h] =
        Slot{kh.prefix, kh.suffix, static_cast<uint32_t>(names[i].size()), static_cast<int32_t>(i)};
  }
}

// Returns the position of the field a key names, or -1 for an unknown key. Exact spelling is
// preferred, then any spelling that differs only in letter case. Keys with non-ASCII bytes take
// the slower path through findFolded().
int KeyIndex::find(std::string_view key) const {
  KeyHash kh = hashKey(key);
  if (!kh.ascii) return findFolded(key);
  // Remembers the best case variant while the probe goes on, because an exact match may still
  // follow later in the chain.
  int folded = -1;
  for (uint32_t h = static_cast<uint32_t>(kh.hash) & mask_; slots_[h].field >= 0;
       h = (h + 1) & mask_) {
    const Slot& s = slots_[h];
    // Different lengths cannot match here, and the prefix, suffix and equalFold() tests below all
    // depend on the lengths being equal.
    if (s.size != key.size()) continue;
    std::string_view name = names_[static_cast<std::size_t>(s.field)];
    // Prefix and suffix settle the first and last eight bytes; only longer names need the middle
    // compared. "masterInfluenceEdgeMinXPadding" and its MaxX twin are both 30 bytes with the same
    // two ends and differ at bytes 20 and 21, which fall in the 14 middle bytes that memcmp
    // checks.
    if (s.prefix == kh.prefix && s.suffix == kh.suffix &&
        (key.size() <= 16 || std::memcmp(name.data() + 8, key.data() + 8, key.size() - 16) == 0)) {
      return s.field;  // the exact name wins over any case variant
    }
    // Among case-insensitive matches the first declared field wins.
    if ((folded < 0 || s.field < folded) && equalFold(name, key)) folded = s.field;
  }
  return folded;
}

// Looks up a key with non-ASCII bytes by its folded form. "kerning" written with a Kelvin sign is
// 9 bytes long and folds to 7, which is why the slot size is compared with len and not with
// key.size(). There is no exact-match shortcut: the original bytes cannot equal an ASCII name, so
// the lowest matching position wins.
int KeyIndex::findFolded(std::string_view key) const {
  char buf[kMaxFolded];
  std::size_t len = 0;
  if (!foldKey(key, buf, len)) return -1;
  std::string_view folded(buf, len);
  // The hash has to be taken from the folded text; that of the original key would lead to another
  // chain.
  KeyHash kh = hashKey(folded);
  int found = -1;
  for (uint32_t h = static_cast<uint32_t>(kh.hash) & mask_; slots_[h].field >= 0;
       h = (h + 1) & mask_) {
    const Slot& s = slots_[h];
    if (s.size != len) continue;
    if ((found < 0 || s.field < found) &&
        equalFold(names_[static_cast<std::size_t>(s.field)], folded)) {
      found = s.field;
    }
  }
  return found;
}

// ---- scalar decoders ----

bool decodeValue(Decoder& d, bool& v, Tok t) {
  switch (d.kind(t)) {
    case json::Kind::True:
      v = true;
      break;
    case json::Kind::False:
      v = false;
      break;
    case json::Kind::Null:
      break;
    default:
      d.wrongKind(t, "bool");
  }
  return true;
}

bool decodeValue(Decoder& d, double& v, Tok t) {
  switch (d.kind(t)) {
    case json::Kind::Number:
      if (!json::ParseDouble(d.tape().raw(t), v)) d.outOfRange(t, "float64");
      break;
    case json::Kind::Null:
      break;
    default:
      d.wrongKind(t, "number");
  }
  return true;
}

namespace {

template <class T>
bool decodeSigned(Decoder& d, T& v, Tok t, std::string_view name) {
  // The number is parsed into a 64-bit x with T's limits as the allowed range, so the cast to T
  // loses nothing and v is written only on success. For int8 the range is -128 to 127: 200 is
  // reported through outOfRange() and v keeps its value.
  switch (d.kind(t)) {
    case json::Kind::Number: {
      int64_t x = 0;
      if (json::ParseInt(d.tape().raw(t), std::numeric_limits<T>::min(),
                         std::numeric_limits<T>::max(), x)) {
        v = static_cast<T>(x);
      } else {
        d.outOfRange(t, name);
      }
      break;
    }
    case json::Kind::Null:
      break;
    default:
      d.wrongKind(t, name);
  }
  return true;
}

template <class T>
bool decodeUnsigned(Decoder& d, T& v, Tok t, std::string_view name) {
  // The unsigned twin of decodeSigned(); zero is the implied lower end, so only T's maximum is
  // handed to the parser.
  switch (d.kind(t)) {
    case json::Kind::Number: {
      uint64_t x = 0;
      if (json::ParseUint(d.tape().raw(t), std::numeric_limits<T>::max(), x)) {
        v = static_cast<T>(x);
      } else {
        d.outOfRange(t, name);
      }
      break;
    }
    case json::Kind::Null:
      break;
    default:
      d.wrongKind(t, name);
  }
  return true;
}

}  // namespace

// The name passed along is used only in error messages.
bool decodeValue(Decoder& d, int64_t& v, Tok t) { return decodeSigned(d, v, t, "int64"); }
bool decodeValue(Decoder& d, int8_t& v, Tok t) { return decodeSigned(d, v, t, "int8"); }
bool decodeValue(Decoder& d, uint8_t& v, Tok t) { return decodeUnsigned(d, v, t, "uint8"); }
bool decodeValue(Decoder& d, uint64_t& v, Tok t) { return decodeUnsigned(d, v, t, "uint64"); }

// Keeps the kind of an arbitrary value and, for a string, its text; the value of a bool or number
// and the contents of arrays and objects are not stored. Unlike the typed decoders, null is an
// answer here and sets the kind to Null.
bool decodeValue(Decoder& d, JSONValue& v, Tok t) {
  using K = JSONValue::Kind;
  const json::Token& tok = d.token(t);
  // Cleared first so that text from an earlier decode into the same v does not survive a change of
  // kind.
  v.string = {};
  switch (tok.kind) {
    case json::Kind::Null:
      v.kind = K::Null;
      return true;
    case json::Kind::False:
    case json::Kind::True:
      v.kind = K::Bool;
      return true;
    case json::Kind::String:
      v.kind = K::String;
      v.string = d.text(t);
      return true;
    case json::Kind::Number:
      v.kind = K::Number;
      break;
    case json::Kind::Array:
      v.kind = K::Array;
      break;
    case json::Kind::Object:
      v.kind = K::Object;
      break;
  }
  // Any value reads every number inside it as a 64-bit float, so one out
  // of the float range fails the decode even where only the kind is kept.
  for (Tok i = t; i < tok.next; ++i) {
    double x;
    if (d.kind(i) == json::Kind::Number && !json::ParseDouble(d.tape().raw(i), x)) {
      // One report is enough, as saved_ would drop the others anyway.
      d.outOfRange(i, "float64");
      break;
    }
  }
  return true;
}

// Null leaves v untouched, which matters for the list form below: a null element becomes an entry
// with its initial value instead of being skipped.
bool AsText::decode(Decoder& d, Text& v, Tok t) {
  switch (d.kind(t)) {
    case json::Kind::String:
      v = d.text(t);
      break;
    case json::Kind::Null:
      break;
    default:
      d.wrongKind(t, "string");
  }
  return true;
}

// Null and an empty array stay distinguishable: null resets v to no list, [] gives a list with no
// entries. A value of another kind is saved as an error and leaves v alone.
bool AsText::decode(Decoder& d, List<Text>& v, Tok t) {
  const json::Token& arr = d.token(t);
  if (arr.kind == json::Kind::Null) {
    v.reset();
    return true;
  }
  if (arr.kind != json::Kind::Array) {
    d.wrongKind(t, "array");
    return true;
  }
  std::size_t n = childCount(d, t);
  // The budget is charged for the whole list before anything is allocated, so an oversized array
  // stops the decode while v still has its old content.
  if (!d.charge(n * sizeof(Text))) return false;
  v.emplace(d.resource());
  v->reserve(n);
  // Following next steps over an element with all its nested tokens, so each top-level element
  // gives one entry. A wrong element, as 7 in ["a",7], saves an error but keeps its place, so
  // positions match the document. The result of decode() can be ignored because the single-text
  // form has no false return.
  for (Tok e = t + 1; e < arr.next; e = d.token(e).next) decode(d, v->emplace_back(), e);
  return true;
}

// Same handling of null, wrong kind and budget as the text list, but elements are kept as source
// text and not interpreted: [1,{"a":2}] gives the entries 1 and {"a":2}, and a null element is
// stored as the word null. Numbers inside are not range-checked, unlike in JSONValue.
bool AsRaw::decode(Decoder& d, List<Raw>& v, Tok t) {
  const json::Token& arr = d.token(t);
  if (arr.kind == json::Kind::Null) {
    v.reset();
    return true;
  }
  if (arr.kind != json::Kind::Array) {
    d.wrongKind(t, "array");
    return true;
  }
  std::size_t n = childCount(d, t);
  if (!d.charge(n * sizeof(Raw))) return false;
  v.emplace(d.resource());
  v->reserve(n);
  for (Tok e = t + 1; e < arr.next; e = d.token(e).next) v->push_back(d.tape().raw(e));
  return true;
}

// ---- field tables, in the documents' key order ----

const FieldTable<Color>& fieldsOf(Color*) {
  // As in all the tables below, the pointer parameter only selects the overload and is never read.
  // The table is built once, on the first call; C++ makes that initialization thread-safe, and the
  // returned reference stays valid afterwards. An entry ties a member to its key, with a decoder
  // such as AsText named where the default is not wanted.
  static const FieldTable<Color> table{
      field<&Color::cls, AsClass>("_class"),
      field<&Color::alpha>("alpha"),
      field<&Color::blue>("blue"),
      field<&Color::green>("green"),
      field<&Color::red>("red"),
  };
  return table;
}

const FieldTable<ContextSettings>& fieldsOf(ContextSettings*) {
  // The class is read with AsText here, so any string is kept and none is checked against
  // FindClass's list. Image does the same.
  static const FieldTable<ContextSettings> table{
      field<&ContextSettings::cls, AsText>("_class"),
      field<&ContextSettings::opacity>("opacity"),
      field<&ContextSettings::blendMode>("blendMode"),
  };
  return table;
}

const FieldTable<GradientStop>& fieldsOf(GradientStop*) {
  static const FieldTable<GradientStop> table{
      field<&GradientStop::cls, AsClass>("_class"),
      field<&GradientStop::color>("color"),
      field<&GradientStop::position>("position"),
  };
  return table;
}

const FieldTable<Gradient>& fieldsOf(Gradient*) {
  // Keys must be spelled as the documents spell them, since lookup forgives case only:
  // "elipseLength" has 12 letters and a key "ellipseLength" with 13 would not match it. The points
  // from and to are kept as text, not split into coordinates.
  static const FieldTable<Gradient> table{
      field<&Gradient::cls, AsClass>("_class"),
      field<&Gradient::elipseLength>("elipseLength"),
      field<&Gradient::from, AsText>("from"),
      field<&Gradient::gradientType>("gradientType"),
      field<&Gradient::shouldSmoothenOpacity>("shouldSmoothenOpacity"),
      field<&Gradient::stops>("stops"),
      field<&Gradient::to, AsText>("to"),
  };
  return table;
}

const FieldTable<Image>& fieldsOf(Image*) {
  // Width and height are never read from the document.
  static const FieldTable<Image> table{
      field<&Image::cls, AsText>("_class"),
      field<&Image::refClass, AsText>("_ref_class"),
      field<&Image::ref, AsText>("_ref"),
  };
  return table;
}

const FieldTable<Fill>& fieldsOf(Fill*) {
  // Each key is read on its own, whatever fillType says, so a fill can end up with a color, an
  // image and a gradient at once; choosing between them is left to the user of the record.
  static const FieldTable<Fill> table{
      field<&Fill::cls, AsClass>("_class"),
      field<&Fill::isEnabled>("isEnabled"),
      field<&Fill::color>("color"),
      field<&Fill::fillType>("fillType"),
      field<&Fill::image>("image"),
      field<&Fill::noiseIndex>("noiseIndex"),
      field<&Fill::noiseIntensity>("noiseIntensity"),
      field<&Fill::patternFillType>("patternFillType"),
      field<&Fill::patternTileScale>("patternTileScale"),
      field<&Fill::gradient>("gradient"),
      field<&Fill::contextSettings>("contextSettings"),
  };
  return table;
}

const FieldTable<Border>& fieldsOf(Border*) {
  // As with Fill, color and gradient are both read regardless of fillType.
  static const FieldTable<Border> table{
      field<&Border::cls, AsClass>("_class"), field<&Border::isEnabled>("isEnabled"),
      field<&Border::color>("color"),         field<&Border::gradient>("gradient"),
      field<&Border::fillType>("fillType"),   field<&Border::thickness>("thickness"),
      field<&Border::position>("position"),   field<&Border::contextSettings>("contextSettings"),
  };
  return table;
}

const FieldTable<BorderOptions>& fieldsOf(BorderOptions*) {
  static const FieldTable<BorderOptions> table{
      field<&BorderOptions::cls, AsClass>("_class"),
      field<&BorderOptions::isEnabled>("isEnabled"),
      field<&BorderOptions::lineJoinStyle>("lineJoinStyle"),
      field<&BorderOptions::lineCapStyle>("lineCapStyle"),
      field<&BorderOptions::dashPattern>("dashPattern"),
  };
  return table;
}

// Also the table of InnerShadow, the same record under another name.
const FieldTable<Shadow>& fieldsOf(Shadow*) {
  static const FieldTable<Shadow> table{
      field<&Shadow::cls, AsClass>("_class"),   field<&Shadow::isEnabled>("isEnabled"),
      field<&Shadow::color>("color"),           field<&Shadow::spread>("spread"),
      field<&Shadow::blurRadius>("blurRadius"), field<&Shadow::offsetX>("offsetX"),
      field<&Shadow::offsetY>("offsetY"),       field<&Shadow::contextSettings>("contextSettings"),
  };
  return table;
}

const FieldTable<Blur>& fieldsOf(Blur*) {
  // Center is stored as the text found in the document, like the points of a gradient.
  static const FieldTable<Blur> table{
      field<&Blur::cls, AsClass>("_class"), field<&Blur::isEnabled>("isEnabled"),
      field<&Blur::radius>("radius"),       field<&Blur::motionAngle>("motionAngle"),
      field<&Blur::type>("type"),           field<&Blur::center, AsText>("center"),
  };
  return table;
}

const FieldTable<Reflection>& fieldsOf(Reflection*) {
  static const FieldTable<Reflection> table{
      field<&Reflection::cls, AsClass>("_class"),
      field<&Reflection::isEnabled>("isEnabled"),
      field<&Reflection::strength>("strength"),
      field<&Reflection::distance>("distance"),
  };
  return table;
}

const FieldTable<ColorControls>& fieldsOf(ColorControls*) {
  static const FieldTable<ColorControls> table{
      field<&ColorControls::cls, AsClass>("_class"),
      field<&ColorControls::isEnabled>("isEnabled"),
      field<&ColorControls::brightness>("brightness"),
      field<&ColorControls::contrast>("contrast"),
      field<&ColorControls::saturation>("saturation"),
      field<&ColorControls::hue>("hue"),
  };
  return table;
}

const FieldTable<FeatureSettingsItem>& fieldsOf(FeatureSettingsItem*) {
  // These records have no "_class" entry. The two keys share their first and last eight bytes, but
  // with 27 and 23 bytes the length check in find() already separates them.
  static const FieldTable<FeatureSettingsItem> table{
      field<&FeatureSettingsItem::selectorID>("CTFeatureSelectorIdentifier"),
      field<&FeatureSettingsItem::typeID>("CTFeatureTypeIdentifier"),
  };
  return table;
}

const FieldTable<MSAttributedStringFontAttributeAttributes>& fieldsOf(
    MSAttributedStringFontAttributeAttributes*) {
  using R = MSAttributedStringFontAttributeAttributes;
  static const FieldTable<R> table{
      field<&R::name, AsText>("name"),
      field<&R::size>("size"),
      field<&R::featureSettings>("featureSettings"),
  };
  return table;
}

const FieldTable<MSAttributedStringFontAttribute>& fieldsOf(MSAttributedStringFontAttribute*) {
  using R = MSAttributedStringFontAttribute;
  static const FieldTable<R> table{
      field<&R::cls, AsClass>("_class"),
      field<&R::attributes>("attributes"),
  };
  return table;
}

const FieldTable<MSAttributedStringColorAttribute>& fieldsOf(MSAttributedStringColorAttribute*) {
  using R = MSAttributedStringColorAttribute;
  // The same five keys as Color, but bound to a separate type, so a change to one table does not
  // carry over to the other.
  static const FieldTable<R> table{
      field<&R::cls, AsClass>("_class"), field<&R::alpha>("alpha"), field<&R::blue>("blue"),
      field<&R::green>("green"),         field<&R::red>("red"),
  };
  return table;
}

const FieldTable<TabStop>& fieldsOf(TabStop*) {
  // Options go through AsRaw, so they are kept as source text and their content is not checked
  // here.
  static const FieldTable<TabStop> table{
      field<&TabStop::cls, AsClass>("_class"),
      field<&TabStop::alignment>("alignment"),
      field<&TabStop::location>("location"),
      field<&TabStop::options, AsRaw>("options"),
  };
  return table;
}

const FieldTable<TextListItem>& fieldsOf(TextListItem*) {
  static const FieldTable<TextListItem> table{
      field<&TextListItem::cls, AsClass>("_class"),
      field<&TextListItem::markerFormat, AsText>("markerFormat"),
      field<&TextListItem::listOptions>("listOptions"),
  };
  return table;
}

const FieldTable<ParagraphStyle>& fieldsOf(ParagraphStyle*) {
  using R = ParagraphStyle;
  static const FieldTable<R> table{
      field<&R::cls, AsClass>("_class"),
      field<&R::alignment>("alignment"),
      field<&R::allowsDefaultTighteningForTruncation>("allowsDefaultTighteningForTruncation"),
      field<&R::maximumLineHeight>("maximumLineHeight"),
      field<&R::minimumLineHeight>("minimumLineHeight"),
      field<&R::paragraphSpacing>("paragraphSpacing"),
      field<&R::tabStops>("tabStops"),
      field<&R::textLists>("textLists"),
  };
  return table;
}

const FieldTable<StringAttributeAttribute>& fieldsOf(StringAttributeAttribute*) {
  using R = StringAttributeAttribute;
  // The upper-case MS prefix belongs to the document's keys, while the members start in lower
  // case. Keep the strings as they are: the exact spelling is what the quick path in find()
  // matches.
  static const FieldTable<R> table{
      field<&R::msAttributedStringFontAttribute>("MSAttributedStringFontAttribute"),
      field<&R::msAttributedStringColorAttribute>("MSAttributedStringColorAttribute"),
      field<&R::kerning>("kerning"),
      field<&R::msAttributedStringTextTransformAttribute>(
          "MSAttributedStringTextTransformAttribute"),
      field<&R::paragraphStyle>("paragraphStyle"),
      field<&R::underlineStyle>("underlineStyle"),
      field<&R::strikethroughStyle>("strikethroughStyle"),
      field<&R::ligature>("ligature"),
  };
  return table;
}

const FieldTable<StringAttribute>& fieldsOf(StringAttribute*) {
  static const FieldTable<StringAttribute> table{
      field<&StringAttribute::cls, AsClass>("_class"),
      field<&StringAttribute::location>("location"),
      field<&StringAttribute::length>("length"),
      field<&StringAttribute::attributes>("attributes"),
  };
  return table;
}

const FieldTable<ArchivedObject>& fieldsOf(ArchivedObject*) {
  // With one name the index still gets the minimum of 8 slots, and the 8-byte key fits wholly in
  // the prefix, leaving its suffix 0.
  static const FieldTable<ArchivedObject> table{
      field<&ArchivedObject::archive, AsText>("_archive"),
  };
  return table;
}

const FieldTable<AttributedString>& fieldsOf(AttributedString*) {
  // Both forms of the text have their own entry, so reading one does not depend on the other being
  // present.
  static const FieldTable<AttributedString> table{
      field<&AttributedString::cls, AsClass>("_class"),
      field<&AttributedString::archivedAttributedString>("archivedAttributedString"),
      field<&AttributedString::string, AsText>("string"),
      field<&AttributedString::attributes>("attributes"),
  };
  return table;
}

const FieldTable<TextStyle>& fieldsOf(TextStyle*) {
  static const FieldTable<TextStyle> table{
      field<&TextStyle::cls, AsClass>("_class"),
      field<&TextStyle::encodedAttributes>("encodedAttributes"),
      field<&TextStyle::verticalAlignment>("verticalAlignment"),
  };
  return table;
}

const FieldTable<Style>& fieldsOf(Style*) {
  static const FieldTable<Style> table{
      field<&Style::cls, AsClass>("_class"),
      field<&Style::startDecorationType>("startDecorationType"),
      field<&Style::endDecorationType>("endDecorationType"),
      field<&Style::startMarkerType>("startMarkerType"),
      field<&Style::endMarkerType>("endMarkerType"),
      field<&Style::miterLimit>("miterLimit"),
      field<&Style::fills>("fills"),
      field<&Style::borders>("borders"),
      field<&Style::borderOptions>("borderOptions"),
      field<&Style::innerShadows>("innerShadows"),
      field<&Style::shadows>("shadows"),
      field<&Style::blur>("blur"),
      field<&Style::reflection>("reflection"),
      field<&Style::colorControls>("colorControls"),
      field<&Style::textStyle>("textStyle"),
      field<&Style::contextSettings>("contextSettings"),
      field<&Style::windingRule>("windingRule"),
  };
  return table;
}

const FieldTable<Frame>& fieldsOf(Frame*) {
  static const FieldTable<Frame> table{
      field<&Frame::cls, AsClass>("_class"),
      field<&Frame::constrainProportions>("constrainProportions"),
      field<&Frame::height>("height"),
      field<&Frame::width>("width"),
      field<&Frame::x>("x"),
      field<&Frame::y>("y"),
  };
  return table;
}

const FieldTable<RulerData>& fieldsOf(RulerData*) {
  static const FieldTable<RulerData> table{
      field<&RulerData::cls, AsClass>("_class"),
      field<&RulerData::base>("base"),
      field<&RulerData::guides>("guides"),
  };
  return table;
}

const FieldTable<Point>& fieldsOf(Point*) {
  // The entries read across, two to a line. The point and its two curve handles are kept as text;
  // the hasCurveFrom and hasCurveTo flags are read independently and do not decide whether the
  // handles are stored.
  static const FieldTable<Point> table{
      field<&Point::cls, AsClass>("_class"),         field<&Point::cornerRadius>("cornerRadius"),
      field<&Point::curveFrom, AsText>("curveFrom"), field<&Point::curveMode>("curveMode"),
      field<&Point::curveTo, AsText>("curveTo"),     field<&Point::hasCurveFrom>("hasCurveFrom"),
      field<&Point::hasCurveTo>("hasCurveTo"),       field<&Point::point, AsText>("point"),
  };
  return table;
}

const FieldTable<Path>& fieldsOf(Path*) {
  // "points", "isClosed" and "pointRadiusBehaviour" also appear in the table of Layer. They do not
  // clash, because a key is looked up only in the table of the record that contains it.
  static const FieldTable<Path> table{
      field<&Path::cls, AsClass>("_class"),
      field<&Path::isClosed>("isClosed"),
      field<&Path::pointRadiusBehaviour>("pointRadiusBehaviour"),
      field<&Path::points>("points"),
  };
  return table;
}

const FieldTable<Flow>& fieldsOf(Flow*) {
  static const FieldTable<Flow> table{
      field<&Flow::cls, AsClass>("_class"),
      field<&Flow::animationType>("animationType"),
      field<&Flow::destinationArtboardID, AsText>("destinationArtboardID"),
  };
  return table;
}

const FieldTable<Layout>& fieldsOf(Layout*) {
  // "drawHorizontal" and "drawHorizontalLines" are separate settings; lookup needs the full length
  // to match (14 against 19 bytes), so one is never taken for a prefix of the other.
  static const FieldTable<Layout> table{
      field<&Layout::cls, AsClass>("_class"),
      field<&Layout::columnWidth>("columnWidth"),
      field<&Layout::totalWidth>("totalWidth"),
      field<&Layout::drawHorizontalLines>("drawHorizontalLines"),
      field<&Layout::gutterWidth>("gutterWidth"),
      field<&Layout::horizontalOffset>("horizontalOffset"),
      field<&Layout::isEnabled>("isEnabled"),
      field<&Layout::gutterHeight>("gutterHeight"),
      field<&Layout::drawHorizontal>("drawHorizontal"),
      field<&Layout::guttersOutside>("guttersOutside"),
      field<&Layout::rowHeightMultiplication>("rowHeightMultiplication"),
      field<&Layout::numberOfColumns>("numberOfColumns"),
      field<&Layout::drawVertical>("drawVertical"),
  };
  return table;
}

const FieldTable<Grid>& fieldsOf(Grid*) {
  static const FieldTable<Grid> table{
      field<&Grid::cls, AsClass>("_class"),
      field<&Grid::gridSize>("gridSize"),
      field<&Grid::isEnabled>("isEnabled"),
      field<&Grid::thickGridTimes>("thickGridTimes"),
  };
  return table;
}

// A layer: its base fields, the keys of its fifteen per-kind parts (a part
// is created by the first of its keys that occurs), its children and its
// group layout. No key belongs to two members.
const FieldTable<Layer>& fieldsOf(Layer*) {
  using L = Layer;
  using B = BaseLayer;
  // A nested entry names the part inside the layer and then the field inside that part, so all
  // these keys sit side by side in one JSON object although the members are grouped. Similar keys
  // may lead to different parts: "clippingMask" fills bitmapLayer, while "clippingMaskMode" and
  // "hasClippingMask" belong to base. A new key must not repeat one listed here, or only the first
  // entry would be found.
  static const FieldTable<Layer> table{
      nested<&L::base, &B::cls, AsClass>("_class"),
      nested<&L::base, &B::objectID, AsText>("do_objectID"),
      nested<&L::base, &B::frame>("frame"),
      nested<&L::base, &B::flow>("flow"),
      nested<&L::base, &B::isFlippedHorizontal>("isFlippedHorizontal"),
      nested<&L::base, &B::isFlippedVertical>("isFlippedVertical"),
      nested<&L::base, &B::isLocked>("isLocked"),
      nested<&L::base, &B::isVisible>("isVisible"),
      nested<&L::base, &B::hasClickThrough>("hasClickThrough"),
      nested<&L::base, &B::layerListExpandedType>("layerListExpandedType"),
      nested<&L::base, &B::jsonName>("name"),
      nested<&L::base, &B::nameIsFixed>("nameIsFixed"),
      nested<&L::base, &B::resizingConstraint>("resizingConstraint"),
      nested<&L::base, &B::resizingType>("resizingType"),
      nested<&L::base, &B::rotation>("rotation"),
      nested<&L::base, &B::scale>("scale"),
      nested<&L::base, &B::style>("style"),
      nested<&L::base, &B::horizontalRulerData>("horizontalRulerData"),
      nested<&L::base, &B::resizesContent>("resizesContent"),
      nested<&L::base, &B::verticalRulerData>("verticalRulerData"),
      nested<&L::base, &B::windingRule>("windingRule"),
      nested<&L::base, &B::booleanOperation>("booleanOperation"),
      nested<&L::base, &B::clippingMaskMode>("clippingMaskMode"),
      nested<&L::base, &B::hasClippingMask>("hasClippingMask"),
      nested<&L::base, &B::shouldBreakMaskChain>("shouldBreakMaskChain"),
      nested<&L::base, &B::lineSpacingBehaviour>("lineSpacingBehaviour"),
      nested<&L::base, &B::userInfo, AsRaw>("userInfo"),
      nested<&L::base, &B::exportOptions, AsRaw>("exportOptions"),

      nested<&L::background, &Background::backgroundColor>("backgroundColor"),
      nested<&L::background, &Background::hasBackgroundColor>("hasBackgroundColor"),

      nested<&L::include, &Include::includeInCloudUpload>("includeInCloudUpload"),
      nested<&L::include, &Include::includeBackgroundColorInExport>(
          "includeBackgroundColorInExport"),

      nested<&L::flowInfo, &FlowInfo::isFlowHome>("isFlowHome"),

      nested<&L::artboardGroupLayer, &ArtboardGroupLayer::layout>("layout"),
      nested<&L::artboardGroupLayer, &ArtboardGroupLayer::grid>("grid"),

      nested<&L::bitmapLayer, &BitmapLayer::image>("image"),
      nested<&L::bitmapLayer, &BitmapLayer::clippingMask, AsText>("clippingMask"),
      nested<&L::bitmapLayer, &BitmapLayer::fillReplacesImage>("fillReplacesImage"),
      nested<&L::bitmapLayer, &BitmapLayer::nineSliceCenterRect, AsText>("nineSliceCenterRect"),
      nested<&L::bitmapLayer, &BitmapLayer::nineSliceScale, AsText>("nineSliceScale"),

      nested<&L::shapePathLayer, &ShapePathLayer::path>("path"),
      nested<&L::shapePathLayer, &ShapePathLayer::fixedRadius>("fixedRadius"),
      nested<&L::shapePathLayer, &ShapePathLayer::hasConvertedToNewRoundCorners>(
          "hasConvertedToNewRoundCorners"),
      nested<&L::shapePathLayer, &ShapePathLayer::automaticallyDrawOnUnderlyingPath>(
          "automaticallyDrawOnUnderlyingPath"),
      nested<&L::shapePathLayer, &ShapePathLayer::dontSynchroniseWithSymbol>(
          "dontSynchroniseWithSymbol"),
      nested<&L::shapePathLayer, &ShapePathLayer::heightIsClipped>("heightIsClipped"),
      nested<&L::shapePathLayer, &ShapePathLayer::points>("points"),
      nested<&L::shapePathLayer, &ShapePathLayer::isClosed>("isClosed"),
      nested<&L::shapePathLayer, &ShapePathLayer::pointRadiusBehaviour>("pointRadiusBehaviour"),

      nested<&L::textLayer, &TextLayer::glyphBounds, AsText>("glyphBounds"),
      nested<&L::textLayer, &TextLayer::attributedString>("attributedString"),
      nested<&L::textLayer, &TextLayer::textBehaviour>("textBehaviour"),

      nested<&L::masterSymbolLayer, &MasterSymbolLayer::changeIdentifier>("changeIdentifier"),
      nested<&L::masterSymbolLayer, &MasterSymbolLayer::includeBackgroundColorInInstance>(
          "includeBackgroundColorInInstance"),
      nested<&L::masterSymbolLayer, &MasterSymbolLayer::overrideProperties, AsRaw>(
          "overrideProperties"),

      nested<&L::instanceSymbolLayer, &InstanceSymbolLayer::horizontalSpacing>("horizontalSpacing"),
      nested<&L::instanceSymbolLayer, &InstanceSymbolLayer::verticalSpacing>("verticalSpacing"),
      nested<&L::instanceSymbolLayer, &InstanceSymbolLayer::masterInfluenceEdgeMinXPadding>(
          "masterInfluenceEdgeMinXPadding"),
      nested<&L::instanceSymbolLayer, &InstanceSymbolLayer::masterInfluenceEdgeMinYPadding>(
          "masterInfluenceEdgeMinYPadding"),
      nested<&L::instanceSymbolLayer, &InstanceSymbolLayer::masterInfluenceEdgeMaxXPadding>(
          "masterInfluenceEdgeMaxXPadding"),
      nested<&L::instanceSymbolLayer, &InstanceSymbolLayer::masterInfluenceEdgeMaxYPadding>(
          "masterInfluenceEdgeMaxYPadding"),
      nested<&L::instanceSymbolLayer, &InstanceSymbolLayer::overrides, AsRaw>("overrides"),
      nested<&L::instanceSymbolLayer, &InstanceSymbolLayer::overrideValues, AsRaw>(
          "overrideValues"),

      nested<&L::foreignSymbolLayer, &ForeignSymbolLayer::libraryID, AsText>("libraryID"),
      nested<&L::foreignSymbolLayer, &ForeignSymbolLayer::originalMaster, AsBoxed>(
          "originalMaster"),
      nested<&L::foreignSymbolLayer, &ForeignSymbolLayer::sourceLibraryName, AsText>(
          "sourceLibraryName"),
      nested<&L::foreignSymbolLayer, &ForeignSymbolLayer::symbolMaster, AsBoxed>("symbolMaster"),

      nested<&L::symbol, &Symbol::symbolID, AsText>("symbolID"),

      {"layers",
       [](Decoder& d, L& l, Tok t) {
         // The decoder may hold a RootLayers for this particular layer; its children then go there
         // and l.layers is not filled here. The check is made per layer, so it has to come before
         // the ordinary path.
         if (RootLayers* root = d.rootLayersOf(l)) return root->decode(d, t);
         // Other layers keep their children in l.layers. The result is returned so that a stop
         // inside a child, such as an exhausted budget, also ends the decoding of its parents.
         return decodeValue(d, l.layers, t);
       }},
      field<&L::groupLayout, AsRaw>("groupLayout"),
  };
  return table;
}

}  // namespace layer
