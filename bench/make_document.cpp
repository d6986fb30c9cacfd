// Writes a large, realistic Sketch document for whole-run benchmarks.
//
//   make_document --seed 1 --page-json-mb 60 --pages 8 --images 30 -o doc.sketch
//
// The same options give the same archive, byte for byte. The document looks
// like what a design team's file grows into: pages of artboards holding
// nested groups, rectangles, ovals, polygons, stars, free paths with curve
// points, boolean shape groups, bitmaps, image fills, text layers (newer ones
// with the JSON attributed string, older ones with the archived one: base64
// of a binary property list holding a keyed archive), symbol masters on a
// Symbols page and instances of them with overrides, symbols imported from
// libraries, shared layer and text styles, images, meta.json listing pages
// and artboards, and a preview picture. Entries are deflated as the
// application stores them.
//
// Size is set by the amount of page JSON (MB = 10^6 bytes); pages get
// unequal shares of it, as real documents do.
//
// Shapes (--shape; the same amount of page JSON, laid out otherwise):
//   standard  the document above (the default; its archives do not change).
//   deep      few, large pages (3 by default: two of artboards, the Symbols
//             page a fifth of their size) of few artboards of 2 to 8 MB
//             each, whose layers are mostly trees of groups nested 12 to 30
//             levels deep, with ordinary layers and small groups at every
//             level, and a second, shallower branch where the budget allows.
//               make_document --shape deep --seed 1 --page-json-mb 60 -o doc60-deep.sketch
//             gives pages of 23 and 32 MB (4 and 7 artboards) and a Symbols
//             page of 5.6 MB.
//   icons     an icon set: many pages (MB / 2.05 by default), one set each,
//             of 0.68 to 1.32 times the average page (MB / pages) and at
//             most one small icon more, each holding icons: small artboards
//             or symbol masters (16 to 48 points) of 5 to 30 shapes (paths
//             mostly, some in boolean shape groups or small groups) with one
//             fill or one stroke, 16 to 140 KB each (40 KB the median). An
//             average page near 2.05 MB (the default, or 70 MB in 34 pages)
//             gives pages of 1.4 to 2.8 MB, about 40 icons each:
//               make_document --shape icons --seed 1 --page-json-mb 70 --pages 34 --images 4 -o doc-icons.sketch
//
// Stress documents (instead of a shape; no shared styles, since every
// output file repeats them, and no images unless --images is given):
//   --top-layers N     one page of N small top-level layers (empty
//                      artboards, slices, hotspots, groups of one slice)
//                      with only their class, id, frame and name, about
//                      155 bytes each: 200,000 give 31 MB of page JSON and
//                      200,000 output files.
//                        make_document --top-layers 200000 -o wide200k.sketch
//   --token-page-mib M one page object with no layers and, under a key the
//                      converter's reader skips ("x"), an array of M MiB of
//                      "0," tokens (M * 2^19 zeros). Its deflate stream is
//                      made of 171-byte copies (testkit::zip::Repeat), so it
//                      expands 76 times, below the converter's limit for
//                      held entries (100 times), and it is written without
//                      the inflated page ever being in memory: M = 1024
//                      gives a 14 MB archive. A page of 1 GiB is past the
//                      converter's default limit on held inflated bytes
//                      (VANDRIX_MAX_INFLATED_BYTES, 1 GiB in all).
//                        make_document --token-page-mib 1024 -o tokens1g.sketch

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testkit/base64.h"
#include "testkit/plist.h"
#include "testkit/zip.h"

namespace {

// ---------------------------------------------------------------------------
// Random numbers: splitmix64, so a seed fixes every byte of the output.

class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  uint64_t next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  // An integer in [lo, hi].
  int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<uint64_t>(hi - lo + 1)); }
  bool chance(double p) { return uniform() < p; }
  template <typename T>
  const T& pick(const std::vector<T>& v) {
    return v[next() % v.size()];
  }

 private:
  uint64_t s_;
};

// ---------------------------------------------------------------------------
// JSON text helpers. Documents are written compactly, keys in the order the
// application writes them.

