// JSON reader, written by hand (see json_reader.h): the checks, the repair
// of bad UTF-8 and the number rules are those of Go's encoding/json, which
// every reader of these documents follows byte for byte, and hostile input must not cost recursion
// or copies.
#include "support/json_reader.h"

#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace json {

const support::Error ErrSyntax = support::Sentinel("invalid JSON");
const support::Error& ErrTooDeepValue() {
  static const support::Error err = support::Sentinel("exceeded max depth");
  return err;
}
const support::Error ErrTooDeep = ErrTooDeepValue();
const support::Error ErrWrongKind = support::Sentinel("wrong JSON kind");
const support::Error ErrNumberRange = support::Sentinel("number out of range");

std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::Null:
      return "null";
    case Kind::False:
    case Kind::True:
      return "bool";
    case Kind::Number:
      return "number";
    case Kind::String:
      return "string";
    case Kind::Array:
      return "array";
    case Kind::Object:
      return "object";
  }
  return "value";
}

// ---- token storage ----

void TokenBuffer::reserve(std::size_t n) {
  if (n <= capacity_) return;
  support::Bytes bigger = support::Bytes::Allocate(n * sizeof(StoredToken));
  if (!bigger.ok()) {
    // The program's handler ends the run with its own record.
    if (std::new_handler h = std::get_new_handler()) h();
    throw std::bad_alloc();
  }
  if (size_) std::memcpy(bigger.data(), bytes_.data(), size_ * sizeof(StoredToken));
  bytes_ = std::move(bigger);
  capacity_ = n;
}

std::string_view Tape::raw(uint32_t i) const {
  const StoredToken& t = tokens_[i];
  const unsigned char first = static_cast<unsigned char>(input_[t.begin]);
  if (first != '{' && first != '[') return input_.substr(t.begin, t.aux & kLengthMask);
  // The input is valid JSON: count brackets outside strings until the
  // container closes.
  const char* p = input_.data() + t.begin;
  std::size_t depth = 0;
  for (;; ++p) {
    char c = *p;
    if (c == '"') {
      for (++p; *p != '"'; ++p) {
        if (*p == '\\') ++p;
      }
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      break;
    }
  }
  return input_.substr(t.begin, static_cast<std::size_t>(p + 1 - (input_.data() + t.begin)));
}

namespace {

using uchar = unsigned char;

// Length of the valid UTF-8 sequence at p (1 to 4), or 0 when the bytes at p
// do not start one. Surrogate code points, overlong forms and values above
// U+10FFFF are invalid, as in Go's utf8.DecodeRune.
inline int utf8Length(const uchar* p, const uchar* end) {
  uchar c = *p;
  if (c < 0x80) return 1;
  auto cont = [](uchar b) { return (b & 0xC0) == 0x80; };
  std::ptrdiff_t left = end - p;
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(p[1]) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3) return 0;
    uchar lo = c == 0xE0 ? 0xA0 : 0x80;
    uchar hi = c == 0xED ? 0x9F : 0xBF;
    return p[1] >= lo && p[1] <= hi && cont(p[2]) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4) return 0;
    uchar lo = c == 0xF0 ? 0x90 : 0x80;
    uchar hi = c == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= lo && p[1] <= hi && cont(p[2]) && cont(p[3]) ? 4 : 0;
  }
  return 0;
}

inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes that end a run of plain string content: the quote, the backslash,
// control characters and every non-ASCII byte (checked as UTF-8).
struct StringStops {
  bool stop[256] = {};
  constexpr StringStops() {
    for (int c = 0; c < 0x20; ++c) stop[c] = true;
    for (int c = 0x80; c < 0x100; ++c) stop[c] = true;
    stop[static_cast<uchar>('"')] = true;
    stop[static_cast<uchar>('\\')] = true;
  }
};
constexpr StringStops kStringStops;

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// A mask with the high bit set in the first byte of x that stops a string
// run (exact for the lowest such byte, which is all the caller uses).
inline uint64_t stopMask(uint64_t x) {
  uint64_t quote = x ^ (kOnes * '"');
  uint64_t slash = x ^ (kOnes * '\\');
  uint64_t m =
      ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((x - kOnes * 0x20) & ~x) | x;
  return m & kHighs;
}

