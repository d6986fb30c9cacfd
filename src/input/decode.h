// Decoding of tokenized document JSON into the input records.
//
// The rules are those of Go's encoding/json, which every reader of these
// documents follows: unknown keys are skipped; a key selects the field of
// the same name, else the first field whose name matches it without regard
// to case; null leaves a field as it is (an optional field or a list
// becomes absent); a value of the wrong kind or a number that does not fit
// is remembered and decoding goes on, so the first such error is returned
// at the end; an unknown class name stops the decode at once.
//
// Each record has one field table (key -> member decoder), found by
// argument-dependent lookup as `fieldsOf(R*)` next to the record's other
// tables. Strings stay views into the input unless they hold escapes or
// invalid UTF-8; those are decoded into the arena.
//
// Internal to the input folder.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "input/arena.h"
#include "input/errors.h"
#include "input/layer.h"
#include "support/error.h"
#include "support/json_reader.h"

namespace layer {

using Tok = uint32_t;

class Decoder;

/// Takes over the decode of a root layer's "layers" value (see
/// Decoder::setRootLayers): a page decoded one top-level tree at a time.
class RootLayers {
 public:
  virtual ~RootLayers() = default;
  /// Decodes the value at t in place of the list; false aborts the decode.
  virtual bool decode(Decoder& d, Tok t) = 0;
};

class Decoder {
 public:
  Decoder(const json::Tape& tape, Arena& arena) : tape_(tape), arena_(&arena), charged_(arena) {}

  // Inlined for the reason Tape's accessor is.
  SKETCH_HOT_INLINE json::Token token(Tok t) const { return tape_[t]; }
  SKETCH_HOT_INLINE json::Kind kind(Tok t) const { return tape_[t].kind; }
  const json::Tape& tape() const { return tape_; }
  /// Where the tree's lists go (the arena).
  std::pmr::memory_resource* resource() { return arena_->resource(); }
  /// Counts a list of n bytes against the budget of the arena the decode
  /// began with; false (the decode is aborted with ErrMemoryBudget) when it
  /// does not fit. Lists are counted before they are reserved, so a tree
  /// never takes more.
  bool charge(std::size_t n) { return charged_.charge(n) || overBudget(); }
  /// Where lists and texts go from now on (charges stay with the first
  /// arena); returns the arena used until now.
  Arena& useArena(Arena& arena) { return *std::exchange(arena_, &arena); }

  /// Hands the value of the "layers" member of root, the record at the
  /// top of the decode, to layers instead of decoding it into root.
  void setRootLayers(const Layer* root, RootLayers* layers) {
    root_ = root;
    rootLayers_ = layers;
  }
  /// The handler for l's "layers" value, when l is that root; else null.
  RootLayers* rootLayersOf(const Layer& l) const { return &l == root_ ? rootLayers_ : nullptr; }

  /// The text of a string token: a view of the input, or a decoded copy in
  /// the arena.
  Text text(Tok t);
  /// The same, for a key that is only looked at (the copy is scratch space,
  /// valid until the next call).
  std::string_view keyText(Tok t);

  /// Remembers a wrong kind or a number that does not fit (the first one
  /// wins); decoding goes on.
  void wrongKind(Tok t, std::string_view want);
  void outOfRange(Tok t, std::string_view want);
  /// Ends the decode with err at once; the caller returns false.
  bool abort(support::Error err) {
    abort_ = std::move(err);
    return false;
  }
  /// The decode's outcome: the aborting error, else the first remembered one.
  support::Error finish() const { return abort_ ? abort_ : saved_; }
  /// True once the decode has an error, remembered or aborting.
  bool failed() const { return abort_ || saved_; }

  /// Decodes a class name (see classes.h). An unknown one writes
  /// "unknown class: <raw text>" on standard output and aborts with
  /// ErrUnknownObjectClass.
  bool decodeClass(ObjectClass& out, Tok t);

 private:
  // Out of line, so that the records decoded recursively keep small frames
  // (nesting goes as deep as the reader allows).
  bool overBudget();