void appendNum(std::string& out, double v) {
  if (v == std::floor(v) && std::fabs(v) < 1e15) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(v));
    out.append(buf, r.ptr);
    return;
  }
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void appendInt(std::string& out, long long v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void appendStr(std::string& out, std::string_view s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

std::string fmtPoint(double x, double y) {
  std::string s = "{";
  appendNum(s, x);
  s += ", ";
  appendNum(s, y);
  s += '}';
  return s;
}

std::string fmtRect(double x, double y, double w, double h) {
  return "{" + fmtPoint(x, y) + ", " + fmtPoint(w, h) + "}";
}

// ---------------------------------------------------------------------------
// Keyed archives for archived attributed strings, on the test kit's property
// list writer. References are laid out at the end, so their width fits the
// object count; integers and UIDs take the widths the archiver gives them.

using PlistWriter = testkit::plist::Writer;

int integer(PlistWriter& w, int64_t v) {
  int width = v >= 0 && v < 0x100 ? 1 : v >= 0 && v < 0x10000 ? 2 : 8;
  return w.Int(static_cast<uint64_t>(v), width);
}

int uid(PlistWriter& w, uint64_t v) { return w.Uid(v, v < 0x100 ? 1 : 2); }

// A keyed archive: "$objects" entries refer to each other through UIDs.
class KeyedArchive {
 public:
  KeyedArchive() : w_(0) { add(w_.String("$null")); }
  PlistWriter& w() { return w_; }
  int add(int obj) {
    objects_.push_back(obj);
    return static_cast<int>(objects_.size() - 1);
  }
  void set(int slot, int obj) { objects_[slot] = obj; }
  int U(int index) { return uid(w_, static_cast<uint64_t>(index)); }
  // A string of "$objects", one slot per text.
  int str(const std::string& text) {
    auto it = strings_.find(text);
    if (it != strings_.end()) return it->second;
    return strings_[text] = add(w_.Key(text));
  }
  int cls(const std::string& name, const std::vector<std::string>& supers) {
    auto it = classes_.find(name);
    if (it != classes_.end()) return it->second;
    std::vector<int> names{w_.Key(name)};
    for (const auto& s : supers) names.push_back(w_.Key(s));
    int c = add(w_.Dict(std::vector<std::pair<std::string, int>>{
        {"$classes", w_.Array(names)}, {"$classname", w_.Key(name)}}));
    return classes_[name] = c;
  }
  // Objects are appended before their class, as the archiver does: the
  // object's slot is taken first.
  int object(const std::string& name, const std::vector<std::string>& supers,
             std::vector<std::pair<std::string, int>> entries) {
    int slot = add(-1);
    entries.emplace_back("$class", U(cls(name, supers)));
    objects_[slot] = w_.Dict(entries);
    return slot;
  }
  int nsDict(const std::vector<std::pair<std::string, int>>& entries) {
    std::vector<int> keys, values;
    for (const auto& kv : entries) {
      keys.push_back(U(str(kv.first)));
      values.push_back(kv.second);
    }
    return object("NSDictionary", {"NSObject"},
                  {{"NS.keys", w_.Array(keys)}, {"NS.objects", w_.Array(values)}});
  }
  std::string finish(int root) {
    int top = w_.Dict(std::vector<std::pair<std::string, int>>{{"root", U(root)}});
    int objs = w_.Array(objects_);
    int archive = w_.Dict(std::vector<std::pair<std::string, int>>{
        {"$version", integer(w_, 100000)},
        {"$objects", objs},
        {"$archiver", w_.Key("NSKeyedArchiver")},
        {"$top", top}});
    return w_.Finish(archive);
  }

 private:
  PlistWriter w_;
  std::vector<int> objects_;
  std::map<std::string, int> classes_;
  std::map<std::string, int> strings_;
};

// ---------------------------------------------------------------------------
// Vocabulary.

const std::vector<std::string> kWords = {
    "account", "settings", "profile", "search", "results", "checkout", "payment", "order",
    "history", "message", "inbox", "notification", "onboarding", "welcome", "login", "sign up",
    "dashboard", "overview", "analytics", "report", "calendar", "event", "details", "map",
    "list", "card", "gallery", "photo", "video", "player", "share", "comment", "like", "follow",
    "friends", "team", "project", "task", "done", "edit", "delete", "save", "cancel", "back",
    "next", "continue", "help", "support", "privacy", "terms", "language", "dark mode"};
const std::vector<std::string> kLorem = {
    "Lorem ipsum dolor sit amet, consectetur adipiscing elit.",
    "Sed do eiusmod tempor incididunt ut labore et dolore magna aliqua.",
    "Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris.",
    "Duis aute irure dolor in reprehenderit in voluptate velit esse.",
    "Excepteur sint occaecat cupidatat non proident, sunt in culpa.",
    "Your order #4821 has shipped and arrives Tuesday.",
    "Tap \"Continue\" to accept the new terms.",
    "Caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9\x65 \xE2\x80\x94 \xE2\x82\xAC" "4,50",
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88",
    "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80!",
    "Great job! \xF0\x9F\x8E\x89 You finished all tasks.",
    "Line one\nLine two\tafter a tab"};
// Older documents only carry ASCII texts in their archives here, so run
// lengths in bytes and in UTF-16 units agree.
const std::vector<std::string> kArchivedTexts = {
    "Sign in", "Forgot password?", "Create account", "Search", "Welcome back",
    "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor.",
    "Settings", "Notifications", "Total: $1,280.00", "Read more", "Terms of Service",
    "Your changes have been saved."};
const std::vector<std::string> kFonts = {
    "Helvetica", "Helvetica-Bold", "SFProText-Regular", "SFProText-Semibold",
    "SFProDisplay-Bold", "Roboto-Regular", "Roboto-Medium", "Inter-Regular",
    "Inter-SemiBold", "OpenSans-Regular"};

// ---------------------------------------------------------------------------
// The document model the generator keeps while writing.

struct Options {
  uint64_t seed = 1;
  double pageJsonMB = 60;
  int pages = 8;
  int images = 30;
  double archivedShare = 0.3;  // share of text layers in the archived form
  std::string output = "document.sketch";
  std::string shape = "standard";  // standard, deep or icons
  long topLayers = 0;              // > 0: the wide page instead
  long tokenPageMiB = 0;           // > 0: the token page instead
};

struct SymbolInfo {
  std::string objectID;
  std::string symbolID;
  std::string name;
  std::vector<std::string> textIDs;    // text layers an override can change
  std::vector<std::string> imageIDs;   // bitmaps an override can change
  std::vector<std::string> nestedIDs;  // nested instances an override can swap
  std::vector<std::string> shapeIDs;   // shapes whose style an override can change
};

struct SharedStyleInfo {
  std::string id;
  std::string name;
  std::string value;  // the style JSON
};

struct ArtboardInfo {
  std::string id;
  std::string name;
};

struct PageInfo {
  std::string id;
  std::string name;
  std::vector<ArtboardInfo> artboards;
};

class Generator {
 public:
  explicit Generator(const Options& o) : opt_(o), rng_(o.seed) {}

  int run();

 private:
  // ----- small values
  std::string uuid() {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Version 4 layout, as the application makes them.
    std::string s(36, '-');
    uint64_t bits[2] = {rng_.next(), rng_.next()};
    for (int i = 0, k = 0; i < 36; ++i) {
      if (i == 8 || i == 13 || i == 18 || i == 23) continue;
      s[i] = kHex[bits[k / 16] >> (4 * (k % 16)) & 15];
      ++k;
    }
    s[14] = '4';
    s[19] = kHex[8 + (bits[1] >> 62)];
    return s;
  }
  std::string sha1Name() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s(40, '0');
    for (char& c : s) c = kHex[rng_.next() & 15];
    return s;
  }
  // Coordinates: mostly whole or half points, sometimes the long fractions
  // that dragging and scaling leave behind.
  double coord(double max) {
    double v = rng_.uniform() * max;
    int kind = rng_.range(0, 19);
    if (kind < 14) return std::round(v);
    if (kind < 19) return std::round(v * 2) / 2;
    return v;
  }
  // Colour components: 8-bit values as the colour picker stores them.
  double component() {
    int k = rng_.range(0, 255);
    if (rng_.chance(0.3)) return k < 128 ? 0 : 1;
    return k / 255.0;
  }
  std::string words(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      if (i) s += ' ';
      s += rng_.pick(kWords);
    }
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 32);
    return s;
  }
  std::string imageRef() { return "images/" + rng_.pick(imageNames_) + ".png"; }

  // ----- style pieces
  // Colours: mostly the document's palette, as design systems use them.
  void color(std::string& o) {
    if (palette_.empty()) {
      for (int i = 0; i < 24; ++i) {
        std::string c = R"({"_class":"color","alpha":)";
        appendNum(c, i < 20 ? 1 : std::round(rng_.uniform() * 100) / 100);
        c += R"(,"blue":)";
        appendNum(c, component());
        c += R"(,"green":)";
        appendNum(c, component());
        c += R"(,"red":)";
        appendNum(c, component());
        c += '}';
        palette_.push_back(std::move(c));
      }
    }
    if (rng_.chance(0.8)) {
      o += rng_.pick(palette_);
      return;
    }
    o += R"({"_class":"color","alpha":)";
    appendNum(o, rng_.chance(0.85) ? 1 : std::round(rng_.uniform() * 100) / 100);
    o += R"(,"blue":)";
    appendNum(o, component());
    o += R"(,"green":)";
    appendNum(o, component());
    o += R"(,"red":)";
    appendNum(o, component());
    o += '}';
  }
  void contextSettings(std::string& o, bool rich) {
    o += R"({"_class":"graphicsContextSettings","blendMode":)";
    appendInt(o, rich && rng_.chance(0.1) ? rng_.range(1, 15) : 0);
    o += R"(,"opacity":)";
    appendNum(o, rich && rng_.chance(0.2) ? std::round(rng_.uniform() * 100) / 100 : 1);
    o += '}';
  }
  void gradient(std::string& o) {
    int type = rng_.chance(0.7) ? 0 : rng_.range(1, 2);
    o += R"({"_class":"gradient","elipseLength":)";
    appendNum(o, type == 1 ? 1 : 0);
    o += R"(,"from":")";
    o += type == 0 ? fmtPoint(0.5, 0) : fmtPoint(0.5, 0.5);
    o += R"(","gradientType":)";
    appendInt(o, type);
    o += R"(,"to":")";
    o += type == 0 ? fmtPoint(0.5, 1) : fmtPoint(1, 0.5);
    o += R"(","stops":[)";
    int n = rng_.range(2, 4);
    for (int i = 0; i < n; ++i) {
      if (i) o += ',';
      o += R"({"_class":"gradientStop","color":)";
      color(o);
      o += R"(,"position":)";
      appendNum(o, static_cast<double>(i) / (n - 1));
      o += '}';
    }
    o += "]}";
  }
  void fill(std::string& o, bool allowImage) {
    int type = rng_.range(0, 9) < 7 ? 0 : 1;
    if (allowImage && rng_.chance(0.08)) type = 4;
    o += R"({"_class":"fill","isEnabled":)";
    o += rng_.chance(0.95) ? "true" : "false";
    o += R"(,"fillType":)";
    appendInt(o, type);
    o += R"(,"color":)";
    color(o);
    o += R"(,"contextSettings":)";
    contextSettings(o, true);
    o += R"(,"gradient":)";
    gradient(o);
    if (type == 4) {
      o += R"(,"image":{"_class":"MSJSONFileReference","_ref_class":"MSImageData","_ref":")";
      o += imageRef();
      o += R"("})";
    }
    o += R"(,"noiseIndex":0,"noiseIntensity":0,"patternFillType":)";
    appendInt(o, type == 4 ? rng_.range(0, 3) : 1);
    o += R"(,"patternTileScale":1})";
  }
  void border(std::string& o) {
    o += R"({"_class":"border","isEnabled":true,"fillType":0,"color":)";
    color(o);
    o += R"(,"contextSettings":)";
    contextSettings(o, false);
    o += R"(,"gradient":)";
    gradient(o);
    o += R"(,"position":)";
    appendInt(o, rng_.range(0, 2));
    o += R"(,"thickness":)";
    appendNum(o, rng_.range(1, 4));
    o += '}';
  }
  void shadow(std::string& o, bool inner) {
    o += inner ? R"({"_class":"innerShadow")" : R"({"_class":"shadow")";
    o += R"(,"isEnabled":true,"blurRadius":)";
    appendNum(o, rng_.range(0, 24));
    o += R"(,"color":)";
    color(o);
    o += R"(,"contextSettings":)";
    contextSettings(o, false);
    o += R"(,"offsetX":)";
    appendNum(o, rng_.range(-4, 4));
    o += R"(,"offsetY":)";
    appendNum(o, rng_.range(0, 12));
    o += R"(,"spread":)";
    appendNum(o, rng_.range(0, 4));
    o += '}';
  }
  void encodedAttributes(std::string& o, const std::string& font, double size) {
    o += R"({"MSAttributedStringFontAttribute":{"_class":"fontDescriptor","attributes":{"name":)";
    appendStr(o, font);
    o += R"(,"size":)";
    appendNum(o, size);
    o += R"(}},"MSAttributedStringColorAttribute":)";
    color(o);
    if (rng_.chance(0.5)) {
      o += R"(,"kerning":)";
      appendNum(o, rng_.chance(0.5) ? 0 : std::round(rng_.uniform() * 40 - 20) / 100);
    }
    o += R"(,"textStyleVerticalAlignmentKey":0,"paragraphStyle":{"_class":"paragraphStyle","alignment":)";
    appendInt(o, rng_.range(0, 2));
    if (rng_.chance(0.6)) {
      double lh = std::round(size * 1.3);
      o += R"(,"maximumLineHeight":)";
      appendNum(o, lh);
      o += R"(,"minimumLineHeight":)";
      appendNum(o, lh);
    }
    if (rng_.chance(0.2)) o += R"(,"paragraphSpacing":8)";
    o += R"(}})";
  }
  // kind: 0 plain, 1 shape, 2 text
  void style(std::string& o, int kind, const std::string* font = nullptr, double size = 0) {
    o += R"({"_class":"style","do_objectID":")";
    o += uuid();
    o += R"(","endMarkerType":0,"miterLimit":10,"startMarkerType":0,"windingRule":1,"blur":{"_class":"blur","isEnabled":)";
    bool blurOn = kind == 1 && rng_.chance(0.03);
    o += blurOn ? "true" : "false";
    o += R"(,"center":"{0.5, 0.5}","motionAngle":0,"radius":)";
    appendNum(o, blurOn ? rng_.range(2, 30) : 10);
    o += R"(,"saturation":1,"type":0},"borderOptions":{"_class":"borderOptions","isEnabled":true,"dashPattern":[)";
    if (kind == 1 && rng_.chance(0.1)) o += "4,2";
    o += R"(],"lineCapStyle":0,"lineJoinStyle":0},"borders":[)";
    if (kind == 1 && rng_.chance(0.35)) border(o);
    o += R"(],"colorControls":{"_class":"colorControls","isEnabled":false,"brightness":0,"contrast":1,"hue":0,"saturation":1},"contextSettings":)";
    contextSettings(o, kind != 0);
    o += R"(,"fills":[)";
    if (kind == 1) {
      int n = rng_.chance(0.85) ? 1 : 2;
      for (int i = 0; i < n; ++i) {
        if (i) o += ',';
        fill(o, true);
      }
    }
    o += R"(],"innerShadows":[)";
    if (kind == 1 && rng_.chance(0.05)) shadow(o, true);
    o += R"(],"shadows":[)";
    if (kind == 1 && rng_.chance(0.2)) shadow(o, false);
    o += ']';
    if (kind == 2) {
      o += R"(,"textStyle":{"_class":"textStyle","encodedAttributes":)";
      encodedAttributes(o, *font, size);
      o += R"(,"verticalAlignment":0})";
    }
    o += '}';
  }

  // The style of an icon's shape: one solid fill, or a stroke with round
  // caps and joins, in one of a few colours, as icon sets are drawn.
  void iconStyle(std::string& o) {
    if (palette_.empty()) {
      std::string scratch;
      color(scratch);  // makes the palette
    }
    o += R"(,"style":{"_class":"style","do_objectID":")";
    o += uuid();
    o += R"(","endMarkerType":0,"miterLimit":10,"startMarkerType":0,"windingRule":)";
    appendInt(o, rng_.chance(0.8) ? 1 : 0);
    const bool stroked = rng_.chance(0.4);
    o += R"(,"blur":{"_class":"blur","isEnabled":false,"center":"{0.5, 0.5}","motionAngle":0,"radius":10,"saturation":1,"type":0},"borderOptions":{"_class":"borderOptions","isEnabled":true,"dashPattern":[],"lineCapStyle":)";
    o += stroked ? "1" : "0";
    o += R"(,"lineJoinStyle":)";
    o += stroked ? "1" : "0";
    o += R"(},"borders":[)";
    if (stroked) {
      o += R"({"_class":"border","isEnabled":true,"fillType":0,"color":)";
      o += palette_[rng_.range(0, 3)];
      o += R"(,"contextSettings":{"_class":"graphicsContextSettings","blendMode":0,"opacity":1},"gradient":)";
      gradient(o);
      o += R"(,"position":)";
      appendInt(o, rng_.chance(0.8) ? 0 : 1);
      o += R"(,"thickness":)";
      appendNum(o, rng_.pick(std::vector<double>{1, 1.5, 2, 2}));
      o += '}';
    }
    o += R"(],"colorControls":{"_class":"colorControls","isEnabled":false,"brightness":0,"contrast":1,"hue":0,"saturation":1},"contextSettings":{"_class":"graphicsContextSettings","blendMode":0,"opacity":1},"fills":[)";
    if (!stroked) {
      o += R"({"_class":"fill","isEnabled":true,"fillType":0,"color":)";
      o += palette_[rng_.range(0, 3)];
      o += R"(,"contextSettings":{"_class":"graphicsContextSettings","blendMode":0,"opacity":1},"gradient":)";
      gradient(o);
      o += R"(,"noiseIndex":0,"noiseIntensity":0,"patternFillType":1,"patternTileScale":1})";
    }
    o += R"(],"innerShadows":[],"shadows":[]})";
  }

  // ----- layers
  struct Frame {
    double x, y, w, h;
  };
  void frame(std::string& o, const Frame& f) {
    o += R"({"_class":"rect","constrainProportions":false,"height":)";
    appendNum(o, f.h);
    o += R"(,"width":)";
    appendNum(o, f.w);
    o += R"(,"x":)";
    appendNum(o, f.x);
    o += R"(,"y":)";
    appendNum(o, f.y);
    o += '}';
  }
  Frame childFrame(const Frame& parent) {
    double w = std::max(4.0, coord(parent.w * 0.9));
    double h = std::max(4.0, coord(parent.h * 0.6));
    return {coord(std::max(1.0, parent.w - w)), coord(std::max(1.0, parent.h - h)), w, h};
  }
  // The keys every layer carries, up to and excluding "style".
  void base(std::string& o, const char* cls, const std::string& id, const std::string& name,
            const Frame& f) {
    o += R"({"_class":")";
    o += cls;
    o += R"(","do_objectID":")";
    o += id;
    o += R"(","booleanOperation":-1,"exportOptions":{"_class":"exportOptions","exportFormats":[)";
    if (rng_.chance(0.04)) {
      o += R"({"_class":"exportFormat","absoluteSize":0,"fileFormat":"png","name":"","namingScheme":0,"scale":2,"visibleScaleType":0})";
    }
    o += R"(],"includedLayerIds":[],"layerOptions":0,"shouldTrim":false},"frame":)";
    frame(o, f);
    o += R"(,"isFixedToViewport":false,"isFlippedHorizontal":false,"isFlippedVertical":)";
    o += rng_.chance(0.02) ? "true" : "false";
    o += R"(,"isLocked":)";
    o += rng_.chance(0.03) ? "true" : "false";
    o += R"(,"isVisible":)";
    o += rng_.chance(0.97) ? "true" : "false";
    o += R"(,"layerListExpandedType":)";
    appendInt(o, rng_.range(0, 2));
    o += R"(,"name":)";
    appendStr(o, name);
    o += R"(,"nameIsFixed":)";
    o += rng_.chance(0.3) ? "true" : "false";
    o += R"(,"resizingConstraint":)";
    appendInt(o, rng_.chance(0.7) ? 63 : rng_.range(0, 63));
    o += R"(,"resizingType":0,"rotation":)";
    appendNum(o, rng_.chance(0.04) ? rng_.range(-180, 180) : 0);
    o += R"(,"shouldBreakMaskChain":false)";
    if (rng_.chance(0.03)) {
      o += R"(,"userInfo":{"com.animaapp.stc-sketch-plugin":{"kModelPropertiesKey":{"id":")";
      o += uuid();
      o += R"("}}})";
    }
    if (!artboardIDs_.empty() && rng_.chance(0.02)) {
      o += R"(,"flow":{"_class":"MSImmutableFlowConnection","animationType":0,"destinationArtboardID":")";
      o += rng_.pick(artboardIDs_);
      o += R"("})";
    }
  }
  // A layer using a shared style holds a copy of it under its own id.
  void sharedStyle(std::string& o, const SharedStyleInfo& s) {
    static constexpr std::string_view kHead = R"({"_class":"style","do_objectID":")";
    o += R"(,"sharedStyleID":")";
    o += s.id;
    o += R"(","style":)";
    o += kHead;
    o += uuid();
    o.append(s.value, kHead.size() + 36);
  }
  void sharedOrOwnStyle(std::string& o, const std::vector<SharedStyleInfo>& shared, int kind,
                        const std::string* font = nullptr, double size = 0) {
    if (iconStyles_ && kind == 1) {
      iconStyle(o);
      return;
    }
    if (!shared.empty() && rng_.chance(0.25)) {
      sharedStyle(o, rng_.pick(shared));
      return;
    }
    o += R"(,"style":)";
    style(o, kind, font, size);
  }
  void curvePoint(std::string& o, double px, double py, bool curve, double cx1, double cy1,
                  double cx2, double cy2, double radius) {
    o += R"({"_class":"curvePoint","cornerRadius":)";
    appendNum(o, radius);
    o += R"(,"cornerStyle":0,"curveFrom":")";
    o += curve ? fmtPoint(cx1, cy1) : fmtPoint(px, py);
    o += R"(","curveMode":)";
    appendInt(o, curve ? rng_.range(2, 4) : 1);
    o += R"(,"curveTo":")";
    o += curve ? fmtPoint(cx2, cy2) : fmtPoint(px, py);
    o += R"(","hasCurveFrom":)";
    o += curve ? "true" : "false";
    o += R"(,"hasCurveTo":)";
    o += curve ? "true" : "false";
    o += R"(,"point":")";
    o += fmtPoint(px, py);
    o += R"("})";
  }
  // Points are relative to the frame, as the application stores them.
  void pathTail(std::string& o, bool closed, const std::vector<std::pair<double, double>>& pts,
                bool curves, double radius) {
    o += R"(,"edited":)";
    o += curves ? "true" : "false";
    o += R"(,"isClosed":)";
    o += closed ? "true" : "false";
    o += R"(,"pointRadiusBehaviour":1,"points":[)";
    for (size_t i = 0; i < pts.size(); ++i) {
      if (i) o += ',';
      bool c = curves && rng_.chance(0.6);
      double dx = std::round(rng_.uniform() * 32 - 16) / 128, dy = std::round(rng_.uniform() * 32 - 16) / 128;
      curvePoint(o, pts[i].first, pts[i].second, c, pts[i].first + dx, pts[i].second + dy,
                 pts[i].first - dx, pts[i].second - dy, radius);
    }
    o += ']';
  }
  void rectangle(std::string& o, const Frame& f, std::vector<std::string>* ids) {
    std::string id = uuid();
    if (ids) ids->push_back(id);
    base(o, "rectangle", id, rng_.chance(0.5) ? "Rectangle" : words(1) + " background", f);
    sharedOrOwnStyle(o, layerStyles_, 1);
    double r = rng_.chance(0.5) ? rng_.range(2, 16) : 0;
    if (rng_.chance(0.03)) o += R"(,"hasClippingMask":true,"clippingMaskMode":0)";
    pathTail(o, true, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, false, r);
    o += R"(,"fixedRadius":)";
    appendNum(o, r);
    o += R"(,"hasConvertedToNewRoundCorners":true,"needsConvertionToNewRoundCorners":false})";
  }
  void oval(std::string& o, const Frame& f, std::vector<std::string>* ids) {
    std::string id = uuid();
    if (ids) ids->push_back(id);
    base(o, "oval", id, "Oval", f);
    sharedOrOwnStyle(o, layerStyles_, 1);
    o += R"(,"edited":false,"isClosed":true,"pointRadiusBehaviour":1,"points":[)";
    const double k = 0.22385762510000001;
    curvePoint(o, 0.5, 1, true, 0.5 + k, 1, 0.5 - k, 1, 0);
    o += ',';
    curvePoint(o, 1, 0.5, true, 1, 0.5 - k, 1, 0.5 + k, 0);
    o += ',';
    curvePoint(o, 0.5, 0, true, 0.5 - k, 0, 0.5 + k, 0, 0);
    o += ',';
    curvePoint(o, 0, 0.5, true, 0, 0.5 + k, 0, 0.5 - k, 0);
    o += "]}";
  }
  void polygonLike(std::string& o, const Frame& f, std::vector<std::string>* ids) {
    int kind = rng_.range(0, 2);
    const char* cls = kind == 0 ? "triangle" : kind == 1 ? "polygon" : "star";
    std::string id = uuid();
    if (ids) ids->push_back(id);
    base(o, cls, id, kind == 0 ? "Triangle" : kind == 1 ? "Polygon" : "Star", f);
    sharedOrOwnStyle(o, layerStyles_, 1);
    int n = kind == 0 ? 3 : rng_.range(5, 8);
    std::vector<std::pair<double, double>> pts;
    int total = kind == 2 ? 2 * n : n;
    for (int i = 0; i < total; ++i) {
      double a = 2 * M_PI * i / total - M_PI / 2;
      double r = kind == 2 && i % 2 ? 0.25 : 0.5;
      pts.emplace_back(0.5 + r * std::cos(a), 0.5 + r * std::sin(a));
    }
    pathTail(o, true, pts, false, 0);
    o += R"(,"numberOfPoints":)";
    appendInt(o, n);
    if (kind == 2) o += R"(,"radius":0.5)";
    o += '}';
  }
  void shapePath(std::string& o, const Frame& f, std::vector<std::string>* ids, int boolOp = -1) {
    std::string id = uuid();
    if (ids) ids->push_back(id);
    base(o, "shapePath", id, rng_.chance(0.5) ? "Path" : "Combined Shape", f);
    if (boolOp >= 0) {
      // The boolean operation of a shape group's child replaces the default.
      size_t at = o.rfind(R"("booleanOperation":-1)");
      o.replace(at, 21, "\"booleanOperation\":" + std::to_string(boolOp));
    }
    sharedOrOwnStyle(o, layerStyles_, 1);
    // Icons are drawn with fewer points.
    int n = iconStyles_ ? (rng_.chance(0.85) ? rng_.range(3, 10) : rng_.range(12, 24))
                        : rng_.chance(0.8) ? rng_.range(3, 12) : rng_.range(20, 60);
    std::vector<std::pair<double, double>> pts;
    // Drawn points sit on a fine grid; transformed ones carry long fractions.
    bool exact = rng_.chance(0.3);
    auto at = [&] { return exact ? rng_.uniform() : std::round(rng_.uniform() * 64) / 64; };
    for (int i = 0; i < n; ++i) pts.emplace_back(at(), at());
    pathTail(o, rng_.chance(0.8), pts, true, 0);
    o += '}';
  }
  void shapeGroup(std::string& o, const Frame& f, std::vector<std::string>* ids) {
    std::string id = uuid();
    if (ids) ids->push_back(id);
    base(o, "shapeGroup", id, "Combined Shape", f);
    sharedOrOwnStyle(o, layerStyles_, 1);
    o += R"(,"hasClickThrough":false,"groupLayout":{"_class":"MSImmutableFreeformGroupLayout"},"layers":[)";
    int n = rng_.range(2, 4);
    for (int i = 0; i < n; ++i) {
      if (i) o += ',';
      shapePath(o, childFrame(f), nullptr, i == 0 ? 0 : rng_.range(0, 3));
    }
    o += R"(],"windingRule":1})";
  }
  std::string archivedString(const std::string& text, const std::string& font, double size) {
    KeyedArchive a;
    PlistWriter& w = a.w();
    // The runs: split the text into one to three runs over one or two
    // attribute dictionaries.
    std::vector<std::pair<int, int>> runs;  // (length, style)
    int styles = text.size() > 8 && rng_.chance(0.4) ? 2 : 1;
    if (styles == 1) {
      runs.push_back({static_cast<int>(text.size()), 0});
    } else {
      int cut = static_cast<int>(text.size()) / 3 + rng_.range(0, static_cast<int>(text.size()) / 3);
      runs.push_back({cut, 0});
      runs.push_back({static_cast<int>(text.size()) - cut, 1});
    }
    auto attrDict = [&](double sz) {
      int fontAttrs = a.nsDict({{"NSFontNameAttribute", a.U(a.str(font))},
                                {"NSFontSizeAttribute", a.U(a.add(integer(w, static_cast<int64_t>(sz))))}});
      int fontDesc = a.object("NSFontDescriptor", {"NSObject"},
                              {{"NSFontDescriptorAttributes", a.U(fontAttrs)}});
      char comps[96];
      double r = component(), g = component(), b = component();
      std::snprintf(comps, sizeof comps, "%.9g %.9g %.9g 1", r, g, b);
      char rgb[96];
      std::snprintf(rgb, sizeof rgb, "%.9g %.9g %.9g", r, g, b);
      int space = a.object("NSColorSpace", {"NSObject"}, {{"NSID", integer(w, 7)}});
      int color = a.object("NSColor", {"NSObject"},
                           {{"NSColorSpace", integer(w, 1)},
                            {"NSComponents", w.Data(comps)},
                            {"NSCustomColorSpace", a.U(space)},
                            {"NSRGB", w.Data(std::string(rgb) + '\0')}});
      std::vector<std::pair<std::string, int>> para{
          {"NSAlignment", integer(w, rng_.range(0, 2))},
          {"NSAllowsTighteningForTruncation", integer(w, 1)},
          {"NSTabStops", a.U(0)}};
      if (rng_.chance(0.6)) {
        double lh = std::round(sz * 1.3);
        para.emplace_back("NSMaxLineHeight", integer(w, static_cast<int64_t>(lh)));
        para.emplace_back("NSMinLineHeight", integer(w, static_cast<int64_t>(lh)));
      }
      int paragraph = a.object("NSMutableParagraphStyle", {"NSParagraphStyle", "NSObject"}, para);
      std::vector<std::pair<std::string, int>> entries{
          {"MSAttributedStringFontAttribute", a.U(fontDesc)},
          {"NSColor", a.U(color)},
          {"NSParagraphStyle", a.U(paragraph)}};
      if (rng_.chance(0.5)) entries.emplace_back("NSKern", a.U(a.add(w.Real(rng_.chance(0.5) ? 0 : 0.5))));
      return a.nsDict(entries);
    };
    int root = a.add(-1);
    std::vector<std::pair<std::string, int>> rootEntries;
    int str = a.object("NSMutableString", {"NSString", "NSObject"},
                       {{"NS.string", w.String(text)}});
    std::vector<int> dicts;
    for (int i = 0; i < styles; ++i) dicts.push_back(a.U(attrDict(i ? size * 1.25 : size)));
    int attrs = a.object("NSMutableArray", {"NSArray", "NSObject"},
                         {{"NS.objects", w.Array(dicts)}});
    std::string table;
    for (auto [len, st] : runs) {
      unsigned v = static_cast<unsigned>(len);
      while (v >= 128) {
        table += static_cast<char>(0x80 | (v & 0x7F));
        v >>= 7;
      }
      table += static_cast<char>(v);
      table += static_cast<char>(st);
    }
    int info = a.object("NSMutableData", {"NSData", "NSObject"}, {{"NS.data", w.Data(table)}});
    // The root object takes the first slot after "$null", like the archiver.
    int rootCls = a.cls("NSConcreteAttributedString", {"NSAttributedString", "NSObject"});
    // Rewrite the reserved slot now that the referenced objects exist.
    rootEntries = {{"NSString", a.U(str)},
                   {"NSAttributes", a.U(attrs)},
                   {"NSAttributeInfo", a.U(info)},
                   {"$class", a.U(rootCls)}};
    a.set(root, w.Dict(rootEntries));
    std::string b64 = testkit::Base64(a.finish(root));
    return b64;
  }

  void text(std::string& o, const Frame& pf, std::vector<std::string>* ids) {
    std::string id = uuid();
    if (ids) ids->push_back(id);
    bool archived = rng_.chance(opt_.archivedShare);
    std::string content = archived ? rng_.pick(kArchivedTexts)
                                   : (rng_.chance(0.6) ? words(rng_.range(1, 4)) : rng_.pick(kLorem));
    const std::string& font = rng_.pick(kFonts);
    fontsUsed_[font] = true;
    double size = rng_.pick(std::vector<double>{11, 12, 13, 14, 15, 16, 17, 20, 24, 28, 34});
    Frame f = childFrame(pf);
    f.h = std::round(size * 1.3 * (1 + content.size() / 60));
    base(o, "text", id, content.size() > 40 ? content.substr(0, 24) : content, f);
    if (!textStyles_.empty() && rng_.chance(0.3)) {
      sharedStyle(o, rng_.pick(textStyles_));
    } else {
      o += R"(,"style":)";
      style(o, 2, &font, size);
    }
    o += R"(,"attributedString":{"_class":"attributedString",)";
    if (archived) {
      std::string b64 = archivedString(content, font, size);
      // Older documents escape the slashes of the base64 text.
      std::string escaped;
      escaped.reserve(b64.size() + 64);
      for (char c : b64) {
        if (c == '/') escaped += '\\';
        escaped += c;
      }
      o += R"("archivedAttributedString":{"_archive":")";
      o += escaped;
      o += R"("}})";
    } else {
      o += R"("string":)";
      appendStr(o, content);
      o += R"(,"attributes":[)";
      // Runs count UTF-16 units of the string.
      int len = 0;
      for (unsigned char c : content) len += (c & 0xC0) != 0x80 ? (c >= 0xF0 ? 2 : 1) : 0;
      int runs = len > 10 && rng_.chance(0.3) ? 2 : 1;
      int cut = runs == 2 ? len / 2 : len;
      for (int i = 0; i < runs; ++i) {
        if (i) o += ',';
        o += R"({"_class":"stringAttribute","location":)";
        appendInt(o, i ? cut : 0);
        o += R"(,"length":)";
        appendInt(o, i ? len - cut : cut);
        o += R"(,"attributes":)";
        encodedAttributes(o, font, i ? size * 1.25 : size);
        o += '}';
      }
      o += "]}";
    }
    o += R"(,"automaticallyDrawOnUnderlyingPath":false,"dontSynchroniseWithSymbol":false,"glyphBounds":")";
    o += fmtRect(0, std::round(size * 0.2), std::round(f.w * 0.8), std::round(size * 1.1));
    o += R"(","lineSpacingBehaviour":2,"textBehaviour":)";
    appendInt(o, rng_.range(0, 2));
    o += '}';
  }
  void bitmap(std::string& o, const Frame& pf, std::vector<std::string>* ids) {
    std::string id = uuid();
    if (ids) ids->push_back(id);
    base(o, "bitmap", id, rng_.chance(0.5) ? "Bitmap" : words(1) + ".png", childFrame(pf));
    o += R"(,"style":)";
    style(o, 0);
    o += R"(,"clippingMask":"{{0, 0}, {1, 1}}","fillReplacesImage":false,"image":{"_class":"MSJSONFileReference","_ref_class":"MSImageData","_ref":")";
    o += imageRef();
    o += R"("},"intendedDPI":72,"nineSliceCenterRect":"{{0, 0}, {0, 0}}","nineSliceScale":"{0, 0}"})";
  }
  void slice(std::string& o, const Frame& pf) {
    base(o, "slice", uuid(), "Slice", childFrame(pf));
    o += R"(,"style":)";
    style(o, 0);
    o += R"(,"hasBackgroundColor":false,"backgroundColor":)";
    color(o);
    o += '}';
  }
  void hotspot(std::string& o, const Frame& pf) {
    base(o, "MSImmutableHotspotLayer", uuid(), "Hotspot", childFrame(pf));
    o += R"(,"style":)";
    style(o, 0);
    o += '}';
  }
  // Override entries, newer form: "<layer id>_<kind>" names.
  void overrideValues(std::string& o, const SymbolInfo& m) {
    o += R"(,"overrideValues":[)";
    bool first = true;
    auto sep = [&] {
      if (!first) o += ',';
      first = false;
    };
    for (const auto& t : m.textIDs) {
      if (!rng_.chance(0.6)) continue;
      sep();
      o += R"({"_class":"overrideValue","overrideName":")";
      o += t;
      o += R"(_stringValue","value":)";
      appendStr(o, rng_.chance(0.8) ? words(rng_.range(1, 3)) : rng_.pick(kLorem));
      o += '}';
    }
    for (const auto& b : m.imageIDs) {
      if (!rng_.chance(0.5)) continue;
      sep();
      o += R"({"_class":"overrideValue","overrideName":")";
      o += b;
      o += R"(_image","value":{"_class":"MSJSONFileReference","_ref_class":"MSImageData","_ref":")";
      o += imageRef();
      o += R"("}})";
    }
    for (const auto& n : m.nestedIDs) {
      if (!rng_.chance(0.3) || symbols_.empty()) continue;
      sep();
      o += R"({"_class":"overrideValue","overrideName":")";
      o += n;
      o += R"(_symbolID","value":")";
      o += rng_.pick(symbols_).symbolID;
      o += R"("})";
    }
    for (const auto& s : m.shapeIDs) {
      if (!rng_.chance(0.15)) continue;
      sep();
      o += R"({"_class":"overrideValue","overrideName":")";
      o += s;
      if (rng_.chance(0.5) && !layerStyles_.empty()) {
        o += R"(_layerStyle","value":")";
        o += rng_.pick(layerStyles_).id;
        o += R"("})";
      } else {
        o += R"(_fillColor","value":)";
        color(o);
        o += '}';
      }
    }
    o += ']';
  }
  // Older form, kept by documents saved before the newer one existed.
  void overridesOld(std::string& o, const SymbolInfo& m) {
    o += R"(,"overrides":{)";
    bool first = true;
    for (const auto& t : m.textIDs) {
      if (!first) o += ',';
      first = false;
      appendStr(o, t);
      o += ':';
      appendStr(o, words(2));
    }
    for (const auto& b : m.imageIDs) {
      if (!first) o += ',';
      first = false;
      appendStr(o, b);
      o += R"(:{"_class":"MSJSONFileReference","_ref_class":"MSImageData","_ref":")";
      o += imageRef();
      o += R"("})";
    }
    if (!m.nestedIDs.empty() && !symbols_.empty()) {
      if (!first) o += ',';
      appendStr(o, m.nestedIDs.front());
      o += R"(:{"symbolID":")";
      o += rng_.pick(symbols_).symbolID;
      o += R"("})";
    }
    o += '}';
  }
  void instance(std::string& o, const Frame& pf, std::vector<std::string>* ids) {
    const SymbolInfo& m = rng_.chance(0.1) && !foreign_.empty() ? rng_.pick(foreign_) : rng_.pick(symbols_);
    std::string id = uuid();
    if (ids) ids->push_back(id);
    base(o, "symbolInstance", id, m.name, childFrame(pf));
    o += R"(,"style":)";
    style(o, 0);
    o += R"(,"horizontalSpacing":0,"masterInfluenceEdgeMaxXPadding":0,"masterInfluenceEdgeMaxYPadding":0,"masterInfluenceEdgeMinXPadding":0,"masterInfluenceEdgeMinYPadding":0)";
    overrideValues(o, m);
    if (rng_.chance(0.1)) overridesOld(o, m);
    o += R"(,"scale":1,"symbolID":")";
    o += m.symbolID;
    o += R"(","verticalSpacing":0})";
  }
  // One leaf or container; info collects override targets inside masters.
  void child(std::string& o, const Frame& pf, int depth, SymbolInfo* info) {
    int r = rng_.range(0, 99);
    bool inMaster = info != nullptr;
    if (depth > 0 && r < 14) {
      group(o, pf, depth - 1, info);
    } else if (r < 34) {
      rectangle(o, childFrame(pf), inMaster ? &info->shapeIDs : nullptr);
    } else if (r < 40) {
      oval(o, childFrame(pf), inMaster ? &info->shapeIDs : nullptr);
    } else if (r < 43) {
      polygonLike(o, childFrame(pf), nullptr);
    } else if (r < 53) {
      shapePath(o, childFrame(pf), inMaster ? &info->shapeIDs : nullptr);
    } else if (r < 56) {
      shapeGroup(o, childFrame(pf), nullptr);
    } else if (r < 78) {
      text(o, pf, inMaster ? &info->textIDs : nullptr);
    } else if (r < 85) {
      bitmap(o, pf, inMaster ? &info->imageIDs : nullptr);
    } else if (r < 98 && !symbols_.empty()) {
      instance(o, pf, inMaster ? &info->nestedIDs : nullptr);
    } else if (r < 99 || inMaster) {
      text(o, pf, inMaster ? &info->textIDs : nullptr);
    } else if (rng_.chance(0.5)) {
      slice(o, pf);
    } else {
      hotspot(o, pf);
    }
  }
  void group(std::string& o, const Frame& pf, int depth, SymbolInfo* info) {
    Frame f = childFrame(pf);
    base(o, "group", uuid(), words(rng_.range(1, 2)), f);
    o += R"(,"style":)";
    style(o, 0);
    o += R"(,"hasClickThrough":false,"groupLayout":{"_class":"MSImmutableFreeformGroupLayout"},"layers":[)";
    int n = rng_.range(2, 7);
    for (int i = 0; i < n; ++i) {
      if (i) o += ',';
      child(o, f, depth, info);
    }
    o += "]}";
  }
  void rulers(std::string& o) {
    o += R"(,"horizontalRulerData":{"_class":"rulerData","base":0,"guides":[)";
    if (rng_.chance(0.2)) o += "16,359";
    o += R"(]},"verticalRulerData":{"_class":"rulerData","base":0,"guides":[]})";
  }
  void artboardTail(std::string& o) {
    o += R"(,"backgroundColor":)";
    color(o);
    o += R"(,"hasBackgroundColor":)";
    o += rng_.chance(0.3) ? "true" : "false";
    if (rng_.chance(0.15)) {
      o += R"(,"layout":{"_class":"layoutGrid","isEnabled":false,"columnWidth":60,"drawHorizontal":true,"drawHorizontalLines":false,"drawVertical":true,"gutterHeight":24,"gutterWidth":20,"guttersOutside":false,"horizontalOffset":20,"numberOfColumns":12,"rowHeightMultiplication":3,"totalWidth":1200})";
    }
    if (rng_.chance(0.1)) {
      o += R"(,"grid":{"_class":"simpleGrid","isEnabled":false,"gridSize":8,"thickGridTimes":10})";
    }
    o += R"(,"includeBackgroundColorInExport":true,"includeInCloudUpload":true,"isFlowHome":false,"resizesContent":false)";
    rulers(o);
  }
  // An artboard of about target bytes.
  void artboard(std::string& o, size_t target, ArtboardInfo& info) {
    size_t start = o.size();
    static const std::vector<std::pair<double, double>> kSizes = {
        {375, 812}, {390, 844}, {414, 896}, {1440, 1024}, {1920, 1080}, {768, 1024}, {360, 640}};
    auto [w, h] = rng_.pick(kSizes);
    Frame f{coord(20000), coord(20000), w, h * (1 + rng_.range(0, 3))};
    info.id = uuid();
    info.name = words(rng_.range(1, 3)) + (rng_.chance(0.3) ? " \xE2\x80\x94 v" + std::to_string(rng_.range(1, 9)) : "");
    base(o, "artboard", info.id, info.name, f);
    o += R"(,"style":)";
    style(o, 0);
    o += R"(,"hasClickThrough":true)";
    artboardTail(o);
    o += R"(,"layers":[)";
    for (int i = 0; o.size() - start < target; ++i) {
      if (i) o += ',';
      if (rng_.chance(0.6))
        group(o, f, rng_.range(1, 4), nullptr);
      else
        child(o, f, 2, nullptr);
    }
    o += "]}";
  }
  // A symbol master of about target bytes; fills info with its ids.
  void master(std::string& o, size_t target, SymbolInfo& info) {
    size_t start = o.size();
    Frame f{coord(20000), coord(20000), static_cast<double>(rng_.range(24, 400)),
            static_cast<double>(rng_.range(24, 300))};
    info.objectID = uuid();
    info.symbolID = uuid();
    info.name = words(1) + "/" + words(1) + "/" + (rng_.chance(0.5) ? "Default" : "Active");
    base(o, "symbolMaster", info.objectID, info.name, f);
    o += R"(,"style":)";
    style(o, 0);
    o += R"(,"hasClickThrough":true)";
    artboardTail(o);
    o += R"(,"layers":[)";
    for (int i = 0; o.size() - start < target || i < 2; ++i) {
      if (i) o += ',';
      child(o, f, 1, &info);
    }
    o += ']';
    masterTail(o, info);
  }
  // The keys of a symbol master after its layers.
  void masterTail(std::string& o, const SymbolInfo& info) {
    o += R"(,"allowsOverrides":true,"changeIdentifier":)";
    appendInt(o, rng_.range(0, 40));
    o += R"(,"includeBackgroundColorInInstance":false,"overrideProperties":[)";
    bool first = true;
    for (const auto& t : info.textIDs) {
      if (!first) o += ',';
      first = false;
      o += R"({"_class":"MSImmutableOverrideProperty","canOverride":true,"overrideName":")";
      o += t;
      o += R"(_stringValue"})";
    }
    o += R"(],"presetDictionary":{},"symbolID":")";
    o += info.symbolID;
    o += R"("})";
  }
  void pageHead(std::string& o, const PageInfo& p) {
    base(o, "page", p.id, p.name, Frame{0, 0, 0, 0});
    o += R"(,"style":)";
    style(o, 0);
    o += R"(,"hasClickThrough":true,"includeInCloudUpload":true)";
    rulers(o);
    o += R"(,"layers":[)";
  }

  // ----- deep trees
  // A nested group's frame: most of its parent, so that thirty levels down
  // a group still has room for its layers.
  Frame deepFrame(const Frame& pf) {
    double w = std::max(4.0, std::round(pf.w * (0.88 + 0.12 * rng_.uniform())));
    double h = std::max(4.0, std::round(pf.h * (0.88 + 0.12 * rng_.uniform())));
    return {coord(std::max(1.0, pf.w - w)), coord(std::max(1.0, pf.h - h)), w, h};
  }
  // A group of about budget bytes holding levels more levels of groups
  // below it: at each level a few ordinary layers (shapes, text, images,
  // instances, small groups), then the nested group, then more layers if
  // the budget is not used up. Where the budget allows, a level holds a
  // second, shallower nested group, so the trees branch.
  void deepGroup(std::string& o, const Frame& pf, int levels, size_t budget, int depth) {
    size_t start = o.size();
    maxDepth_ = std::max(maxDepth_, depth);
    Frame f = deepFrame(pf);
    base(o, "group", uuid(), rng_.chance(0.5) ? words(rng_.range(1, 2)) : "Group", f);
    o += R"(,"style":)";
    style(o, 0);
    o += R"(,"hasClickThrough":false,"groupLayout":{"_class":"MSImmutableFreeformGroupLayout"},"layers":[)";
    const size_t share = budget / static_cast<size_t>(levels + 1);
    bool first = true;
    auto sep = [&] {
      if (!first) o += ',';
      first = false;
    };
    do {
      sep();
      child(o, f, 1, nullptr);
    } while (o.size() - start < share / 2);
    if (levels > 0) {
      size_t used = o.size() - start + share / 2;
      size_t rest = budget > used ? budget - used : 0;
      int k = levels >= 4 && rest / 2 / static_cast<size_t>(levels) >= 4000 && rng_.chance(0.35) ? 2 : 1;
      for (int i = 0; i < k; ++i) {
        sep();
        deepGroup(o, f, i == 0 ? levels - 1 : rng_.range(levels / 2, levels - 1), rest / k, depth + 1);
      }
    }
    while (o.size() - start < budget) {
      sep();
      child(o, f, 1, nullptr);
    }
    o += "]}";
  }
  // An artboard of about target bytes, a long screen whose layers are
  // mostly deep trees of groups (12 to 30 levels), with some ordinary
  // groups and layers between them.
  void deepArtboard(std::string& o, size_t target, ArtboardInfo& info) {
    size_t start = o.size();
    static const std::vector<std::pair<double, double>> kSizes = {
        {375, 812}, {390, 844}, {1440, 1024}, {1920, 1080}, {768, 1024}};
    auto [w, h] = rng_.pick(kSizes);
    Frame f{coord(40000), coord(40000), w, h * rng_.range(4, 16)};
    info.id = uuid();
    info.name = words(rng_.range(1, 3)) + " \xE2\x80\x94 full page";
    base(o, "artboard", info.id, info.name, f);
    o += R"(,"style":)";
    style(o, 0);
    o += R"(,"hasClickThrough":true)";
    artboardTail(o);
    o += R"(,"layers":[)";
    for (int i = 0; o.size() - start < target; ++i) {
      if (i) o += ',';
      if (rng_.chance(0.75)) {
        // Groups at 12 to 30 levels, the artboard's own layers list not
        // counted.
        int levels = rng_.range(11, 29);
        size_t perLevel = static_cast<size_t>(std::exp(std::log(6000.0) + rng_.uniform() * std::log(4.0)));
        size_t left = target - (o.size() - start);
        deepGroup(o, f, levels, std::min(perLevel * static_cast<size_t>(levels + 1), left), 1);
      } else if (rng_.chance(0.6)) {
        group(o, f, rng_.range(1, 3), nullptr);
      } else {
        child(o, f, 2, nullptr);
      }
    }
    o += "]}";
  }

  // ----- icons
  // One icon: a small artboard, or a symbol master as icon libraries keep
  // them, of 5 to 30 small shapes (paths mostly, some in boolean shape
  // groups or small groups), at a place of the page's grid.
  void icon(std::string& o, const std::string& set, int index, PageInfo& p, bool small) {
    static const std::vector<int> kSizes = {16, 20, 24, 24, 24, 32, 48};
    static const std::vector<std::string> kGlyphs = {
        "chevron", "arrow", "close", "check", "plus", "minus", "search", "home", "user",
        "settings", "bell", "heart", "star", "trash", "edit", "share", "download", "upload",
        "camera", "image", "play", "pause", "stop", "lock", "unlock", "mail", "phone",
        "calendar", "clock", "map-pin", "cart", "tag", "filter", "menu", "grid", "list", "eye",
        "link", "cloud", "sun", "moon", "battery", "wifi", "mic", "volume", "folder", "file",
        "copy", "bookmark", "flag"};
    static const std::vector<std::string> kVariants = {
        "", "", "-left", "-right", "-up", "-down", "-outline", "-filled", "-circle", "-square",
        "-small", "-off"};
    const double size = rng_.pick(kSizes);
    Frame f{static_cast<double>(index % 24) * 96, static_cast<double>(index / 24) * 96, size, size};
    std::string name = set + "/" + rng_.pick(kGlyphs) + rng_.pick(kVariants) + "/" +
                       std::to_string(static_cast<int>(size));
    for (char& c : name) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c == ' ' ? '-' : c;
    const bool master = rng_.chance(0.4);
    SymbolInfo info;
    info.objectID = uuid();
    info.name = name;
    if (master) info.symbolID = uuid();
    base(o, master ? "symbolMaster" : "artboard", info.objectID, name, f);
    o += R"(,"style":)";
    style(o, 0);
    o += R"(,"hasClickThrough":true)";
    artboardTail(o);
    o += R"(,"layers":[)";
    Frame inner{0, 0, size, size};
    // 5 to 30 shapes, most icons nearer 5; 5 to 8 for a small one.
    const double u = rng_.uniform();
    const int n = small ? 5 + static_cast<int>(4 * u) : 5 + static_cast<int>(26 * u * u);
    const bool wrapped = rng_.chance(0.3);
    if (wrapped) {
      base(o, "group", uuid(), "icon", inner);
      o += R"(,"style":)";
      style(o, 0);
      o += R"(,"hasClickThrough":false,"groupLayout":{"_class":"MSImmutableFreeformGroupLayout"},"layers":[)";
    }
    iconStyles_ = true;
    for (int shapes = 0; shapes < n;) {
      if (shapes) o += ',';
      shapes += iconLayer(o, inner, master ? &info.shapeIDs : nullptr);
    }
    iconStyles_ = false;
    if (wrapped) o += "]}";
    o += ']';
    if (master) {
      masterTail(o, info);
      symbols_.push_back(info);
    } else {
      o += '}';
    }
    p.artboards.push_back({info.objectID, name});
  }
  // One layer of an icon; returns the number of shapes it holds.
  int iconLayer(std::string& o, const Frame& f, std::vector<std::string>* ids) {
    int r = rng_.range(0, 99);
    if (r < 50) {
      shapePath(o, childFrame(f), ids);
    } else if (r < 62) {
      rectangle(o, childFrame(f), ids);
    } else if (r < 74) {
      oval(o, childFrame(f), ids);
    } else if (r < 79) {
      polygonLike(o, childFrame(f), ids);
    } else if (r < 90) {
      // A boolean shape group of 2 to 4 paths.
      size_t before = o.size();
      shapeGroup(o, childFrame(f), ids);
      return 1 + static_cast<int>(count(o, before, R"("_class":"shapePath")"));
    } else {
      Frame g = childFrame(f);
      base(o, "group", uuid(), words(1), g);
      o += R"(,"style":)";
      style(o, 0);
      o += R"(,"hasClickThrough":false,"groupLayout":{"_class":"MSImmutableFreeformGroupLayout"},"layers":[)";
      int n = rng_.range(2, 4);
      for (int i = 0; i < n; ++i) {
        if (i) o += ',';
        shapePath(o, childFrame(g), ids);
      }
      o += "]}";
      return n;
    }
    return 1;
  }
  static size_t count(const std::string& o, size_t from, std::string_view what) {
    size_t n = 0;
    for (size_t at = o.find(what, from); at != std::string::npos; at = o.find(what, at + 1)) ++n;
    return n;
  }

  // ----- a wide page
  // A top-level layer with only the keys that tell it apart (class, id,
  // frame without its class, name), as tools that write pages of
  // generated layers leave them: an empty artboard or an export slice
  // mostly, or a hotspot, a group of one slice. Classes that need no
  // geometry or text, so that no layer is written half empty. About 150
  // bytes.
  void wideLayer(std::string& o, long index, PageInfo& p) {
    auto head = [&](const char* cls, const std::string& id, const std::string& name, const Frame& f) {
      o += R"({"_class":")";
      o += cls;
      o += R"(","do_objectID":")";
      o += id;
      o += R"(","frame":{"height":)";
      appendNum(o, f.h);
      o += R"(,"width":)";
      appendNum(o, f.w);
      o += R"(,"x":)";
      appendNum(o, f.x);
      o += R"(,"y":)";
      appendNum(o, f.y);
      o += R"(},"name":)";
      appendStr(o, name);
    };
    Frame f{static_cast<double>(index % 400) * 64, static_cast<double>(index / 400) * 64,
            static_cast<double>(rng_.range(8, 56)), static_cast<double>(rng_.range(8, 56))};
    std::string id = uuid();
    int r = rng_.range(0, 99);
    if (r < 50) {
      head("artboard", id, "Frame", f);
      o += R"(,"layers":[])";
      p.artboards.push_back({id, "Frame"});
    } else if (r < 85) {
      head("slice", id, "Slice", f);
    } else if (r < 95) {
      head("MSImmutableHotspotLayer", id, "Hotspot", f);
    } else {
      head("group", id, "Group", f);
      o += R"(,"layers":[)";
      head("slice", uuid(), "Slice", Frame{0, 0, f.w, f.h});
      o += "}]";
    }
    o += '}';
  }

  // ----- document pieces
  void layeredPages(size_t total, std::vector<PageInfo>& pages, std::vector<testkit::zip::Entry>& entries);
  void iconPages(size_t total, std::vector<PageInfo>& pages, std::vector<testkit::zip::Entry>& entries);
  void widePage(std::vector<PageInfo>& pages, std::vector<testkit::zip::Entry>& entries);
  void tokenPage(std::vector<PageInfo>& pages, std::vector<testkit::zip::Entry>& entries);
  int writeDocument(const std::vector<PageInfo>& pages, std::vector<testkit::zip::Entry> pageEntries);
  void makeSharedStyles();
  std::string documentJson(const std::vector<PageInfo>& pages);
  std::string metaJson(const std::vector<PageInfo>& pages);
  std::string pngBytes(size_t size, int w, int h);
  std::string foreignSymbols();

  Options opt_;
  Rng rng_;
  std::vector<std::string> imageNames_;
  std::vector<std::string> palette_;
  std::vector<SharedStyleInfo> layerStyles_, textStyles_;
  std::vector<SymbolInfo> symbols_, foreign_;
  std::vector<std::string> foreignRecords_;
  std::vector<std::string> artboardIDs_;
  std::map<std::string, bool> fontsUsed_;
  bool foreignStyles_ = true;  // document.json lists styles from a library
  bool iconStyles_ = false;    // shapes take iconStyle()
  int maxDepth_ = 0;           // the most groups nested in a deep tree
  std::vector<size_t> pageSizes_;
};