// The first byte from p on that ends a run of plain string content, or end.
// Most strings of a document are short keys and ids, so the wide loops
// give way to a byte loop for the tail.
inline const uchar* skipPlain(const uchar* p, const uchar* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A signed compare: bytes from 0x80 up are negative, so "below 0x20"
    // also stops at every non-ASCII byte.
    __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, slash)),
                             _mm_cmplt_epi8(x, space));
    unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(m));
    if (bits) return p + std::countr_zero(bits);
    p += 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      uint64_t x;
      std::memcpy(&x, p, 8);
      uint64_t m = stopMask(x);
      if (m) return p + std::countr_zero(m) / 8;
      p += 8;
    }
  }
  while (p < end && !kStringStops.stop[*p]) ++p;
  return p;
}

class Tokenizer {
 public:
  Tokenizer(std::string_view in, TokenBuffer& tokens, std::vector<uint32_t>& stack)
      : begin_(reinterpret_cast<const uchar*>(in.data())),
        end_(begin_ + in.size()),
        p_(begin_),
        tokens_(tokens),
        stack_(stack) {}

  /// False on malformed input; error() tells why.
  bool run();
  support::Error& error() { return error_; }

 private:
  uint32_t offset() const { return static_cast<uint32_t>(p_ - begin_); }
  void skipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool fail(std::string_view reason);
  bool failHere(std::string_view what);
  bool tooDeep();
  bool scanString();
  bool scanNumber();
  bool scanLiteral(std::string_view word);
  bool open();
  void close();

  const uchar* begin_;
  const uchar* end_;
  const uchar* p_;
  TokenBuffer& tokens_;
  std::vector<uint32_t>& stack_;
  support::Error error_;
};

bool Tokenizer::fail(std::string_view reason) {
  // Line and column are only worth a walk over the input on failure.
  uint32_t line = 1;
  const uchar* lineStart = begin_;
  for (const uchar* q = begin_; q < p_; ++q) {
    if (*q == '\n') {
      ++line;
      lineStart = q + 1;
    }
  }
  std::string context(reason);
  context += " at offset " + std::to_string(offset()) + " (line " + std::to_string(line) +
             ", column " + std::to_string(p_ - lineStart + 1) + ")";
  error_ = support::Wrap(ErrSyntax, context);
  return false;
}

bool Tokenizer::tooDeep() {
  error_ = support::Wrap(ErrTooDeep, "at offset " + std::to_string(offset()));
  return false;
}

bool Tokenizer::failHere(std::string_view what) {
  if (p_ >= end_) return fail("unexpected end of input");
  std::string reason = "unexpected character ";
  uchar c = *p_;
  if (c >= 0x20 && c < 0x7F) {
    reason += '\'';
    reason += static_cast<char>(c);
    reason += '\'';
  } else {
    static constexpr char kHex[] = "0123456789abcdef";
    reason += "0x";
    reason += kHex[c >> 4];
    reason += kHex[c & 15];
  }
  reason += ' ';
  reason += what;
  return fail(reason);
}

bool Tokenizer::scanString() {
  uint32_t start = offset();
  ++p_;  // opening quote
  bool needsDecoding = false;
  for (;;) {
    p_ = skipPlain(p_, end_);
    if (p_ >= end_) return fail("unterminated string");
    uchar c = *p_;
    if (c == '"') break;
    if (c == '\\') {
      needsDecoding = true;
      ++p_;
      if (p_ >= end_) return fail("unterminated string");
      switch (*p_) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          ++p_;
          break;
        case 'u':
          ++p_;
          for (int i = 0; i < 4; ++i, ++p_) {
            if (p_ >= end_) return fail("unterminated string");
            if (hexValue(static_cast<char>(*p_)) < 0) return failHere("in \\u escape");
          }
          break;
        default:
          return failHere("in string escape");
      }
    } else if (c < 0x20) {
      return failHere("in string literal");
    } else {
      // Non-ASCII: valid sequences stay as they are; any other byte is kept
      // (the decoder turns it into U+FFFD), which marks the text for decoding.
      int n = utf8Length(p_, end_);
      if (n == 0) {
        needsDecoding = true;
        n = 1;
      }
      p_ += n;
    }
  }
  ++p_;  // closing quote
  tokens_.push_back(
      StoredToken{start, (offset() - start) | (needsDecoding ? Tape::kNeedsDecoding : 0u)});
  return true;
}

bool Tokenizer::scanNumber() {
  const uchar* start = p_;
  auto digit = [this] { return p_ < end_ && *p_ >= '0' && *p_ <= '9'; };
  if (*p_ == '-') ++p_;
  if (p_ < end_ && *p_ == '0') {
    ++p_;
  } else if (digit()) {
    while (digit()) ++p_;
  } else {
    return failHere("in numeric literal");
  }
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (!digit()) return failHere("after decimal point in numeric literal");
    while (digit()) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (!digit()) return failHere("in exponent of numeric literal");
    while (digit()) ++p_;
  }
  uint32_t at = static_cast<uint32_t>(start - begin_);
  tokens_.push_back(StoredToken{at, offset() - at});
  return true;
}

