// The JSON writer is written by hand because its rules are exact: the same
// document must always give the same bytes, with fixed escapes (HTML-safe,
// line separators, invalid UTF-8 replaced byte by byte), fixed number forms
// and raw texts compacted with their own escapes and numbers kept. No
// general JSON library reproduces these rules together.
#include "support/json_writer.h"

#include <array>
#include <bit>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>

#include "support/numbers.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace json {

const support::Error ErrUnsupportedValue = support::Sentinel("json: unsupported value");
const support::Error ErrInvalidRawJSON = support::Sentinel("json: invalid raw json");

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Deeper raw texts are refused rather than tracked without bound.
constexpr size_t kMaxRawDepth = 10000;

using internal::kNonASCII;
using internal::kSafe;
using internal::kStringClass;

void appendEscape(Buffer& out, unsigned char c) {
  switch (c) {
    case '"': out.append("\\\"", 2); return;
    case '\\': out.append("\\\\", 2); return;
    case '\n': out.append("\\n", 2); return;
    case '\r': out.append("\\r", 2); return;
    case '\t': out.append("\\t", 2); return;
    default: {
      const char e[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(e, 6);
    }
  }
}

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Width of the valid UTF-8 sequence starting at p (whose first byte is
// >= 0x80), or 0 when it is not one: stray continuation bytes, overlong
// forms, encoded surrogates, runes above U+10FFFF and truncated sequences.
size_t validSequence(const unsigned char* p, const unsigned char* end) {
  const unsigned c = p[0];
  const size_t avail = static_cast<size_t>(end - p);
  if (c < 0xC2) return 0;
  if (c < 0xE0) return avail >= 2 && isContinuation(p[1]) ? 2 : 0;
  if (c < 0xF0) {
    unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return avail >= 3 && p[1] >= lo && p[1] <= hi && isContinuation(p[2]) ? 3 : 0;
  }
  if (c < 0xF5) {
    unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return avail >= 4 && p[1] >= lo && p[1] <= hi && isContinuation(p[2]) && isContinuation(p[3])
               ? 4
               : 0;
  }
  return 0;
}

// U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
bool isLineSeparator(const unsigned char* p, const unsigned char* end) {
  return end - p >= 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] & 0xFE) == 0xA8;
}

void appendLineSeparator(Buffer& out, unsigned char last) {
  const char e[6] = {'\\', 'u', '2', '0', '2', kHex[last & 0xF]};
  out.append(e, 6);
}

// The first byte from p on that is not copied as it is (see kStringClass),
// or end: ids and names are mostly plain ASCII, looked at sixteen bytes at
// a time where the processor allows.
const unsigned char* skipSafe(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A signed compare: bytes from 0x80 up are negative, so "below 0x20"
    // also stops at every non-ASCII byte.
    __m128i m = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, slash)),
                     _mm_or_si128(_mm_cmpeq_epi8(x, lt), _mm_cmpeq_epi8(x, gt))),
        _mm_or_si128(_mm_cmpeq_epi8(x, amp), _mm_cmplt_epi8(x, space)));
    unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(m));
    if (bits) return p + std::countr_zero(bits);
    p += 16;
  }
#endif
  while (p != end && kStringClass[*p] == kSafe) ++p;
  return p;
}

// Appends s escaped, without quotes.
void appendEscaped(Buffer& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* const end = p + s.size();
  const unsigned char* run = p;  // start of the bytes not yet copied
  while (p != end) {
    p = skipSafe(p, end);  // stops only at a byte to escape or check
    if (p == end) break;
    if (kStringClass[*p] == kNonASCII) {
      const size_t width = validSequence(p, end);
      if (width != 0 && !isLineSeparator(p, end)) {
        p += width;
        continue;
      }
      out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
      if (width == 0) {
        out.append("\\ufffd", 6);
        ++p;  // each invalid byte is replaced on its own
      } else {
        appendLineSeparator(out, p[2]);
        p += 3;
      }
      run = p;
      continue;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    appendEscape(out, *p);
    run = ++p;
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(end - run));
}

template <class Int>
void appendInteger(Buffer& out, Int v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(res.ptr - buf));
}

