#include "support/quote.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "support/printable.h"

namespace support {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Printable means a letter, mark, number, punctuation or symbol (general
// categories L*, M*, N*, P*, S*) or U+0020; everything else, unassigned code
// points included, is escaped. The table is generated at build time from the
// UnicodeData.txt of Debian's unicode-data package, Unicode 15.0.0 on the
// current build machines (unicode-data 15.0.0-1), so a newer database only
// changes which new characters are written raw.
bool isPrint(char32_t r) {
  if (r < 0x7F) return r >= 0x20;
  const unicode::RuneRange* begin = unicode::kPrintable;
  const unicode::RuneRange* end = begin + unicode::kPrintableCount;
  auto it = std::upper_bound(
      begin, end, r, [](char32_t v, const unicode::RuneRange& range) { return v < range.first; });
  return it != begin && r <= std::prev(it)->last;
}

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes one rune of valid UTF-8 at s[i]. Returns its width, or 0 when the
// byte does not start a valid sequence (overlong forms, surrogates, runes
// above U+10FFFF and truncated sequences all count as invalid).
int decodeRune(std::string_view s, size_t i, char32_t& rune) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const size_t avail = s.size() - i;
  const unsigned c = p[0];
  if (c < 0x80) {
    rune = c;
    return 1;
  }
  if (c < 0xC2) return 0;
  if (c < 0xE0) {
    if (avail < 2 || !isContinuation(p[1])) return 0;
    rune = (char32_t(c & 0x1F) << 6) | (p[1] & 0x3F);
    return 2;
  }
  if (c < 0xF0) {
    unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    if (avail < 3 || p[1] < lo || p[1] > hi || !isContinuation(p[2])) return 0;
    rune = (char32_t(c & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    return 3;
  }
  if (c < 0xF5) {
    unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    if (avail < 4 || p[1] < lo || p[1] > hi || !isContinuation(p[2]) || !isContinuation(p[3])) {
      return 0;
    }
    rune = (char32_t(c & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
           (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    return 4;
  }
  return 0;
}

void appendByteEscape(std::string& out, unsigned char b) {
  const char e[4] = {'\\', 'x', kHex[b >> 4], kHex[b & 0xF]};
  out.append(e, 4);
}

void appendEscapedRune(std::string& out, char32_t r, std::string_view encoded, bool asciiOnly) {
  if (r == '"' || r == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  if (asciiOnly ? (r < 0x80 && isPrint(r)) : isPrint(r)) {
    out.append(encoded);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < 0x20 || r == 0x7F) {
    appendByteEscape(out, static_cast<unsigned char>(r));
  } else if (r < 0x10000) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(r >> shift) & 0xF]);
  } else {
    out += "\\U";
    for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kHex[(r >> shift) & 0xF]);
  }
}

std::string quote(std::string_view s, bool asciiOnly) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    int width = decodeRune(s, i, r);
    if (width == 0) {
      appendByteEscape(out, static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    appendEscapedRune(out, r, s.substr(i, static_cast<size_t>(width)), asciiOnly);
    i += static_cast<size_t>(width);
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string Quote(std::string_view s) { return quote(s, false); }

std::string QuoteToASCII(std::string_view s) { return quote(s, true); }

}  // namespace support
