// Geometry texts in the Cocoa notation ("{0.5, 0.5}", "{{0, 0}, {100, 40}}")
// read with scanf-like rules.
//
// The reader follows the formatted-scan rules the documents were always read
// with, errors included, because those texts end up in the log: a brace or
// comma must be the next character, the blank after a comma needs at least
// one space (any Unicode space, not a newline), blanks before a number are
// skipped, and whatever follows the pattern is ignored. A newline is never a
// blank, and the failures name only the pattern or the number: a newline
// right after a comma is a missing space, and one where a number should start
// is a malformed (empty) number.
//
// Numbers: only the decimal form is accepted (sign, digits, fraction,
// exponent). Words such as "NaN" and "Inf", hexadecimal floats, binary "p"
// exponents and digit-separating underscores are refused with the number
// reader's "invalid syntax" error: no document writes them, and a NaN or an
// infinity would make the whole output file unwritable later on.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "convert/internal.h"
#include "support/numbers.h"
#include "support/quote.h"

namespace convert {
namespace {

const support::Error ErrUnexpectedEOF = support::Sentinel("unexpected EOF");
const support::Error ErrInputDoesNotMatchFormat = support::Sentinel("input does not match format");
const support::Error ErrExpectedSpace =
    support::Sentinel("expected space in input to match format");

constexpr char32_t kEOF = 0xFFFFFFFF;
constexpr char32_t kRuneError = 0xFFFD;

bool isSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// A set of ASCII characters, made at compile time from the text of its
// members, so that testing a character is one bit test.
class CharSet {
 public:
  consteval CharSet(const char* chars) {  // NOLINT: built from a literal
    for (; *chars; ++chars) {
      auto c = static_cast<unsigned char>(*chars);
      bits_[c >> 6] |= uint64_t{1} << (c & 63);
    }
  }
  bool has(char32_t r) const { return r < 0x80 && ((bits_[r >> 6] >> (r & 63)) & 1) != 0; }

 private:
  uint64_t bits_[2] = {0, 0};
};

// A cursor over the text that reads one code point at a time. A byte that
// does not start a valid UTF-8 sequence reads as U+FFFD and is one byte
// long, so every input makes progress.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}

  size_t pos() const { return pos_; }
  std::string_view since(size_t start) const { return s_.substr(start, pos_ - start); }