// --- Raw texts -----------------------------------------------------------

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(unsigned char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Byte classes inside a raw string.
enum : unsigned char {
  kRawPlain = 0,
  kRawQuote,
  kRawBackslash,
  kRawControl,    // not allowed unescaped
  kRawHTML,       // "<", ">", "&": rewritten
  kRawSeparator,  // 0xE2: may start U+2028/U+2029
};

constexpr std::array<unsigned char, 256> kRawClass = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = kRawControl;
  t['"'] = kRawQuote;
  t['\\'] = kRawBackslash;
  t['<'] = t['>'] = t['&'] = kRawHTML;
  t[0xE2] = kRawSeparator;
  return t;
}();

// Copies the string starting at the quote p, rewriting "<", ">", "&" and the
// line separators and keeping every escape as written. Returns the position
// after the closing quote, or nullptr when the string is malformed. Bytes
// >= 0x80 pass unchecked: the text came from the input and is kept as it was.
const unsigned char* copyRawString(Buffer& out, const unsigned char* p,
                                   const unsigned char* end) {
  out.push_back('"');
  const unsigned char* run = ++p;
  while (p != end) {
    switch (kRawClass[*p]) {
      case kRawPlain: ++p; break;
      case kRawQuote:
        out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
        out.push_back('"');
        return p + 1;
      case kRawBackslash:
        if (++p == end) return nullptr;
        switch (*p) {
          case '"':
          case '\\':
          case '/':
          case 'b':
          case 'f':
          case 'n':
          case 'r':
          case 't': ++p; break;
          case 'u':
            if (end - p < 5 || !isHexDigit(p[1]) || !isHexDigit(p[2]) || !isHexDigit(p[3]) ||
                !isHexDigit(p[4])) {
              return nullptr;
            }
            p += 5;
            break;
          default: return nullptr;
        }
        break;
      case kRawControl: return nullptr;
      case kRawHTML:
        out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
        appendEscape(out, *p);
        run = ++p;
        break;
      case kRawSeparator:
        if (!isLineSeparator(p, end)) {
          ++p;
          break;
        }
        out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
        appendLineSeparator(out, p[2]);
        run = p += 3;
        break;
    }
  }
  return nullptr;
}

// Scans -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? at p; returns the end
// of the number or nullptr.
const unsigned char* scanNumber(const unsigned char* p, const unsigned char* end) {
  if (p != end && *p == '-') ++p;
  if (p == end) return nullptr;
  if (*p == '0') {
    ++p;
  } else if (isDigit(*p)) {
    while (p != end && isDigit(*p)) ++p;
  } else {
    return nullptr;
  }
  if (p != end && *p == '.') {
    if (++p == end || !isDigit(*p)) return nullptr;
    while (p != end && isDigit(*p)) ++p;
  }
  if (p != end && (*p == 'e' || *p == 'E')) {
    if (++p != end && (*p == '+' || *p == '-')) ++p;
    if (p == end || !isDigit(*p)) return nullptr;
    while (p != end && isDigit(*p)) ++p;
  }
  return p;
}

support::Error rawError(const char* what, size_t offset) {
  std::string context(what);
  context += " at byte ";
  context += std::to_string(offset);
  return support::Wrap(ErrInvalidRawJSON, context);
}