void Generator::makeSharedStyles() {
  for (int i = 0; i < 30; ++i) {
    SharedStyleInfo s{uuid(), words(1) + "/" + words(1) + "/" + words(1), {}};
    style(s.value, 1);
    layerStyles_.push_back(std::move(s));
  }
  for (int i = 0; i < 20; ++i) {
    const std::string& font = rng_.pick(kFonts);
    fontsUsed_[font] = true;
    double size = rng_.pick(std::vector<double>{12, 14, 16, 20, 24, 32});
    SharedStyleInfo s{uuid(), "Text/" + words(1) + "/" + std::to_string(static_cast<int>(size)), {}};
    style(s.value, 2, &font, size);
    textStyles_.push_back(std::move(s));
  }
}

// Symbols imported from two libraries: each record holds the master as the
// library has it and the copy this document uses.
std::string Generator::foreignSymbols() {
  std::string o;
  const std::pair<const char*, const char*> libraries[] = {
      {"5A1B2C3D-0000-4000-8000-00000000A11B", "Core Components"},
      {"5A1B2C3D-0000-4000-8000-00000000B22C", "Icons"}};
  for (int i = 0; i < 6; ++i) {
    const auto& lib = libraries[i % 2];
    std::string masterJson;
    SymbolInfo info;
    master(masterJson, static_cast<size_t>(rng_.range(3000, 20000)), info);
    std::string originalID = uuid();
    std::string original = masterJson;
    size_t at = original.rfind(info.symbolID);
    original.replace(at, info.symbolID.size(), originalID);
    if (!o.empty()) o += ',';
    o += R"({"_class":"MSImmutableForeignSymbol","do_objectID":")";
    o += uuid();
    o += R"(","libraryID":")";
    o += lib.first;
    o += R"(","sourceLibraryName":)";
    appendStr(o, lib.second);
    o += R"(,"symbolPrivate":false,"originalMaster":)";
    o += original;
    o += R"(,"symbolMaster":)";
    o += masterJson;
    o += '}';
    foreign_.push_back(std::move(info));
  }
  return o;
}