  const json::Tape& tape_;
  Arena* arena_;
  Arena& charged_;
  const Layer* root_ = nullptr;
  RootLayers* rootLayers_ = nullptr;
  std::string scratch_;
  support::Error saved_;
  support::Error abort_;
};

// ---- field tables ----

/// Field names of one record and their lookup tables. Key matching is one
/// function for every record: find().
class KeyIndex {
 public:
  explicit KeyIndex(const std::vector<std::string_view>& names);
  /// The field that key selects: the one named exactly key, else the first
  /// in declaration order equal to key under case folding (ASCII letters,
  /// and U+212A KELVIN SIGN and U+017F LONG S as k and s); -1 for none.
  int find(std::string_view key) const;
  /// The same, trying first the field after the one that matched last
  /// (next, which it keeps): documents write a record's keys in the order
  /// of its fields, so that guess mostly saves the hash. An exact match
  /// wins over any other, so a guess that is equal to key is the answer.
  int find(std::string_view key, std::size_t& next) const {
    if (next < names_.size() && names_[next] == key) return static_cast<int>(next++);
    int i = find(key);
    if (i >= 0) next = static_cast<std::size_t>(i) + 1;
    return i;
  }

 private:
  int findFolded(std::string_view key) const;
  // One hash table for both matches: the hash ignores ASCII case, so the
  // probe that looks for the exact name meets the case-insensitive
  // candidates on the way.
  struct Slot {
    uint64_t prefix;  // first eight bytes of the name, zero padded
    uint64_t suffix;  // last eight bytes, for names longer than eight
    uint32_t size;
    int32_t field;  // -1: empty slot
  };
  std::vector<std::string_view> names_;
  std::vector<Slot> slots_;
  uint32_t mask_ = 0;
};

/// A member decoder: false aborts the whole decode.
template <class R>
using MemberDecoder = bool (*)(Decoder&, R&, Tok);

template <class R>
struct Field {
  std::string_view key;
  MemberDecoder<R> decode;
};

template <class R>
class FieldTable {
 public:
  FieldTable(std::initializer_list<Field<R>> fields) : index_(names(fields)) {
    decoders_.reserve(fields.size());
    for (const Field<R>& f : fields) decoders_.push_back(f.decode);
  }
  MemberDecoder<R> find(std::string_view key, std::size_t& next) const {
    int i = index_.find(key, next);
    return i < 0 ? nullptr : decoders_[static_cast<std::size_t>(i)];
  }