// Checks that in is one JSON value and appends it compacted. Runs without
// recursion: open containers live on an explicit stack with a depth cap.
support::Error appendCompact(Buffer& out, std::string_view in) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(in.data());
  const auto* const end = begin + in.size();
  const auto* p = begin;
  std::string open;  // '{' or '[' per open container; no allocation when shallow
  enum class Want { Value, FirstValue, FirstKey, Key, Colon, Next };
  Want want = Want::Value;

  for (;;) {
    while (p != end && isSpace(*p)) ++p;
    if (p == end) break;
    const unsigned char c = *p;
    switch (want) {
      case Want::FirstKey:
        if (c == '}') break;  // closed below
        [[fallthrough]];
      case Want::Key:
        if (c != '"') return rawError("expected a key", static_cast<size_t>(p - begin));
        if (const auto* q = copyRawString(out, p, end)) {
          p = q;
        } else {
          return rawError("malformed string", static_cast<size_t>(p - begin));
        }
        want = Want::Colon;
        continue;
      case Want::Colon:
        if (c != ':') return rawError("expected a colon", static_cast<size_t>(p - begin));
        out.push_back(':');
        ++p;
        want = Want::Value;
        continue;
      case Want::FirstValue:
        if (c == ']') break;  // closed below
        [[fallthrough]];
      case Want::Value:
        switch (c) {
          case '{':
          case '[':
            if (open.size() == kMaxRawDepth) {
              return rawError("nesting too deep", static_cast<size_t>(p - begin));
            }
            open.push_back(static_cast<char>(c));
            out.push_back(static_cast<char>(c));
            ++p;
            want = c == '{' ? Want::FirstKey : Want::FirstValue;
            continue;
          case '"': {
            const auto* q = copyRawString(out, p, end);
            if (!q) return rawError("malformed string", static_cast<size_t>(p - begin));
            p = q;
            break;
          }
          case 't':
          case 'f':
          case 'n': {
            const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
            if (static_cast<size_t>(end - p) < word.size() ||
                std::memcmp(p, word.data(), word.size()) != 0) {
              return rawError("invalid literal", static_cast<size_t>(p - begin));
            }
            out.append(word);
            p += word.size();
            break;
          }
          default: {
            const auto* q = scanNumber(p, end);
            if (!q) return rawError("invalid value", static_cast<size_t>(p - begin));
            out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(q - p));
            p = q;
          }
        }
        want = Want::Next;
        continue;
      case Want::Next:
        if (open.empty()) return rawError("text after the value", static_cast<size_t>(p - begin));
        if (c == ',') {
          out.push_back(',');
          ++p;
          want = open.back() == '{' ? Want::Key : Want::Value;
          continue;
        }
        if (c != (open.back() == '{' ? '}' : ']')) {
          return rawError("expected a comma or a closing bracket", static_cast<size_t>(p - begin));
        }
        break;  // closed below
    }
    // A container closes.
    out.push_back(static_cast<char>(c));
    open.pop_back();
    ++p;
    want = Want::Next;
  }
  if (want != Want::Next || !open.empty()) {
    return rawError("unexpected end", static_cast<size_t>(end - begin));
  }
  return {};
}

}  // namespace

void AppendQuoted(Buffer& out, std::string_view s) {
  out.push_back('"');
  appendEscaped(out, s);
  out.push_back('"');
}

namespace {

// The texts of the fractions a thread wrote last, by the bits of their
// value: a path's points repeat their neighbours' coordinates (a straight
// segment's control points are the point itself), and finding the
// shortest digits costs more than looking them up. Direct-mapped; an
// entry of size 0 is empty, as every text has at least one byte.
struct FloatText {
  uint64_t bits;
  uint8_t size;
  char text[23];
};
thread_local std::array<FloatText, 256> recentFloats;

void appendFraction(Buffer& out, double d) {
  const uint64_t bits = std::bit_cast<uint64_t>(d);
  FloatText& e = recentFloats[(bits * 0x9E3779B97F4A7C15u) >> 56];
  if (e.size != 0 && e.bits == bits) {
    out.append(e.text, e.size);
    return;
  }
  const size_t start = out.size();
  support::AppendFloatPlain(out, d);
  const size_t n = out.size() - start;
  if (n <= sizeof e.text) {
    e.bits = bits;
    e.size = static_cast<uint8_t>(n);
    std::memcpy(e.text, out.data() + start, n);
  }
}

}  // namespace