std::string Generator::documentJson(const std::vector<PageInfo>& pages) {
  std::string o = R"({"_class":"document","do_objectID":")";
  o += uuid();
  o += R"(","assets":{"_class":"assetCollection","do_objectID":")";
  o += uuid();
  o += R"(","colorAssets":[],"gradientAssets":[],"imageCollection":{"_class":"imageCollection","images":{}},"colors":[],"gradients":[],"images":[]},"colorSpace":1,"currentPageIndex":0,"foreignLayerStyles":[)";
  for (int i = 0; foreignStyles_ && i < 3; ++i) {
    if (i) o += ',';
    o += R"({"_class":"MSImmutableForeignLayerStyle","do_objectID":")";
    o += uuid();
    o += R"(","libraryID":"5A1B2C3D-0000-4000-8000-00000000A11B","sourceLibraryName":"Core Components","symbolPrivate":false,"remoteStyleID":")";
    o += uuid();
    o += R"(","localSharedStyle":{"_class":"sharedStyle","do_objectID":")";
    o += uuid();
    o += R"(","name":)";
    appendStr(o, "Library/" + words(2));
    o += R"(,"value":)";
    style(o, 1);
    o += "}}";
  }
  o += R"(],"foreignSymbols":[)";
  o += foreignRecords_.empty() ? "" : foreignRecords_.front();
  o += R"(],"foreignTextStyles":[],"foreignSwatches":[],"layerStyles":{"_class":"sharedStyleContainer","do_objectID":")";
  o += uuid();
  o += R"(","objects":[)";
  for (size_t i = 0; i < layerStyles_.size(); ++i) {
    if (i) o += ',';
    o += R"({"_class":"sharedStyle","do_objectID":")";
    o += layerStyles_[i].id;
    o += R"(","name":)";
    appendStr(o, layerStyles_[i].name);
    o += R"(,"value":)";
    o += layerStyles_[i].value;
    o += '}';
  }
  o += R"(]},"layerTextStyles":{"_class":"sharedTextStyleContainer","do_objectID":")";
  o += uuid();
  o += R"(","objects":[)";
  for (size_t i = 0; i < textStyles_.size(); ++i) {
    if (i) o += ',';
    o += R"({"_class":"sharedStyle","do_objectID":")";
    o += textStyles_[i].id;
    o += R"(","name":)";
    appendStr(o, textStyles_[i].name);
    o += R"(,"value":)";
    o += textStyles_[i].value;
    o += '}';
  }
  o += R"(]},"layerSymbols":{"_class":"symbolContainer","do_objectID":")";
  o += uuid();
  o += R"(","objects":[]},"perDocumentLibraries":[],"sharedSwatches":{"_class":"swatchContainer","do_objectID":")";
  o += uuid();
  o += R"(","objects":[]},"fontReferences":[],"documentState":{"_class":"documentState"},"pages":[)";
  for (size_t i = 0; i < pages.size(); ++i) {
    if (i) o += ',';
    o += R"({"_class":"MSJSONFileReference","_ref_class":"MSImmutablePage","_ref":"pages/)";
    o += pages[i].id;
    o += R"("})";
  }
  o += "]}";
  return o;
}