bool Tokenizer::scanLiteral(std::string_view word) {
  uint32_t start = offset();
  for (char w : word) {
    if (p_ >= end_ || *p_ != static_cast<uchar>(w)) return failHere("in literal");
    ++p_;
  }
  tokens_.push_back(StoredToken{start, offset() - start});
  return true;
}

bool Tokenizer::open() {
  if (stack_.size() >= MaxDepth) return false;
  uint32_t index = static_cast<uint32_t>(tokens_.size());
  stack_.push_back(index);
  tokens_.push_back(StoredToken{offset(), 0});
  ++p_;
  return true;
}

void Tokenizer::close() {
  ++p_;
  tokens_[stack_.back()].aux = static_cast<uint32_t>(tokens_.size());
  stack_.pop_back();
}

bool Tokenizer::run() {
  // Offsets and indexes are 32 bits wide; a page this large is refused
  // rather than misread.
  // (A string's length keeps its top bit for a mark, hence 2 GiB.)
  if (static_cast<uint64_t>(end_ - begin_) >= (uint64_t{1} << 31)) {
    error_ = support::Wrap(ErrSyntax, "input of 2 GiB or more");
    return false;
  }
  bool ok = true;
  skipSpace();
value:
  if (p_ >= end_) return fail("unexpected end of input");
  switch (*p_) {
    case '{':
      if (!open()) return tooDeep();
      skipSpace();
      if (p_ < end_ && *p_ == '}') {
        close();
        goto after;
      }
      goto key;
    case '[':
      if (!open()) return tooDeep();
      skipSpace();
      if (p_ < end_ && *p_ == ']') {
        close();
        goto after;
      }
      goto value;
    case '"':
      ok = scanString();
      break;
    case 't':
      ok = scanLiteral("true");
      break;
    case 'f':
      ok = scanLiteral("false");
      break;
    case 'n':
      ok = scanLiteral("null");
      break;
    default:
      if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
        ok = scanNumber();
        break;
      }
      return failHere("looking for beginning of value");
  }
  if (!ok) return false;
after:
  skipSpace();
  if (stack_.empty()) {
    if (p_ != end_) return failHere("after top-level value");
    return true;
  }
  if (p_ >= end_) return fail("unexpected end of input");
  {
    bool inObject = begin_[tokens_[stack_.back()].begin] == '{';
    if (*p_ == ',') {
      ++p_;
      skipSpace();
      if (inObject) goto key;
      goto value;
    }
    if (*p_ == (inObject ? '}' : ']')) {
      close();
      goto after;
    }
    return failHere(inObject ? "after object key:value pair" : "after array element");
  }
key:
  if (p_ >= end_) return fail("unexpected end of input");
  if (*p_ != '"') return failHere("looking for beginning of object key string");
  if (!scanString()) return false;
  skipSpace();
  if (p_ >= end_) return fail("unexpected end of input");
  if (*p_ != ':') return failHere("after object key");
  ++p_;
  skipSpace();
  goto value;
}

}  // namespace

support::Error Tokenize(std::string_view input, Tape& tape) {
  tape.input_ = input;
  tape.tokens_.clear();
  tape.stack_.clear();
  tape.tokens_.reserve(ExpectedTokens(input.size()));
  Tokenizer tokenizer(input, tape.tokens_, tape.stack_);
  if (tokenizer.run()) return {};
  tape.tokens_.clear();
  return std::move(tokenizer.error());
}

support::Result<Tape> Tokenize(std::string_view input) {
  Tape tape;
  if (support::Error err = Tokenize(input, tape)) return err;
  return tape;
}

std::string Tape::describe(uint32_t target) const {
  std::string path;
  uint32_t cur = 0;
  while (cur < target && cur < size()) {
    const Token t = (*this)[cur];
    if (t.kind == Kind::Array) {
      uint32_t j = cur + 1;
      std::size_t n = 0;
      while ((*this)[j].next <= target) {
        j = (*this)[j].next;
        ++n;
      }
      path += '[' + std::to_string(n) + ']';
      cur = j;
    } else if (t.kind == Kind::Object) {
      uint32_t j = cur + 1;
      while ((*this)[j + 1].next <= target) j = (*this)[j + 1].next;
      if (!path.empty()) path += '.';
      path += stringBody(j);
      cur = j == target ? target : j + 1;
    } else {
      break;
    }
  }
  std::string out = path.empty() ? std::string("value") : path;
  out += " at offset ";
  out += std::to_string(target < size() ? begin(target) : input_.size());
  return out;
}

