// Archived attributed strings: base64 text of a binary property list holding
// a keyed archive of the text, its distinct attribute dictionaries and a run
// table saying which stretch of the text uses which dictionary.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "bplist/keyed_archive.h"
#include "support/quote.h"
#include "support/stdout.h"
#include "text/archived.h"
#include "text/text.h"

namespace text {
namespace {

constexpr std::string_view kClassName = "NSConcreteAttributedString";

// Every run converts its style dictionary afresh, and many runs can share
// one large dictionary. Each run is charged the expanded size of its
// dictionary plus its text; a table whose runs together exceed the budget is
// refused. The budget grows with the archive (a fixed allowance plus a
// multiple of its size, capped), so a small archive cannot produce a huge
// output by repeating one large style over thousands of empty runs, while
// real archives, whose size grows with their run count, keep ample room.
constexpr uint64_t kRunBudgetBase = uint64_t{4} << 20;
constexpr uint64_t kRunBudgetPerByte = 256;
constexpr uint64_t kRunBudgetCap = uint64_t{64} << 20;

uint64_t runBudget(size_t archiveSize) {
  return std::min(kRunBudgetCap, kRunBudgetBase + kRunBudgetPerByte * archiveSize);
}

support::Error illegalBase64(size_t at) {
  return support::New("illegal base64 data at input byte " + std::to_string(at));
}

constexpr int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// base64Value of every byte, -1 for any other (line breaks and padding
// included), for the fast path below.
constexpr auto kBase64Values = [] {
  std::array<int8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<int8_t>(base64Value(static_cast<char>(c)));
  return t;
}();

// Standard alphabet with padding required. Line breaks are skipped, as
// archivers that wrap their base64 output expect.
support::Result<std::string> decodeBase64(std::string_view s) {
  std::string out(s.size() / 4 * 3, '\0');
  // Whole groups of four alphabet characters, as nearly all of an archive
  // is, three bytes at a time; the rest (line breaks, padding, errors) is
  // read one character at a time below.
  size_t i = 0;
  char* o = out.data();
  for (; i + 4 <= s.size(); i += 4) {
    const auto* g = reinterpret_cast<const unsigned char*>(s.data() + i);
    int a = kBase64Values[g[0]], b = kBase64Values[g[1]], c = kBase64Values[g[2]],
        d = kBase64Values[g[3]];
    if ((a | b | c | d) < 0) break;
    uint32_t acc = static_cast<uint32_t>(a) << 18 | static_cast<uint32_t>(b) << 12 |
                   static_cast<uint32_t>(c) << 6 | static_cast<uint32_t>(d);
    *o++ = static_cast<char>(acc >> 16);
    *o++ = static_cast<char>(acc >> 8);
    *o++ = static_cast<char>(acc);
  }
  out.resize(static_cast<size_t>(o - out.data()));
  uint32_t acc = 0;
  int n = 0;  // characters in the current group of four
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\r' || c == '\n') continue;
    if (c == '=') break;
    int v = base64Value(c);
    if (v < 0) return illegalBase64(i);
    acc = acc << 6 | static_cast<uint32_t>(v);
    if (++n == 4) {
      out.push_back(static_cast<char>(acc >> 16));
      out.push_back(static_cast<char>(acc >> 8));
      out.push_back(static_cast<char>(acc));
      acc = 0;
      n = 0;
    }
  }
  if (i == s.size()) {
    if (n != 0) return illegalBase64(s.size());
    return out;
  }
  // Padding: one "=" after three characters, two after two; then only line
  // breaks.
  if (n < 2) return illegalBase64(i);
  int pads = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\r' || c == '\n') continue;
    if (c != '=' || pads == 4 - n) return illegalBase64(i);
    ++pads;
  }
  if (pads != 4 - n) return illegalBase64(s.size());
  if (n == 2) {
    out.push_back(static_cast<char>(acc >> 4));
  } else {
    out.push_back(static_cast<char>(acc >> 10));
    out.push_back(static_cast<char>(acc >> 2));
  }
  return out;
}