std::string Generator::metaJson(const std::vector<PageInfo>& pages) {
  std::string o = R"({"commit":"1f2e3d4c5b6a79880123456789abcdef01234567","pagesAndArtboards":{)";
  for (size_t i = 0; i < pages.size(); ++i) {
    if (i) o += ',';
    appendStr(o, pages[i].id);
    o += R"(:{"name":)";
    appendStr(o, pages[i].name);
    o += R"(,"artboards":{)";
    for (size_t k = 0; k < pages[i].artboards.size(); ++k) {
      if (k) o += ',';
      appendStr(o, pages[i].artboards[k].id);
      o += R"(:{"name":)";
      appendStr(o, pages[i].artboards[k].name);
      o += '}';
    }
    o += "}}";
  }
  o += R"(},"version":136,"fonts":[)";
  bool first = true;
  for (const auto& [font, used] : fontsUsed_) {
    if (!first) o += ',';
    first = false;
    appendStr(o, font);
  }
  o += R"(],"compatibilityVersion":99,"app":"com.bohemiancoding.sketch3","autosaved":0,"variant":"NONAPPSTORE","created":{"commit":"1f2e3d4c5b6a79880123456789abcdef01234567","appVersion":"70.3","build":109109,"app":"com.bohemiancoding.sketch3","compatibilityVersion":99,"version":136,"variant":"NONAPPSTORE"},"saveHistory":["NONAPPSTORE.109109"],"appVersion":"70.3","build":109109})";
  return o;
}