 private:
  static KeyIndex names(std::initializer_list<Field<R>> fields) {
    std::vector<std::string_view> v;
    for (const Field<R>& f : fields) v.push_back(f.key);
    return KeyIndex(v);
  }
  KeyIndex index_;
  std::vector<MemberDecoder<R>> decoders_;
};

// ---- value decoders ----

// Scalars: null leaves the value; another kind or a number that does not fit
// is remembered as an error.
bool decodeValue(Decoder& d, bool& v, Tok t);
bool decodeValue(Decoder& d, double& v, Tok t);
bool decodeValue(Decoder& d, int64_t& v, Tok t);
bool decodeValue(Decoder& d, int8_t& v, Tok t);
bool decodeValue(Decoder& d, uint8_t& v, Tok t);
bool decodeValue(Decoder& d, uint64_t& v, Tok t);
/// Any value: its kind, and the text of a string.
bool decodeValue(Decoder& d, JSONValue& v, Tok t);

template <class T>
bool decodeValue(Decoder& d, std::optional<T>& v, Tok t);
template <class T>
bool decodeValue(Decoder& d, Part<T>& v, Tok t);
template <class T, class A>
bool decodeValue(Decoder& d, std::vector<T, A>& v, Tok t);
template <class K, class T, class C, class A>
bool decodeValue(Decoder& d, std::map<K, T, C, A>& v, Tok t);
template <class R>
bool decodeValue(Decoder& d, R& r, Tok t);

/// Number of direct children of a container token.
inline std::size_t childCount(const Decoder& d, Tok t) {
  std::size_t n = 0;
  const json::Token& c = d.token(t);
  for (Tok i = t + 1; i < c.next; i = d.token(i).next) ++n;
  return c.kind == json::Kind::Object ? n / 2 : n;
}

/// A record: its members by the record's field table.
template <class R>
bool decodeRecord(Decoder& d, R& r, Tok t, const FieldTable<R>& table) {
  const json::Token& obj = d.token(t);
  if (obj.kind != json::Kind::Object) {
    if (obj.kind != json::Kind::Null) d.wrongKind(t, "object");
    return true;
  }
  std::size_t next = 0;  // the field expected next (see KeyIndex::find)
  for (Tok k = t + 1; k < obj.next;) {
    Tok v = k + 1;
    if (MemberDecoder<R> decode = table.find(d.keyText(k), next)) {
      if (!decode(d, r, v)) return false;
    }
    k = d.token(v).next;
  }
  return true;
}

template <class R>
bool decodeValue(Decoder& d, R& r, Tok t) {
  return decodeRecord(d, r, t, fieldsOf(static_cast<R*>(nullptr)));
}

// An optional value: null makes it absent; anything else decodes into it,
// creating it first (a present record takes further keys, as Go's pointers
// do).
template <class T>
bool decodeValue(Decoder& d, std::optional<T>& v, Tok t) {
  if (d.kind(t) == json::Kind::Null) {
    v.reset();
    return true;
  }
  if (!v) v.emplace();
  return decodeValue(d, *v, t);
}

// A part held out of line: as an optional value, made in the decode's arena
// and counted against its budget.
template <class T>
[[gnu::noinline]] bool makePart(Decoder& d, Part<T>& v) {
  if (!d.charge(sizeof(T))) return false;
  v.emplaceWith(std::pmr::polymorphic_allocator<T>(d.resource()));
  return true;
}

template <class T>
bool decodeValue(Decoder& d, Part<T>& v, Tok t) {
  if (d.kind(t) == json::Kind::Null) {
    v.reset();
    return true;
  }
  if (!v && !makePart(d, v)) return false;
  return decodeValue(d, *v, t);
}

/// Empties v, and places a tree list in the decode's arena (a list made
/// elsewhere, by an optional or a record's constructor, starts on the
/// default resource).
template <class T, class A>
void resetList(Decoder& d, std::vector<T, A>& v) {
  if constexpr (std::is_same_v<A, std::pmr::polymorphic_allocator<T>>) {
    if (v.get_allocator().resource() != d.resource()) {
      std::destroy_at(&v);
      std::construct_at(&v, d.resource());
      return;
    }
  }
  v.clear();
}

// A list: a JSON array replaces the whole list.
template <class T, class A>
bool decodeValue(Decoder& d, std::vector<T, A>& v, Tok t) {
  const json::Token& arr = d.token(t);
  if (arr.kind != json::Kind::Array) {
    if (arr.kind != json::Kind::Null) d.wrongKind(t, "array");
    return true;
  }
  resetList(d, v);
  std::size_t n = childCount(d, t);
  if (!d.charge(n * sizeof(T))) return false;
  v.reserve(n);
  for (Tok e = t + 1; e < arr.next; e = d.token(e).next) {
    if (!decodeValue(d, v.emplace_back(), e)) return false;
  }
  return true;
}

// A map keyed by text: each member decodes into a fresh value that replaces
// any earlier one under the same key.
template <class K, class T, class C, class A>
bool decodeValue(Decoder& d, std::map<K, T, C, A>& m, Tok t) {
  const json::Token& obj = d.token(t);
  if (obj.kind != json::Kind::Object) {
    if (obj.kind != json::Kind::Null) d.wrongKind(t, "object");
    return true;
  }
  // A tree map made elsewhere (by an optional) starts on the default
  // resource; its nodes go to the decode's arena with the rest of the tree.
  if constexpr (std::is_same_v<A, std::pmr::polymorphic_allocator<typename A::value_type>>) {
    if (m.empty() && m.get_allocator().resource() != d.resource()) {
      std::destroy_at(&m);
      std::construct_at(&m, d.resource());
    }
  }
  for (Tok k = t + 1; k < obj.next;) {
    Tok v = k + 1;
    T value{};
    if (!decodeValue(d, value, v)) return false;
    m.insert_or_assign(K(d.text(k)), std::move(value));
    k = d.token(v).next;
  }
  return true;
}

// ---- field kinds that share a C++ type (all texts are string_views) ----

struct AsAuto {};
/// A JSON string (or a list of them).
struct AsText {
  static bool decode(Decoder& d, Text& v, Tok t);
  static bool decode(Decoder& d, List<Text>& v, Tok t);
};
/// The exact input text of any value (or a list of such texts).
struct AsRaw {
  static bool decode(Decoder& d, Raw& v, Tok t) {
    v = d.tape().raw(t);
    return true;
  }
  static bool decode(Decoder& d, List<Raw>& v, Tok t);
};
/// A class name, tested against the accepted table. Optional: null leaves it
/// absent without a test.
struct AsClass {
  static bool decode(Decoder& d, ObjectClass& v, Tok t) { return d.decodeClass(v, t); }
  static bool decode(Decoder& d, std::optional<ObjectClass>& v, Tok t) {
    if (d.kind(t) == json::Kind::Null) {
      v.reset();
      return true;
    }
    ObjectClass c;
    if (!d.decodeClass(c, t)) return false;
    v = c;
    return true;
  }
};
/// An optional record boxed in a vector of at most one element.
struct AsBoxed {
  template <class T>
  static bool decode(Decoder& d, List<T>& v, Tok t) {
    json::Kind k = d.kind(t);
    if (k == json::Kind::Null) {
      v.reset();
      return true;
    }
    if ((!v || v->empty()) && !box(d, v)) return false;
    return decodeValue(d, v->front(), t);
  }

