// Streaming JSON writer with the output files' exact rules.
//
// Written by hand because no JSON library reproduces these rules together:
// HTML-safe escapes ("<", ">", "&" as \u003c, \u003e, \u0026), U+2028/U+2029
// escaped, invalid UTF-8 written as \ufffd, shortest round-trip floats in
// plain notation between 1e-6 and 1e21 and exponent notation outside
// (1e-7, 1e+21), and raw JSON texts copied compacted with their own escapes
// and number forms kept.
//
// The writer appends to a caller-owned Buffer. Commas and colons are
// placed from a small state stack. Encoding is all or nothing: a NaN or
// infinite number, or a raw text that is not valid JSON, records an error;
// the caller checks error() once at the end and writes nothing on failure.
// A caller that streams a large text (spillTo) gets it in parts instead, and
// undoes what it was given when the encoding fails.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "support/error.h"
#include "support/json_buffer.h"
#include "support/memory.h"

namespace json {

/// Returned (wrapped with detail) when a number cannot be written.
extern const support::Error ErrUnsupportedValue;
/// Returned (wrapped with detail) when a raw text is not valid JSON.
extern const support::Error ErrInvalidRawJSON;

namespace internal {

// Byte classes of a string's content: the writer's escaping rule, shared
// with Key so that the two cannot disagree.
enum : unsigned char {
  kSafe = 0,     // copied as it is
  kEscape = 1,   // ASCII that needs an escape
  kNonASCII = 2  // starts (or breaks) a multi-byte sequence
};

inline constexpr std::array<unsigned char, 256> kStringClass = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = kEscape;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = kEscape;
  for (int c = 0x80; c < 0x100; ++c) t[c] = kNonASCII;
  return t;
}();

}  // namespace internal

/// An object key written as a literal in the program. It is looked at when
/// the program is compiled, so a key that needs no escaping (nearly all of
/// them) is written with one copy of known length.
class Key {
 public:
  template <std::size_t N>
  consteval Key(const char (&k)[N])  // NOLINT: converts from a literal
      : data_(k),
        size_(static_cast<std::uint32_t>(N - 1)),
        plain_(N - 1 <= kMaxPlain && isPlain(std::string_view(k, N - 1))) {}

  std::string_view text() const { return std::string_view(data_, size_); }
  /// True when the key is written as it is, and short enough for the
  /// writer's one-copy path.
  bool plain() const { return plain_; }

  static constexpr std::size_t kMaxPlain = 60;

 private:
  // ASCII that the writer copies as it is.
  static constexpr bool isPlain(std::string_view k) {
    for (char c : k) {
      if (internal::kStringClass[static_cast<unsigned char>(c)] != internal::kSafe) return false;
    }
    return true;
  }

  // Sixteen bytes, so that a key is passed in registers, not through the
  // stack: the writer takes one for every member it writes.
  const char* data_;
  std::uint32_t size_;
  bool plain_;
};


class Writer {
 public:
  explicit Writer(Buffer& out);

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();

  /// Writes an object key; the next call writes its value.
  Writer& key(Key k) {
    if (!k.plain()) return textKey(k.text());
    assert(!stack_.empty() && stack_.back() && !afterKey_ && "a key outside an object");
    char buf[Key::kMaxPlain + 4];
    std::size_t n = 0;
    if (!first_) buf[n++] = ',';
    buf[n++] = '"';
    std::memcpy(buf + n, k.text().data(), k.text().size());
    n += k.text().size();
    buf[n++] = '"';
    buf[n++] = ':';
    out_.append(buf, n);
    first_ = false;
    afterKey_ = true;
    return *this;
  }
  /// The same for a key known only at run time (a text, not an array).
  template <class S>
    requires(!std::is_array_v<S> && std::is_convertible_v<const S&, std::string_view>)
  Writer& key(const S& k) {
    return textKey(std::string_view(k));
  }

  void string(std::string_view s);
  /// A 64-bit float in the shortest round-trip form; NaN/Inf fail the
  /// encoding.
  void number(double d);
  void integer(int64_t v);
  void unsignedInteger(uint64_t v);
  void boolean(bool b);
  void null();
  /// Copies a raw JSON text compacted (whitespace between tokens dropped,
  /// "<", ">", "&", U+2028, U+2029 escaped inside strings, everything else
  /// kept). An invalid text fails the encoding. The caller decides what an
  /// empty (absent) raw text means; passing an empty text fails.
  void raw(std::string_view json);
  /// Copies a value that this writer's rules already produced (for example
  /// a list encoded once and repeated in many files) without looking at it.
  /// A streamed text (see spillTo) hands a large one over as it stands,
  /// without copying it: json must then stay alive until the text is
  /// handed over.
  void encoded(std::string_view json);

  template <class F>
  void object(F&& body) {
    beginObject();
    body();
    endObject();
  }
  template <class F>
  void array(F&& body) {
    beginArray();
    body();
    endArray();
  }

  /// key + value, dispatched on the value's type: texts as strings, bool as
  /// true/false, floating point as numbers, signed and unsigned integers in
  /// decimal.
  template <class T>
  void field(Key k, const T& v) {
    key(k);
    value(v);
  }
  template <class T>
  void value(const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
      boolean(v);
    } else if constexpr (std::is_floating_point_v<T>) {
      number(static_cast<double>(v));
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      integer(static_cast<int64_t>(v));
    } else if constexpr (std::is_integral_v<T>) {
      unsignedInteger(static_cast<uint64_t>(v));
    } else {
      string(std::string_view(v));
    }
  }

  /// Where a streamed text goes: each call gets the next piece of it, in
  /// parts to be joined in order (the buffer's content, or the buffer's
  /// content around a large encoded value).
  using Sink = std::function<support::Error(std::span<const std::string_view>)>;
  /// Streams the text: at each checkpoint where the buffer holds at least
  /// atLeast bytes, its content goes to sink and the buffer is emptied.
  /// flush() hands over what is left at the end. A sink's error is the
  /// writer's error; after any error, parts are dropped, not handed over.
  void spillTo(const Sink* sink, std::size_t atLeast) {
    sink_ = sink;
    spillAt_ = atLeast;
  }
  /// A point where the text may be handed over (see spillTo).
  void checkpoint() {
    if (sink_ && out_.size() + external_.size() >= spillAt_) spill();
  }
  /// Hands over the rest of a streamed text.
  void flush() {
    if (sink_ && (!out_.empty() || !external_.empty())) spill();
  }

  /// The first error met while writing, or none.
  const support::Error& error() const { return error_; }

  /// Records an error from the caller (for example a value that cannot be
  /// written); the first one wins.
  void fail(support::Error err);

 private:
  Writer& textKey(std::string_view k);
  void prefix();
  void spill();
  Buffer& out_;
  const Sink* sink_ = nullptr;
  std::size_t spillAt_ = 0;
  // A large encoded value not copied into the buffer (see encoded): it
  // goes between the buffer's first externalAt_ bytes and the rest.
  std::string_view external_;
  std::size_t externalAt_ = 0;
  // One entry per open container: true for objects. `first_` tells whether
  // the next element needs a comma; `afterKey_` that a value follows a key.
  std::vector<bool> stack_;
  bool first_ = true;
  bool afterKey_ = false;
  support::Error error_;
};

/// Appends s as a JSON string (quotes included) with the writer's escapes.
void AppendQuoted(Buffer& out, std::string_view s);

/// Appends d in the writer's number form. Returns false (appending nothing)
/// for NaN and the infinities.
bool AppendNumber(Buffer& out, double d);

}  // namespace json