  char32_t get() {
    last_ = pos_;
    if (pos_ >= s_.size()) return kEOF;
    auto b = [&](size_t i) { return static_cast<unsigned char>(s_[pos_ + i]); };
    unsigned char c = b(0);
    if (c < 0x80) {
      ++pos_;
      return c;
    }
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || c > 0xF4 || pos_ + n > s_.size()) return invalid();
    char32_t r = c & (0x7F >> n);
    for (size_t i = 1; i < n; ++i) {
      if ((b(i) & 0xC0) != 0x80) return invalid();
      r = (r << 6) | (b(i) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((n == 3 && r < 0x800) || (n == 4 && (r < 0x10000 || r > 0x10FFFF)) ||
        (r >= 0xD800 && r <= 0xDFFF)) {
      return invalid();
    }
    pos_ += n;
    return r;
  }

  // Steps back over the code point just read (nothing after end of text).
  void unget() { pos_ = last_; }

  // Takes the next code point when it is one of the ASCII characters in set.
  bool accept(const CharSet& set) {
    char32_t r = get();
    if (set.has(r)) return true;
    unget();
    return false;
  }

 private:
  char32_t invalid() {
    ++pos_;
    return kRuneError;
  }

  std::string_view s_;
  size_t pos_ = 0;
  size_t last_ = 0;
};

support::Error syntaxError(std::string_view token) {
  return support::New("strconv.ParseFloat: parsing " + support::Quote(token) + ": invalid syntax");
}

// True for [+-]digits[.digits][(e|E)[+-]digits] with at least one mantissa
// digit.
bool isDecimal(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t mantissa = digits();
  if (i < s.size() && s[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

// Reads one number. The token is taken with the same greed as the scanner
// it replaces (words, hexadecimal digits and binary exponents included), so
// a malformed number fails naming the same text, and only then checked.
support::Result<double> readNumber(Cursor& c) {
  size_t start = c.pos();
  if (c.accept("nN") && c.accept("aA") && c.accept("nN")) return syntaxError(c.since(start));
  c.accept("+-");
  if (c.accept("iI") && c.accept("nN") && c.accept("fF")) return syntaxError(c.since(start));
  constexpr CharSet kDecimal = "0123456789_";
  constexpr CharSet kHex = "0123456789aAbBcCdDeEfF_";
  constexpr CharSet kDecimalExponent = "eEpP";
  constexpr CharSet kHexExponent = "pP";
  bool hex = c.accept("0") && c.accept("xX");
  const CharSet& digits = hex ? kHex : kDecimal;
  const CharSet& exponent = hex ? kHexExponent : kDecimalExponent;
  while (c.accept(digits)) {
  }
  if (c.accept(".")) {
    while (c.accept(digits)) {
    }
  }
  if (c.accept(exponent)) {
    c.accept("+-");
    while (c.accept("0123456789_")) {
    }
  }
  std::string_view token = c.since(start);
  if (!isDecimal(token)) return syntaxError(token);
  return support::ParseFloat(token);
}

// Skips blanks before a number, stopping at a newline, which the number
// reader then refuses.
void skipSpace(Cursor& c) {
  for (;;) {
    char32_t r = c.get();
    if (r == kEOF) return;
    if (r == '\n' || !isSpace(r)) {
      c.unget();
      return;
    }
  }
}

// Matches text against format, whose only elements are literal ASCII
// characters, single blanks and "%f"; stores the numbers in order.
support::Error scan(std::string_view text, std::string_view format, double* out) {
  Cursor c(text);
  size_t i = 0;
  while (i < format.size()) {
    char f = format[i];
    if (f == ' ') {
      while (i < format.size() && format[i] == ' ') ++i;
      char32_t r = c.get();
      if (r != kEOF && (r == '\n' || !isSpace(r))) return ErrExpectedSpace;
      while (isSpace(r) && r != '\n') r = c.get();
      if (r != kEOF) c.unget();
      continue;
    }
    if (f == '%') {
      i += 2;  // "%f"
      skipSpace(c);
      if (c.get() == kEOF) return ErrUnexpectedEOF;
      c.unget();
      support::Result<double> v = readNumber(c);
      if (!v.ok()) return v.error();
      *out++ = *v;
      continue;
    }
    char32_t r = c.get();
    if (r == kEOF) return ErrUnexpectedEOF;
    if (r != static_cast<unsigned char>(f)) return ErrInputDoesNotMatchFormat;
    ++i;
  }
  return {};
}

// The common point, "{x, y}" with plain decimal numbers, read without the
// general matcher. Only a text that the matcher reads to the same numbers
// is taken: a number the matcher would read greedily to the same token,
// then exactly ", " or "}". Anything else, errors included, goes the
// general way.
bool scanPlainPoint(std::string_view text, double* out) {
  constexpr CharSet kNumberChar = "0123456789.eE+-";
  if (text.empty() || text[0] != '{') return false;
  size_t i = 1;
  for (int k = 0; k < 2; ++k) {
    size_t start = i;
    while (i < text.size() && kNumberChar.has(static_cast<unsigned char>(text[i]))) ++i;
    std::string_view token = text.substr(start, i - start);
    if (!isDecimal(token)) return false;
    std::string_view after = k == 0 ? ", " : "}";
    if (text.substr(i, after.size()) != after) return false;
    i += after.size();
    // A plain decimal reads as ParseFloat reads it; a leading plus, a value
    // out of range and anything else unusual take the general path.
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), out[k]);
    if (ec != std::errc() || end != token.data() + token.size()) return false;
  }
  return true;
}

constexpr std::string_view kPointFormat = "{%f, %f}";
constexpr std::string_view kRectFormat = "{{%f, %f}, {%f, %f}}";

support::Result<sketch::Rect> scanRect(std::string_view text) {
  double v[4] = {};
  if (support::Error err = scan(text, kRectFormat, v)) return err;
  return sketch::Rect{v[0], v[1], v[2], v[3]};
}

}  // namespace

support::Result<sketch::XYPoints> NewXYPoint(std::string_view text) {
  double v[2] = {};
  if (scanPlainPoint(text, v)) return sketch::XYPoints{v[0], v[1]};
  if (support::Error err = scan(text, kPointFormat, v)) return err;
  return sketch::XYPoints{v[0], v[1]};
}

support::Result<sketch::NineSliceScale> NewNineSliceScale(std::string_view text) {
  double v[2] = {};
  if (support::Error err = scan(text, kPointFormat, v)) return err;
  return sketch::NineSliceScale{v[0], v[1]};
}

support::Result<sketch::Rect> NewClippingMask(std::string_view text) { return scanRect(text); }

support::Result<sketch::Rect> NewNineSliceCenterRect(std::string_view text) {
  return scanRect(text);
}

support::Result<sketch::Rect> NewGlyphBounds(std::string_view text) { return scanRect(text); }

}  // namespace convert
