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

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/bytes.h"
#include "support/error.h"
#include "support/result.h"

// Forced inlining for the decoder's per-token accessors, in optimized builds
// only: without optimization each forced copy keeps stack slots of its own
// in the caller's frame, and the decoder's frames, one per nesting level of
// a deep document, grow past what a default stack holds.
#if defined(__OPTIMIZE__)
#define SKETCH_HOT_INLINE [[gnu::always_inline]]
#else
#define SKETCH_HOT_INLINE
#endif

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

/// What a reader learns of one token (see Tape::operator[]).
struct Token {
  Kind kind = Kind::Null;
  uint32_t next = 0;  // index of the token after this value's subtree
  // Strings only: the text holds an escape or bytes that are not valid
  // UTF-8, so it cannot be used as a plain view of the input.
  bool needsDecoding = false;
};

/// A token as stored: 8 bytes, half of what the readable form takes, since
/// a page's tape runs to more tokens than the page has kilobytes times a
/// hundred. The kind is the value's first byte in the input; containers
/// keep the index past their subtree, scalars their length in bytes
/// (strings with the needs-decoding mark in the top bit).
struct StoredToken {
  uint32_t begin = 0;  // offset of the first byte of the value (a string's quote)
  uint32_t aux = 0;
};

/// Growable token storage, never zero-filled (see support::Bytes).
class TokenBuffer {
 public:
  const StoredToken& operator[](uint32_t i) const { return data()[i]; }
  StoredToken& operator[](uint32_t i) { return data()[i]; }
  std::size_t size() const { return size_; }
  void clear() { size_ = 0; }
  void reserve(std::size_t n);
  void push_back(const StoredToken& t) {
    if (size_ == capacity_) reserve(capacity_ ? capacity_ * 2 : 256);
    data()[size_++] = t;
  }

 private:
  StoredToken* data() { return reinterpret_cast<StoredToken*>(bytes_.data()); }
  const StoredToken* data() const { return reinterpret_cast<const StoredToken*>(bytes_.data()); }
  support::Bytes bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

/// The tokens a tape reserves for input of n bytes before tokenizing it.
/// Documents average about ten bytes per token; reserving for six keeps the
/// tape from being copied while it grows (pages never touched cost
/// nothing), and denser input still grows as usual.
inline std::size_t ExpectedTokens(std::size_t n) { return n / 6 + 16; }

/// The tokens of one input. Reusable: Tokenize(input, tape) keeps the
/// buffers' capacity across inputs.
class Tape {
 public:
  std::string_view input() const { return input_; }
  uint32_t size() const { return static_cast<uint32_t>(tokens_.size()); }
  /// Makes room for n tokens ahead of any input.
  void reserve(std::size_t n) { tokens_.reserve(n); }

  /// Kind, subtree end and decoding mark of token i. Always inlined: the
  /// decoder asks it of every token, and as a call its result makes a
  /// round trip through the stack.
  SKETCH_HOT_INLINE Token operator[](uint32_t i) const {
    const StoredToken& t = tokens_[i];
    Kind k = kindOf(static_cast<unsigned char>(input_[t.begin]));
    if (k == Kind::Array || k == Kind::Object) return Token{k, t.aux, false};
    return Token{k, i + 1, k == Kind::String && (t.aux >> 31) != 0};
  }
  /// Offset of the first byte of token i's value.
  uint32_t begin(uint32_t i) const { return tokens_[i].begin; }

  /// Exact input text of the value at token i. For a container this walks
  /// its text to the closing bracket.
  std::string_view raw(uint32_t i) const;
  /// The bytes between a string token's quotes, escapes untouched.
  std::string_view stringBody(uint32_t i) const {
    const StoredToken& t = tokens_[i];
    return input_.substr(t.begin + 1, (t.aux & kLengthMask) - 2);
  }

  /// A readable location of token i for error messages: the member path from
  /// the root ("layers[2].frame.width") and the byte offset. Worked out by a
  /// walk from the root, so it costs nothing until an error needs it.
  std::string describe(uint32_t i) const;

  static constexpr uint32_t kLengthMask = 0x7FFFFFFFu;
  static constexpr uint32_t kNeedsDecoding = 0x80000000u;

 private:
  friend support::Error Tokenize(std::string_view input, Tape& tape);
  static Kind kindOf(unsigned char first) { return kKindOf[first]; }
  static constexpr std::array<Kind, 256> kKindOf = [] {
    std::array<Kind, 256> k{};
    k.fill(Kind::Number);
    k['{'] = Kind::Object;
    k['['] = Kind::Array;
    k['"'] = Kind::String;
    k['t'] = Kind::True;
    k['f'] = Kind::False;
    k['n'] = Kind::Null;
    return k;
  }();
  std::string_view input_;
  TokenBuffer tokens_;
  std::vector<uint32_t> stack_;  // open containers while tokenizing
};

/// Checks that input is exactly one JSON value (surrounding whitespace
/// allowed) and fills tape with its tokens. Errors: ErrSyntax, ErrTooDeep
/// (both wrapped with the byte offset, line and column); an input of 2 GiB
/// or more is refused with ErrSyntax.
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
