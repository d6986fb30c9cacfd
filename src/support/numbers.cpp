#include "support/numbers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "support/json_buffer.h"
#include "support/quote.h"

namespace support {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char lower(char c) { return static_cast<char>(c | 0x20); }

bool equalFold(std::string_view s, std::string_view lowerWord) {
  if (s.size() != lowerWord.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (lower(s[i]) != lowerWord[i]) return false;
  }
  return true;
}

Error syntaxError(std::string_view text) {
  return New("strconv.ParseFloat: parsing " + Quote(text) + ": invalid syntax");
}

Error rangeError(std::string_view text) {
  return New("strconv.ParseFloat: parsing " + Quote(text) + ": value out of range");
}

// Underscores may only separate digits (a "0x" prefix counts as a digit), so
// "1_000.5" and "0x_1p0" read while "_1", "1__0", "1_.5" and "1e_5" do not.
bool underscoresOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  size_t i = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (isDigit(c) || (hex && isHexDigit(c))) {
      saw = '0';
    } else if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

// The shape of a validated number core: where the mantissa's first non-zero
// digit sits relative to the point, and the written exponent (saturated).
// Only consulted when the converted value is out of a double's range, to
// tell overflow from underflow.
struct Shape {
  long long leadPosition = 0;  // digits before the point minus leading zeros
  bool allZero = true;
  long long exponent = 0;
};

// Checks digits[.digits][<exp>[+-]digits]; the exponent is required for hex.
bool scanCore(std::string_view s, bool hex, Shape& shape) {
  size_t i = 0;
  long long intDigits = 0, leadingZeros = 0;
  bool sawDigit = false, sawDot = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '.') {
      if (sawDot) return false;
      sawDot = true;
      continue;
    }
    if (!(hex ? isHexDigit(c) : isDigit(c))) break;
    sawDigit = true;
    if (!sawDot) ++intDigits;
    if (shape.allZero) {
      if (c == '0') {
        ++leadingZeros;
      } else {
        shape.allZero = false;
      }
    }
  }
  if (!sawDigit) return false;
  shape.leadPosition = intDigits - leadingZeros;
  if (i == s.size()) return !hex;
  if (lower(s[i]) != (hex ? 'p' : 'e')) return false;
  ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  if (i == s.size()) return false;
  for (; i < s.size(); ++i) {
    if (!isDigit(s[i])) return false;
    if (shape.exponent < 100000000) shape.exponent = shape.exponent * 10 + (s[i] - '0');
  }
  if (negative) shape.exponent = -shape.exponent;
  return true;
}

}  // namespace

Result<double> ParseFloat(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (equalFold(s, "inf") || equalFold(s, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  // Only the unsigned word reads as NaN.
  if (s.size() == text.size() && equalFold(s, "nan")) {
    return std::numeric_limits<double>::quiet_NaN();
  }

  std::string stripped;
  if (s.find('_') != std::string_view::npos) {
    if (!underscoresOK(text)) return syntaxError(text);
    stripped.reserve(s.size());
    for (char c : s) {
      if (c != '_') stripped.push_back(c);
    }
    s = stripped;
  }

  const bool hex = s.size() > 2 && s[0] == '0' && lower(s[1]) == 'x';
  if (hex) s.remove_prefix(2);
  Shape shape;
  if (!scanCore(s, hex, shape)) return syntaxError(text);

  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value,
                                   hex ? std::chars_format::hex : std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the largest double is an error; below the smallest subnormal the
    // value simply reads as zero.
    long long magnitude =
        hex ? 4 * shape.leadPosition + shape.exponent : shape.leadPosition + shape.exponent;
    if (!shape.allZero && magnitude > 0) return rangeError(text);
    value = 0;
  } else if (ec != std::errc() || end != s.data() + s.size()) {
    return syntaxError(text);
  }
  return negative ? -value : value;
}

namespace {

template <class String>
void appendFloatPlain(String& out, double f) {
  if (std::isnan(f)) {
    out += "NaN";
    return;
  }
  if (std::isinf(f)) {
    out += f > 0 ? "+Inf" : "-Inf";
    return;
  }
  // Whole numbers below 2^53 are the common case (grid positions, sizes)
  // and their shortest round-trip text is their integer digits: neighbouring
  // doubles are at most 1 apart, so no shorter text names the same value.
  // Negative zero keeps its sign through the general path.
  if (f == std::trunc(f) && std::fabs(f) < 9007199254740992.0 && (f != 0 || !std::signbit(f))) {
    char ibuf[24];
    auto ires = std::to_chars(ibuf, ibuf + sizeof ibuf, static_cast<int64_t>(f));
    out.append(ibuf, static_cast<size_t>(ires.ptr - ibuf));
    return;
  }
  // The scientific form gives the shortest round-trip digits; the fixed form
  // of std::to_chars may print an exact integer with different digits
  // (1e23 as 99999999999999991611392), so the plain text is laid out here.
  char buf[40];
  auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  const char* p = buf;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  char digits[24];
  int count = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  ++p;  // 'e'
  bool negativeExp = *p == '-';
  ++p;  // sign
  int exp = 0;
  std::from_chars(p, res.ptr, exp);
  if (negativeExp) exp = -exp;

  const int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out.append(digits, static_cast<size_t>(count));
  } else if (point >= count) {
    out.append(digits, static_cast<size_t>(count));
    out.append(static_cast<size_t>(point - count), '0');
  } else {
    out.append(digits, static_cast<size_t>(point));
    out.push_back('.');
    out.append(digits + point, static_cast<size_t>(count - point));
  }
}

}  // namespace

void AppendFloatPlain(std::string& out, double f) { appendFloatPlain(out, f); }

void AppendFloatPlain(json::Buffer& out, double f) {
  appendFloatPlain(out, f);
}

std::string FormatFloatPlain(double f) {
  std::string out;
  AppendFloatPlain(out, f);
  return out;
}

}  // namespace support