bool AppendNumber(Buffer& out, double d) {
  if (!std::isfinite(d)) return false;
  const double magnitude = std::fabs(d);
  if (magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21)) {
    if (d == std::trunc(d)) {
      support::AppendFloatPlain(out, d);  // whole numbers are quick to write
    } else {
      appendFraction(out, d);
    }
    return true;
  }
  // Exponent form: the shortest digits with "e", a sign and at least two
  // exponent digits; a negative exponent then loses its leading zero (1e-07
  // becomes 1e-7) while positive ones keep two digits (1e+21).
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  size_t n = static_cast<size_t>(res.ptr - buf);
  if (n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    buf[n - 2] = buf[n - 1];
    --n;
  }
  out.append(buf, n);
  return true;
}

Writer::Writer(Buffer& out) : out_(out) {}

void Writer::prefix() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  assert((stack_.empty() ? first_ : !stack_.back()) &&
         "a value inside an object needs a key; only one top-level value");
  if (!first_) out_.push_back(',');
  first_ = false;
}

void Writer::beginObject() {
  prefix();
  out_.push_back('{');
  stack_.push_back(true);
  first_ = true;
}

void Writer::endObject() {
  assert(!stack_.empty() && stack_.back() && !afterKey_ && "endObject without an open object");
  out_.push_back('}');
  stack_.pop_back();
  first_ = false;
}

void Writer::beginArray() {
  prefix();
  out_.push_back('[');
  stack_.push_back(false);
  first_ = true;
}

void Writer::endArray() {
  assert(!stack_.empty() && !stack_.back() && !afterKey_ && "endArray without an open array");
  out_.push_back(']');
  stack_.pop_back();
  first_ = false;
}

Writer& Writer::textKey(std::string_view k) {
  assert(!stack_.empty() && stack_.back() && !afterKey_ && "a key outside an object");
  if (!first_) out_.push_back(',');
  first_ = false;
  AppendQuoted(out_, k);
  out_.push_back(':');
  afterKey_ = true;
  return *this;
}

void Writer::string(std::string_view s) {
  prefix();
  AppendQuoted(out_, s);
}

void Writer::number(double d) {
  prefix();
  if (!AppendNumber(out_, d)) {
    fail(support::Wrap(ErrUnsupportedValue, std::isnan(d) ? "NaN" : d > 0 ? "+Inf" : "-Inf"));
  }
}

void Writer::integer(int64_t v) {
  prefix();
  appendInteger(out_, v);
}

void Writer::unsignedInteger(uint64_t v) {
  prefix();
  appendInteger(out_, v);
}

void Writer::boolean(bool b) {
  prefix();
  if (b) {
    out_.append("true", 4);
  } else {
    out_.append("false", 5);
  }
}

void Writer::null() {
  prefix();
  out_.append("null", 4);
}

void Writer::raw(std::string_view json) {
  prefix();
  support::Error err = appendCompact(out_, json);
  if (err) fail(std::move(err));
}

void Writer::encoded(std::string_view json) {
  prefix();
  // Below this a copy costs less than handing over one more part.
  constexpr std::size_t kExternalFrom = 16 << 10;
  if (!sink_ || json.size() < kExternalFrom) {
    out_.append(json);
    return;
  }
  if (!external_.empty()) spill();
  external_ = json;
  externalAt_ = out_.size();
}

void Writer::spill() {
  if (!error_) {
    std::string_view text = out_;
    std::array<std::string_view, 3> parts{text.substr(0, externalAt_), external_,
                                          text.substr(externalAt_)};
    if (external_.empty()) {
      fail((*sink_)(std::span<const std::string_view>(&parts[2], 1)));
    } else {
      fail((*sink_)(parts));
    }
  }
  out_.clear();
  external_ = {};
  externalAt_ = 0;
}

void Writer::fail(support::Error err) {
  if (!error_ && err) error_ = std::move(err);
}

}  // namespace json