// Archive texts may carry JSON's escaped slash literally.
std::string unescapeSlashes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '/') {
      out.push_back('/');
      ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// A real becomes an integer by truncation; NaN reads as 0 and values beyond
// the integer range as its nearest end.
int64_t truncateToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (v < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

void printUnknownType(std::string_view key, const bplist::ObjectPtr& v,
                      const bplist::PlainValue& pv) {
  support::Stdout("unknown data type for " + std::string(key) + " key: " +
                  std::string(bplist::KindName(pv)) + " " + support::Quote(v->String()) + "\n");
}

// Sets out from a real or an integer value; any other kind keeps out and
// says so on standard output.
void setNumber(std::string_view key, const bplist::ObjectPtr& v, double& out) {
  bplist::PlainValue pv = v->Value();
  if (const auto* i = std::get_if<int64_t>(&pv)) {
    out = static_cast<double>(*i);
  } else if (const auto* d = std::get_if<double>(&pv)) {
    out = *d;
  } else {
    printUnknownType(key, v, pv);
  }
}

}  // namespace

support::Result<std::vector<ParsedAttributeInfo>> ParseAttributeInfoData(std::string_view data) {
  std::vector<ParsedAttributeInfo> runs;
  runs.reserve(data.size() / 2);
  int64_t start = 0;
  size_t i = 0;
  while (i < data.size()) {
    auto b = static_cast<uint8_t>(data[i]);
    if (b == 0 && i == data.size() - 1) break;
    // Length: groups of 7 bits, least significant first; a byte with its
    // high bit set says that another follows.
    uint64_t length = 0;
    int shift = 0;
    for (;;) {
      if (i >= data.size()) return ErrInvalidAttributedString;
      b = static_cast<uint8_t>(data[i++]);
      uint64_t group = b & 0x7F;
      if (shift >= 63 || group > (uint64_t{std::numeric_limits<int64_t>::max()} >> shift)) {
        return ErrInvalidAttributedString;
      }
      length |= group << shift;
      if (b < 0x80) break;
      shift += 7;
    }
    if (i >= data.size()) return ErrInvalidAttributedString;  // no style byte
    auto style = static_cast<uint8_t>(data[i++]);
    auto len = static_cast<int64_t>(length);
    runs.push_back({start, len, style});
    if (len > std::numeric_limits<int64_t>::max() - start) return ErrInvalidAttributedString;
    start += len;
  }
  return runs;
}

support::Result<sketch::AttributedString> NewBPlistAttributedString(const layer::Layer& l) {
  auto value = NewAttributedStringValue(l);
  if (!value.ok()) return value.error();
  sketch::AttributedString out;
  out.cls = kClassName;
  out.value = std::move(*value);
  return out;
}

support::Result<sketch::AttributedStringValue> NewAttributedStringValue(const layer::Layer& l) {
  std::string_view archive;
  if (l.textLayer) archive = l.textLayer->attributedString.archivedAttributedString.archive;
  if (archive.empty()) return ErrInvalidAttributedString;

  support::Result<std::string> bytes = archive.find("\\/") == std::string_view::npos
                                           ? decodeBase64(archive)
                                           : decodeBase64(unescapeSlashes(archive));
  if (!bytes.ok()) return bytes.error();
  // The archive's objects are all dropped before this function returns.
  bplist::Scratch scratch;
  auto parsed = bplist::NewBPList(*bytes).Parse();
  if (!parsed.ok()) return parsed.error();
  // Nothing resolved: the archive's references were broken (already reported).
  const bplist::Dictionary* root = bplist::AsDictionary(*parsed);
  if (root == nullptr) return ErrInvalidAttributedString;

  std::string runTable;
  if (const bplist::Dictionary* info =
          bplist::AsDictionary(bplist::Lookup(*root, "NSAttributeInfo"))) {
    bplist::ObjectPtr data = bplist::Lookup(*info, "NS.data");
    if (!data) return ErrInvalidAttributedString;
    runTable = data->String();
  }

  sketch::AttributedStringValue value;
  value.cls = kClassName;
  if (bplist::ObjectPtr s = bplist::Lookup(*root, "NSString")) {
    if (s->ObjectType() == bplist::StringType) {
      value.text = s->String();
    } else if (const bplist::Dictionary* sd = bplist::AsDictionary(s)) {
      bplist::ObjectPtr ns = bplist::Lookup(*sd, "NS.string");
      if (!ns || ns->ObjectType() != bplist::StringType) return ErrInvalidAttributedString;
      value.text = ns->String();
    } else {
      support::Stdout("unknown NSString type " + support::Quote(s->String()) + "\n");
    }
  }

  auto& attributes = value.attributes.emplace();
  bplist::ObjectPtr attrs = bplist::Lookup(*root, "NSAttributes");
  if (!attrs) return value;
  const bplist::Dictionary* ad = bplist::AsDictionary(attrs);
  if (ad == nullptr) return ErrInvalidAttributedString;
  bplist::ObjectPtr cls = bplist::Lookup(*ad, "<class>");
  if (!cls) return value;
  std::string className = cls->String();
  if (className == "NSDictionary") {
    auto a = detail::parseAttribute(value.text, value.text.size(), 0, attrs);
    if (!a.ok()) return a.error();
    attributes.push_back(std::move(*a));
  } else if (className == "NSMutableArray") {
    const bplist::Array* styles = bplist::AsArray(bplist::Lookup(*ad, "NS.objects"));
    if (styles == nullptr) return ErrInvalidAttributedString;
    auto runs = ParseAttributeInfoData(runTable);
    if (!runs.ok()) return runs.error();
    attributes.reserve(runs->size());
    // Runs take the text from the front by bytes of its UTF-8 form, so a
    // run can end inside a character.
    std::string_view rest = value.text;
    const uint64_t budget = runBudget(bytes->size());
    uint64_t spent = 0;
    for (const auto& run : *runs) {
      if (static_cast<uint64_t>(run.length) > rest.size()) return ErrInvalidAttributedString;
      if (static_cast<uint64_t>(run.styleIndex) >= styles->size()) {
        return ErrInvalidAttributedString;
      }
      auto len = static_cast<size_t>(run.length);
      const bplist::ObjectPtr& style = (*styles)[static_cast<size_t>(run.styleIndex)];
      spent += (style ? style->Weight() : 1) + len;
      if (spent > budget) return ErrInvalidAttributedString;
      auto a = detail::parseAttribute(rest.substr(0, len), len, run.start, style);
      if (!a.ok()) return a.error();
      attributes.push_back(std::move(*a));
      rest.remove_prefix(len);
    }
  } else {
    support::Stdout("unknown NSAttributes class " + support::Quote(className) + "\n");
  }
  return value;
}

namespace detail {

support::Result<sketch::AttributedStringValueAttribute> parseAttribute(std::string_view text,
                                                                       uint64_t length,
                                                                       int64_t location,
                                                                       const bplist::ObjectPtr& o) {
  const bplist::Dictionary* d = bplist::AsDictionary(o);
  if (d == nullptr) return ErrInvalidAttributedString;
  const bplist::Array* keys = bplist::AsArray(bplist::Lookup(*d, "NS.keys"));
  const bplist::Array* objects = bplist::AsArray(bplist::Lookup(*d, "NS.objects"));
  if (keys == nullptr || objects == nullptr || objects->size() < keys->size()) {
    return ErrInvalidAttributedString;
  }

  sketch::AttributedStringValueAttribute out;
  for (size_t i = 0; i < keys->size(); ++i) {
    const bplist::ObjectPtr& k = (*keys)[i];
    const bplist::ObjectPtr& v = (*objects)[i];
    if (!k || !v) return ErrInvalidAttributedString;
    std::string key = k->String();
    if (key == "NSColor" || key == "MSAttributedStringColorDictionaryAttribute") {
      auto c = NewNSColor(v);
      if (!c.ok()) return c.error();
      out.nsColor = std::move(*c);
    } else if (key == "MSAttributedStringFontAttribute") {
      auto f = parseFontAttributes(v);
      if (!f.ok()) return f.error();
      out.nsFont = sketch::NSFont{};
      out.nsFont.attributes = std::move(*f);
    } else if (key == "NSParagraphStyle") {
      auto p = parseParagraphStyle(v);
      if (!p.ok()) return p.error();
      out.nsParagraphStyle = std::move(*p);
    } else if (key == "NSKern") {
      setNumber(key, v, out.nsKern);
    } else if (key == "NSUnderline") {
      setNumber(key, v, out.nsUnderline);
    } else if (key == "NSStrikethrough") {
      setNumber(key, v, out.nsStrikethrough);
    } else if (key == "NSBaselineOffset") {
      setNumber(key, v, out.nsBaselineOffset);
    } else if (key == "MSAttributedStringTextTransformAttribute") {
      bplist::PlainValue pv = v->Value();
      if (const auto* iv = std::get_if<int64_t>(&pv)) {
        out.textTransformAttribute = *iv;
      } else if (const auto* dv = std::get_if<double>(&pv)) {
        out.textTransformAttribute = truncateToInt(*dv);
      } else {
        printUnknownType(key, v, pv);
      }
    } else if (key == "NSSuperScript") {
      bplist::PlainValue pv = v->Value();
      const auto* iv = std::get_if<int64_t>(&pv);
      if (iv == nullptr) return ErrInvalidAttributedString;
      out.nsSuperScript = *iv;
    }
  }
  out.length = length;
  out.location = location;
  out.text = text;
  return out;
}

}  // namespace detail
}  // namespace text