void AppendUnescaped(std::string_view body, std::string& out) {
  const auto* p = reinterpret_cast<const uchar*>(body.data());
  const auto* end = p + body.size();
  auto readHex4 = [&](const uchar* q) -> int {
    if (end - q < 6 || q[0] != '\\' || q[1] != 'u') return -1;
    int v = 0;
    for (int i = 2; i < 6; ++i) {
      int h = hexValue(static_cast<char>(q[i]));
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  };
  auto appendRune = [&out](uint32_t r) {
    if (r < 0x80) {
      out += static_cast<char>(r);
    } else if (r < 0x800) {
      out += static_cast<char>(0xC0 | (r >> 6));
      out += static_cast<char>(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
      out += static_cast<char>(0xE0 | (r >> 12));
      out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (r & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (r >> 18));
      out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (r & 0x3F));
    }
  };
  constexpr uint32_t kReplacement = 0xFFFD;
  while (p < end) {
    const uchar* run = p;
    while (p < end && *p != '\\' && *p < 0x80) ++p;
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p >= end) break;
    if (*p >= 0x80) {
      int n = utf8Length(p, end);
      if (n == 0) {
        appendRune(kReplacement);
        ++p;
      } else {
        out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
        p += n;
      }
      continue;
    }
    // An escape; the tokenizer has checked its form.
    char e = static_cast<char>(p[1]);
    p += 2;
    switch (e) {
      case 'b':
        out += '\b';
        continue;
      case 'f':
        out += '\f';
        continue;
      case 'n':
        out += '\n';
        continue;
      case 'r':
        out += '\r';
        continue;
      case 't':
        out += '\t';
        continue;
      case 'u':
        break;
      default:  // '"', '\\', '/'
        out += e;
        continue;
    }
    uint32_t r = static_cast<uint32_t>(readHex4(p - 2));
    p += 4;
    if (r >= 0xD800 && r < 0xE000) {
      // Only a high surrogate followed by a low one makes a code point; an
      // unpaired half becomes U+FFFD and the next escape is read on its own.
      int low = readHex4(p);
      if (r < 0xDC00 && low >= 0xDC00 && low < 0xE000) {
        r = 0x10000 + ((r - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
        p += 6;
      } else {
        r = kReplacement;
      }
    }
    appendRune(r);
  }
}

bool ParseDouble(std::string_view text, double& out) {
  const char* first = text.data();
  const char* last = first + text.size();
  auto [ptr, ec] = std::from_chars(first, last, out);
  if (ec == std::errc() && ptr == last) return true;
  if (ec != std::errc::result_out_of_range) return false;
  // Out of range either way: decide by the decimal exponent whether the
  // value overflows (an error) or underflows (zero, as Go reads it).
  const char* p = first;
  bool negative = *p == '-';
  if (negative) ++p;
  int64_t magnitude = 0;  // position of the first significant digit
  bool seen = false;
  int64_t intDigits = 0;
  for (; p < last && *p >= '0' && *p <= '9'; ++p) {
    if (*p != '0') seen = true;
    if (seen) ++intDigits;
  }
  magnitude = intDigits;
  if (p < last && *p == '.') {
    ++p;
    for (; p < last && *p >= '0' && *p <= '9'; ++p) {
      if (seen) continue;
      if (*p != '0') {
        seen = true;
      } else {
        --magnitude;
      }
    }
  }
  int64_t exponent = 0;
  if (p < last && (*p == 'e' || *p == 'E')) {
    ++p;
    bool expNegative = p < last && *p == '-';
    if (p < last && (*p == '+' || *p == '-')) ++p;
    for (; p < last; ++p) {
      if (exponent < 1000000000) exponent = exponent * 10 + (*p - '0');
    }
    if (expNegative) exponent = -exponent;
  }
  if (seen && magnitude + exponent > 0) return false;
  out = negative ? -0.0 : 0.0;
  return true;
}

bool ParseInt(std::string_view text, int64_t min, int64_t max, int64_t& out) {
  const char* last = text.data() + text.size();
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), last, v);
  if (ec != std::errc() || ptr != last || v < min || v > max) return false;
  out = v;
  return true;
}

bool ParseUint(std::string_view text, uint64_t max, uint64_t& out) {
  const char* last = text.data() + text.size();
  uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), last, v);
  if (ec != std::errc() || ptr != last || v > max) return false;
  out = v;
  return true;
}

}  // namespace json