 private:
  // Makes the one element, counted against the budget. Out of line: boxed
  // records nest (symbol masters in symbol masters), and this keeps the
  // frame of each level small.
  template <class T>
  [[gnu::noinline]] static bool box(Decoder& d, List<T>& v) {
    if (!d.charge(sizeof(T))) return false;
    v.emplace(d.resource());
    v->emplace_back();
    return true;
  }
};

template <class As, class T>
bool decodeAs(Decoder& d, T& v, Tok t) {
  if constexpr (std::is_same_v<As, AsAuto>) {
    return decodeValue(d, v, t);
  } else {
    return As::decode(d, v, t);
  }
}

template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using Record = R;
};

template <class T>
T* ensure(Decoder&, T& v) {
  return &v;
}
// A per-kind part exists as soon as one of its keys occurs, whatever the
// value, so it is created before the value is decoded. Null when the
// budget does not allow it.
template <class T>
T* ensure(Decoder&, std::optional<T>& v) {
  if (!v) v.emplace();
  return &*v;
}
template <class T>
T* ensure(Decoder& d, Part<T>& v) {
  if (!v && !makePart(d, v)) return nullptr;
  return &*v;
}

/// The table entry for member M of a record.
template <auto M, class As = AsAuto>
Field<typename MemberOf<decltype(M)>::Record> field(std::string_view key) {
  using R = typename MemberOf<decltype(M)>::Record;
  return {key, [](Decoder& d, R& r, Tok t) { return decodeAs<As>(d, r.*M, t); }};
}

/// The table entry for member M of the record's member Outer, whose keys sit
/// directly in the record's object (a layer's base fields and per-kind
/// parts, the metadata's info). An optional Outer is created first.
template <auto Outer, auto M, class As = AsAuto>
Field<typename MemberOf<decltype(Outer)>::Record> nested(std::string_view key) {
  using R = typename MemberOf<decltype(Outer)>::Record;
  return {key, [](Decoder& d, R& r, Tok t) {
            auto* outer = ensure(d, r.*Outer);
            return outer && decodeAs<As>(d, outer->*M, t);
          }};
}

// Tables of the input records that other files decode as members.
const FieldTable<Layer>& fieldsOf(Layer*);
const FieldTable<Style>& fieldsOf(Style*);
const FieldTable<Color>& fieldsOf(Color*);

/// Tokenizes json into tape and decodes its root value into out. Errors:
/// json::ErrSyntax, json::ErrTooDeep (from the reader), json::ErrWrongKind
/// and json::ErrNumberRange (wrapped with the member path and offset), and
/// ErrUnknownObjectClass itself.
template <class T>
support::Error Decode(std::string_view json, json::Tape& tape, Arena& arena, T& out) {
  if (support::Error err = json::Tokenize(json, tape)) return err;
  Decoder d(tape, arena);
  decodeValue(d, out, 0);
  return d.finish();
}

/// Decodes the value at token t of an already tokenized tape into out.
template <class T>
support::Error DecodeAt(const json::Tape& tape, Tok t, Arena& arena, T& out) {
  Decoder d(tape, arena);
  decodeValue(d, out, t);
  return d.finish();
}

template <class T>
support::Error Decode(std::string_view json, Arena& arena, T& out) {
  json::Tape tape;
  return Decode(json, tape, arena, out);
}

}  // namespace layer