// PNG-shaped bytes: signature, header, one data chunk of already-compressed
// (random) bytes and the end chunk, with their checksums.
std::string Generator::pngBytes(size_t size, int w, int h) {
  auto be32 = [](std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s += static_cast<char>(v >> (8 * i));
  };
  auto chunk = [&](std::string& out, const char* type, const std::string& data) {
    be32(out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    be32(out, testkit::zip::Crc32(body));
  };
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  be32(ihdr, static_cast<uint32_t>(w));
  be32(ihdr, static_cast<uint32_t>(h));
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  chunk(out, "IHDR", ihdr);
  std::string idat(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    uint64_t v = rng_.next();
    std::memcpy(&idat[i], &v, std::min<size_t>(8, size - i));
  }
  chunk(out, "IDAT", idat);
  chunk(out, "IEND", "");
  return out;
}

// A deflated entry, compressed now so that the page's text can go.
testkit::zip::Entry packed(std::string name, std::string data) {
  testkit::zip::Entry e = testkit::zip::Deflated(std::move(name), {});
  e.raw = testkit::zip::Deflate(data);
  e.crc = testkit::zip::Crc32(data);
  e.size = data.size();
  return e;
}

// Pages of artboards (standard and deep): the last page is the Symbols
// page, written first.
void Generator::layeredPages(size_t total, std::vector<PageInfo>& pages,
                             std::vector<testkit::zip::Entry>& entries) {
  const bool deep = opt_.shape == "deep";
  // Page shares: the Symbols page half an average page (a fifth of one
  // in deep documents), the others uneven.
  int pageCount = std::max(1, opt_.pages);
  std::vector<double> weights;
  for (int i = 0; i < pageCount; ++i) {
    bool symbols = pageCount > 1 && i == pageCount - 1;
    if (deep) {
      weights.push_back(symbols ? 0.2 : 0.8 + 0.4 * rng_.uniform());
    } else {
      weights.push_back(symbols ? 0.5 : 0.6 + 0.8 * rng_.uniform());
    }
  }
  double sum = 0;
  for (double w : weights) sum += w;

  pages.resize(static_cast<size_t>(pageCount));
  entries.resize(static_cast<size_t>(pageCount));
  pageSizes_.resize(static_cast<size_t>(pageCount));
  // The Symbols page is written first so instances elsewhere can use its
  // masters; it is listed last, where designers keep it.
  std::vector<int> order;
  order.push_back(pageCount - 1);
  for (int i = 0; i + 1 < pageCount; ++i) order.push_back(i);
  for (int idx : order) {
    PageInfo& p = pages[static_cast<size_t>(idx)];
    p.id = uuid();
    bool symbolsPage = pageCount > 1 && idx == pageCount - 1;
    p.name = symbolsPage ? "Symbols" : words(rng_.range(1, 2));
    size_t budget = static_cast<size_t>(static_cast<double>(total) * weights[static_cast<size_t>(idx)] / sum);
    std::string o;
    o.reserve(budget + (1 << 20));
    pageHead(o, p);
    bool first = true;
    // With a single page, its first tenth holds the masters.
    size_t mastersUntil = symbolsPage ? budget : pageCount == 1 ? budget / 10 : 0;
    while (o.size() < mastersUntil) {
      if (!first) o += ',';
      first = false;
      SymbolInfo info;
      master(o, static_cast<size_t>(std::exp(std::log(4000.0) + rng_.uniform() * std::log(12.0))), info);
      p.artboards.push_back({info.objectID, info.name});
      symbols_.push_back(std::move(info));
    }
    while (o.size() < budget) {
      if (!first) o += ',';
      first = false;
      ArtboardInfo a;
      if (deep) {
        // 2 to 8 MB each; the last one takes what is left rather than
        // leaving a small one behind.
        size_t left = budget - o.size();
        size_t target = static_cast<size_t>(std::exp(std::log(2e6) + rng_.uniform() * std::log(4.0)));
        if (target + 1000000 > left) target = left;
        deepArtboard(o, target, a);
      } else {
        size_t target = static_cast<size_t>(std::exp(std::log(30000.0) + rng_.uniform() * std::log(25.0)));
        artboard(o, std::min(target, budget - o.size()), a);
      }
      artboardIDs_.push_back(a.id);
      p.artboards.push_back(std::move(a));
    }
    o += "]}";
    pageSizes_[static_cast<size_t>(idx)] = o.size();
    entries[static_cast<size_t>(idx)] = packed("pages/" + p.id + ".json", std::move(o));
  }
}

// Icon pages: one icon set each, of 0.68 to 1.32 times the average page
// (total / pages), and at most a small icon more: 2.05 MB pages on average
// give pages of 1.4 to 2.75 MB.
void Generator::iconPages(size_t total, std::vector<PageInfo>& pages,
                          std::vector<testkit::zip::Entry>& entries) {
  static const std::vector<std::string> kSets = {
      "Arrows", "Media", "Communication", "Files", "Editor", "Devices", "Maps", "Weather",
      "Commerce", "Social", "Navigation", "Alerts", "Hardware", "Image", "Content", "Toggle",
      "Places", "Action", "Home", "Health", "Transport", "Finance", "Education", "Security",
      "Food", "Sports", "Travel", "Office", "Charts", "Brands", "Emoji", "Nature", "Time", "Users"};
  int pageCount = std::max(1, opt_.pages);
  std::vector<double> weights;
  for (int i = 0; i < pageCount; ++i) weights.push_back(0.68 + 0.64 * rng_.uniform());
  double sum = 0;
  for (double w : weights) sum += w;
  pages.resize(static_cast<size_t>(pageCount));
  entries.resize(static_cast<size_t>(pageCount));
  pageSizes_.resize(static_cast<size_t>(pageCount));
  for (int idx = 0; idx < pageCount; ++idx) {
    PageInfo& p = pages[static_cast<size_t>(idx)];
    p.id = uuid();
    const std::string& set = kSets[static_cast<size_t>(idx) % kSets.size()];
    p.name = idx < static_cast<int>(kSets.size()) ? set : set + " " + std::to_string(idx / kSets.size() + 1);
    size_t budget = static_cast<size_t>(static_cast<double>(total) * weights[static_cast<size_t>(idx)] / sum);
    std::string o;
    o.reserve(budget + (1 << 20));
    pageHead(o, p);
    for (int i = 0; o.size() < budget; ++i) {
      if (i) o += ',';
      // Small icons last, so the page ends near its budget.
      icon(o, set, i, p, budget - o.size() < 150000);
    }
    o += "]}";
    pageSizes_[static_cast<size_t>(idx)] = o.size();
    entries[static_cast<size_t>(idx)] = packed("pages/" + p.id + ".json", std::move(o));
  }
}

// One page of opt_.topLayers small layers at its top level.
void Generator::widePage(std::vector<PageInfo>& pages, std::vector<testkit::zip::Entry>& entries) {
  PageInfo p;
  p.id = uuid();
  p.name = "Generated";
  std::string o;
  o.reserve(static_cast<size_t>(opt_.topLayers) * 160 + 4096);
  pageHead(o, p);
  for (long i = 0; i < opt_.topLayers; ++i) {
    if (i) o += ',';
    wideLayer(o, i, p);
  }
  o += "]}";
  pageSizes_.push_back(o.size());
  entries.push_back(packed("pages/" + p.id + ".json", std::move(o)));
  pages.push_back(std::move(p));
}

// One page whose JSON is a page object with no layers and, under a key the
// reader skips ("x"), an array of opt_.tokenPageMiB MiB of "0," tokens:
// the zeros then fill opt_.tokenPageMiB MiB less one byte (the last one has
// no comma). The deflate stream is built from copies of kTokenCopy bytes,
// never from the inflated text, so the page is never held in memory.
void Generator::tokenPage(std::vector<PageInfo>& pages, std::vector<testkit::zip::Entry>& entries) {
  // 171-byte copies take 18 bits: the page expands 76 times, below the
  // 100 times past which the converter takes a held entry for a bomb.
  constexpr unsigned kTokenCopy = 171;
  PageInfo p;
  p.id = uuid();
  p.name = "Tokens";
  std::string head;
  pageHead(head, p);
  head += R"(],"x":[)";
  const uint64_t count = static_cast<uint64_t>(opt_.tokenPageMiB) * (uint64_t{1} << 20) - 1;
  constexpr std::string_view kTail = "]}";
  testkit::zip::Entry e = testkit::zip::Deflated("pages/" + p.id + ".json", {});
  e.raw = testkit::zip::Repeat(head, "0,", count, kTail, kTokenCopy);
  e.crc = testkit::zip::RepeatCrc32(head, "0,", count, kTail);
  e.size = head.size() + count + kTail.size();
  pageSizes_.push_back(static_cast<size_t>(*e.size));
  entries.push_back(std::move(e));
  pages.push_back(std::move(p));
}

int Generator::run() {
  const size_t total = static_cast<size_t>(opt_.pageJsonMB * 1e6);
  const bool stress = opt_.topLayers > 0 || opt_.tokenPageMiB > 0;
  for (int i = 0; i < opt_.images; ++i) imageNames_.push_back(sha1Name());
  // Layers of the other pages may refer to an image.
  if (imageNames_.empty() && !stress) imageNames_.push_back(sha1Name());
  std::vector<PageInfo> pages;
  std::vector<testkit::zip::Entry> entries;
  if (stress) {
    // No shared styles: every output file carries a copy of them, which
    // would make the output of 200,000 top-level layers tens of GB.
    foreignStyles_ = false;
    if (opt_.topLayers > 0) {
      widePage(pages, entries);
    } else {
      tokenPage(pages, entries);
    }
  } else {
    makeSharedStyles();
    foreignRecords_.push_back(foreignSymbols());
    if (opt_.shape == "icons") {
      iconPages(total, pages, entries);
    } else {
      layeredPages(total, pages, entries);
    }
  }
  return writeDocument(pages, std::move(entries));
}

int Generator::writeDocument(const std::vector<PageInfo>& pages,
                             std::vector<testkit::zip::Entry> pageEntries) {
  // Deflated, with a fixed time (2023-01-01 00:00), so the archive is
  // reproducible.
  constexpr uint16_t kDosDate = ((2023 - 1980) << 9) | (1 << 5) | 1;
  testkit::zip::Archive archive;
  auto add = [&](testkit::zip::Entry e) {
    e.local.date = e.central.date = kDosDate;
    archive.entries.push_back(std::move(e));
  };
  // The archive, in the order the application writes it.
  add(packed("previews/preview.png", pngBytes(120000, 1024, 768)));
  add(packed("document.json", documentJson(pages)));
  for (auto& e : pageEntries) add(std::move(e));
  pageEntries.clear();
  for (const auto& name : imageNames_) {
    size_t size = static_cast<size_t>(std::exp(std::log(4000.0) + rng_.uniform() * std::log(60.0)));
    add(packed("images/" + name + ".png", pngBytes(size, rng_.range(64, 2048), rng_.range(64, 2048))));
  }
  add(packed("user.json", R"({"document":{"pageListHeight":118,"pageListCollapsed":0}})"));
  add(packed("meta.json", metaJson(pages)));

  const std::string bytes = testkit::zip::Bytes(archive);
  std::FILE* f = std::fopen(opt_.output.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "make_document: cannot create %s\n", opt_.output.c_str());
    return 1;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "make_document: writing %s failed\n", opt_.output.c_str());
    std::remove(opt_.output.c_str());
    return 1;
  }
  size_t artboards = 0;
  for (const auto& p : pages) artboards += p.artboards.size();
  size_t written = 0;
  for (size_t s : pageSizes_) written += s;
  std::fprintf(stderr,
               "make_document: %s: %zu bytes of page JSON in %zu pages, %zu artboards and masters, "
               "%zu images\n",
               opt_.output.c_str(), written, pages.size(), artboards, imageNames_.size());
  auto [least, most] = std::minmax_element(pageSizes_.begin(), pageSizes_.end());
  std::fprintf(stderr, "make_document: %zu bytes of archive; pages of %zu to %zu bytes", bytes.size(),
               least == pageSizes_.end() ? 0 : *least, most == pageSizes_.end() ? 0 : *most);
  if (maxDepth_ > 0) std::fprintf(stderr, "; groups nested up to %d deep", maxDepth_);
  std::fprintf(stderr, "\n");
  return 0;
}

}  // namespace

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: make_document [--shape standard|deep|icons] [--seed N] [--page-json-mb MB]\n"
               "                     [--pages N] [--images N] [--archived-text-share F] -o document.sketch\n"
               "       make_document --top-layers N [--seed N] [--images N] -o document.sketch\n"
               "       make_document --token-page-mib M [--seed N] -o document.sketch\n"
               "  --shape NAME             standard: pages of artboards (default); deep: few pages\n"
               "                           of few large artboards of deep group trees; icons: many\n"
               "                           pages of small icon artboards and masters\n"
               "  --seed N                 random seed; the same options give the same archive (1)\n"
               "  --page-json-mb MB        page JSON to write, in units of 10^6 bytes (60)\n"
               "  --pages N                pages (standard 8, deep 3, icons MB / 2.05); in standard\n"
               "                           and deep documents the last one is the Symbols page\n"
               "  --images N               image entries (30)\n"
               "  --archived-text-share F  share of text layers in the archived form (0.3)\n"
               "  --top-layers N           one page of N small top-level layers\n"
               "  --token-page-mib M       one page holding M MiB of \"0,\" tokens, 76 times deflated\n");
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  bool pagesGiven = false, imagesGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--seed") {
      o.seed = std::strtoull(value(), nullptr, 10);
    } else if (a == "--page-json-mb") {
      o.pageJsonMB = std::strtod(value(), nullptr);
    } else if (a == "--pages") {
      o.pages = std::atoi(value());
      pagesGiven = true;
    } else if (a == "--images") {
      o.images = std::atoi(value());
      imagesGiven = true;
    } else if (a == "--archived-text-share") {
      o.archivedShare = std::strtod(value(), nullptr);
    } else if (a == "--shape") {
      o.shape = value();
    } else if (a == "--top-layers") {
      o.topLayers = std::atol(value());
    } else if (a == "--token-page-mib") {
      o.tokenPageMiB = std::atol(value());
    } else if (a == "-o" || a == "--output") {
      o.output = value();
    } else {
      usage();
      return 2;
    }
  }
  if (o.shape != "standard" && o.shape != "deep" && o.shape != "icons") {
    std::fprintf(stderr, "make_document: unknown shape %s\n", o.shape.c_str());
    usage();
    return 2;
  }
  if (!imagesGiven && (o.topLayers > 0 || o.tokenPageMiB > 0)) o.images = 0;
  if (!pagesGiven && o.shape == "deep") o.pages = 3;
  if (!pagesGiven && o.shape == "icons") o.pages = std::max(1, static_cast<int>(std::lround(o.pageJsonMB / 2.05)));
  if (o.pageJsonMB <= 0 || o.pages < 1 || o.images < 0 || o.topLayers < 0 || o.tokenPageMiB < 0 ||
      (o.topLayers > 0 && o.tokenPageMiB > 0)) {
    usage();
    return 2;
  }
  Generator g(o);
  return g.run();
}
