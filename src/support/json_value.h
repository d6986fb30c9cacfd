// A generic decoded JSON value: null, boolean, 64-bit float, text, list or
// object. Used where the input holds free-form JSON (legacy overrides).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json_writer.h"
#include "support/result.h"

namespace json {

struct Value {
  // User-provided so that clang with libstdc++ does not ask whether Value is
  // implicitly default-constructible while `object` (pairs of Value) is still
  // incomplete, which it rejects.
  Value() noexcept {}
  enum class Kind : unsigned char { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<Value> array;
  // Members in input order; a repeated key keeps only its last value.
  std::vector<std::pair<std::string, Value>> object;

  /// The member named key, or nullptr.
  const Value* find(std::string_view key) const;
};

/// Parses text as one JSON value. Strings are unescaped with invalid UTF-8
/// and lone surrogates replaced by U+FFFD; numbers are 64-bit floats (a
/// number out of the float range fails). Malformed JSON or nesting deeper
/// than the reader's limit fails.
support::Result<Value> ParseValue(std::string_view text);

/// Writes v with the writer's rules, object keys sorted by bytes.
void WriteValue(Writer& w, const Value& v);

}  // namespace json
