// JSON reader: one validating pass over the whole input into a flat tape.
//
// Written by hand because the decoding rules downstream are exact (which
// texts stay views, how bad UTF-8 is repaired, which numbers fit) and the
// input can be hostile: the pass runs without recursion, keeps its open
// containers on an explicit stack and refuses nesting deeper than MaxDepth.
//
// The tape holds one token per JSON value and per object key, in document
// order. A container's token knows the index just past its subtree, so a
// reader can skip a value in O(1) and walk members without recursion. String
// tokens are spans into the input (quotes included); nothing is copied.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.h"
#include "support/result.h"

namespace json {

/// Malformed JSON; wrapped with the position and the reason.
extern const support::Error ErrSyntax;
/// Nesting deeper than MaxDepth; wrapped with the position.
extern const support::Error ErrTooDeep;
/// ErrTooDeep itself, for files that alias it during their own static
/// initialisation (whose order across files is unspecified).
const support::Error& ErrTooDeepValue();
/// A value of another JSON kind than the reader asked for.
extern const support::Error ErrWrongKind;
/// A number that does not fit the asked type (fraction or exponent for an
/// integer, out of range, negative for an unsigned type).
extern const support::Error ErrNumberRange;

/// Open arrays and objects allowed at once.
inline constexpr std::size_t MaxDepth = 10000;

enum class Kind : uint8_t { Null, False, True, Number, String, Array, Object };

/// Text used in error messages: "null", "bool", "number", "string",
/// "array", "object".
std::string_view KindName(Kind k);

struct Token {
  uint32_t begin = 0;  // offset of the first byte of the value (a string's quote)
  uint32_t end = 0;    // offset just past its last byte
  uint32_t next = 0;   // index of the token after this value's subtree
  Kind kind = Kind::Null;
  // Strings only: the text holds an escape or bytes that are not valid
  // UTF-8, so it cannot be used as a plain view of the input.
  bool needsDecoding = false;
};

/// Growable token storage. Large buffers are mapped so that the system may
/// back them with huge pages: a page's tape runs to tens of megabytes, and
/// first touches of fresh memory otherwise cost more than tokenizing.
class TokenBuffer {
 public:
  TokenBuffer() = default;
  TokenBuffer(const TokenBuffer&) = delete;
  TokenBuffer& operator=(const TokenBuffer&) = delete;
  TokenBuffer(TokenBuffer&& o) noexcept { swap(o); }
  TokenBuffer& operator=(TokenBuffer&& o) noexcept {
    TokenBuffer tmp(std::move(o));
    swap(tmp);
    return *this;
  }
  ~TokenBuffer();

  const Token& operator[](uint32_t i) const { return data_[i]; }
  Token& operator[](uint32_t i) { return data_[i]; }
  std::size_t size() const { return size_; }
  void clear() { size_ = 0; }
  void reserve(std::size_t n);
  void push_back(const Token& t) {
    if (size_ == capacity_) reserve(capacity_ ? capacity_ * 2 : 256);
    data_[size_++] = t;
  }

 private:
  void swap(TokenBuffer& o) noexcept;
  Token* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool mapped_ = false;
};

/// The tokens of one input. Reusable: Tokenize(input, tape) keeps the
/// buffers' capacity across inputs.
class Tape {
 public:
  std::string_view input() const { return input_; }
  const Token& operator[](uint32_t i) const { return tokens_[i]; }
  uint32_t size() const { return static_cast<uint32_t>(tokens_.size()); }

  /// Exact input text of the value at token i.
  std::string_view raw(uint32_t i) const {
    return input_.substr(tokens_[i].begin, tokens_[i].end - tokens_[i].begin);
  }
  /// The bytes between a string token's quotes, escapes untouched.
  std::string_view stringBody(uint32_t i) const {
    return input_.substr(tokens_[i].begin + 1, tokens_[i].end - tokens_[i].begin - 2);
  }

  /// A readable location of token i for error messages: the member path from
  /// the root ("layers[2].frame.width") and the byte offset. Worked out by a
  /// walk from the root, so it costs nothing until an error needs it.
  std::string describe(uint32_t i) const;

 private:
  friend support::Error Tokenize(std::string_view input, Tape& tape);
  std::string_view input_;
  TokenBuffer tokens_;
  std::vector<uint32_t> stack_;  // open containers while tokenizing
};

/// Checks that input is exactly one JSON value (surrounding whitespace
/// allowed) and fills tape with its tokens. Errors: ErrSyntax, ErrTooDeep
/// (both wrapped with the byte offset, line and column).
support::Error Tokenize(std::string_view input, Tape& tape);
support::Result<Tape> Tokenize(std::string_view input);

/// Appends the decoded text of a string body (between the quotes) to out:
/// escapes resolved, invalid UTF-8 bytes and unpaired surrogate escapes
/// replaced by U+FFFD. The body must come from a tokenized input.
void AppendUnescaped(std::string_view body, std::string& out);

/// Parses a number token's text as a 64-bit float. False when it overflows
/// the float range (underflow gives zero or a subnormal, as Go does).
bool ParseDouble(std::string_view text, double& out);
/// Parses a number token's text as an integer in [min, max]. False for a
/// fraction or an exponent, or a value outside the range.
bool ParseInt(std::string_view text, int64_t min, int64_t max, int64_t& out);
/// The same for unsigned integers; a minus sign fails (also "-0").
bool ParseUint(std::string_view text, uint64_t max, uint64_t& out);

}  // namespace json
