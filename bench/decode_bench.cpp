// Page decoding speed: the full page parse (tokenize, decode into the input
// records, walk) against two baselines over the same bytes in the same run:
// a memchr scan (memory bandwidth) and the tokenizer alone. Read the page
// figure as a ratio to those. The same page's artboards are also converted
// to the output model, and encoded, on their own.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "input/arena.h"
#include "input/parser.h"
#include "output/sketch_json.h"
#include "support/json_reader.h"

namespace {

// A page shaped like the documents' own: compact JSON, artboards of nested
// groups holding paths with points, texts with attributes, bitmaps and
// symbol instances, long styles, and keys the model does not read.
class PageBuilder {
 public:
  // Appends whole artboards until the text reaches targetBytes, so the page ends a little past the
  // target: by at most one artboard and the closing keys. The extra 1 MiB reserved absorbs that
  // overshoot without a reallocation. One builder makes one page, since the buffer is moved out at
  // the end.
  std::string build(std::size_t targetBytes) {
    out_.reserve(targetBytes + (1 << 20));
    out_ +=
        R"({"_class":"page","do_objectID":"PAGE-0","booleanOperation":-1,"exportOptions":{"_class":"exportOptions","exportFormats":[],"includedLayerIds":[],"layerOptions":0,"shouldTrim":false},"frame":{"_class":"rect","constrainProportions":false,"height":0,"width":0,"x":0,"y":0},"isFixedToViewport":false,"isFlippedHorizontal":false,"isFlippedVertical":false,"isLocked":false,"isVisible":true,"layerListExpandedType":0,"name":"Page 1","nameIsFixed":false,"resizingConstraint":63,"resizingType":0,"rotation":0,"shouldBreakMaskChain":false,"style":)";
    style(false);
    out_ += R"(,"hasClickThrough":true,"layers":[)";
    // The size is tested before each artboard and never inside one, which keeps the JSON well
    // formed whatever the target is. A target already reached by the page's own keys gives an
    // empty layers array.
    for (int a = 0; out_.size() < targetBytes; ++a) {
      if (a) out_ += ',';
      artboard(a);
    }
    out_ +=
        R"(],"horizontalRulerData":{"_class":"rulerData","base":0,"guides":[]},"includeInCloudUpload":true,"verticalRulerData":{"_class":"rulerData","base":0,"guides":[]}})";
    // out_ is a member, so a plain return would copy some 20 MB; the explicit move hands the
    // buffer over.
    return std::move(out_);
  }

 private:
  // A linear congruential generator modulo 2^32. With an odd multiplier and an odd increment the
  // lowest bit of seed_ simply alternates, so the weak low 8 bits are shifted away before callers
  // take small remainders such as % 2 or % 5. Results lie in 0 to 2^24 - 1.
  uint32_t next() {
    seed_ = seed_ * 1664525u + 1013904223u;
    return seed_ >> 8;
  }
  // Writes a value in [0, scale) with the six decimals of std::to_string. A draw of 12345 with
  // scale 800 gives 0.12345 * 800 and is written as 98.760000.
  void num(double scale) {
    out_ += std::to_string(static_cast<double>(next() % 100000) / 100000 * scale);
  }
  // Writes a quoted 36-character identifier in the 8-4-4-4-12 layout. Only the branch taken is
  // evaluated, so the four hyphens use no random draws and each identifier advances the generator
  // by exactly 32.
  void id() {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out_ += '"';
    for (int i = 0; i < 36; ++i)
      out_ += i == 8 || i == 13 || i == 18 || i == 23 ? '-' : kHex[next() % 16];
    out_ += '"';
  }
  void color() {
    out_ += R"({"_class":"color","alpha":)";
    num(1);
    out_ += R"(,"blue":)";
    num(1);
    out_ += R"(,"green":)";
    num(1);
    out_ += R"(,"red":)";
    num(1);
    out_ += '}';
  }
  void frame(double w, double h) {
    out_ += R"({"_class":"rect","constrainProportions":false,"height":)";
    out_ += std::to_string(h);
    out_ += R"(,"width":)";
    out_ += std::to_string(w);
    out_ += R"(,"x":)";
    num(800);
    out_ += R"(,"y":)";
    num(600);
    out_ += '}';
  }
  // Writes a complete style object. The opening text stops inside the "borders" array, so both
  // branches must first close that array and then supply "fills", "shadows" and "innerShadows";
  // the common tail starts with a comma and closes the object. A rich style has one border, one
  // fill and one shadow with five colours between them, which makes it much longer than a plain
  // one.
  void style(bool rich) {
    out_ += R"({"_class":"style","do_objectID":)";
    id();
    out_ +=
        R"(,"endMarkerType":0,"miterLimit":10,"startMarkerType":0,"windingRule":1,"blur":{"_class":"blur","isEnabled":false,"center":"{0.5, 0.5}","motionAngle":0,"radius":10,"saturation":1,"type":0},"borderOptions":{"_class":"borderOptions","isEnabled":true,"dashPattern":[],"lineCapStyle":0,"lineJoinStyle":0},"borders":[)";
    if (rich) {
      out_ += R"({"_class":"border","isEnabled":true,"fillType":0,"color":)";
      color();
      out_ +=
          R"(,"contextSettings":{"_class":"graphicsContextSettings","blendMode":0,"opacity":1},"gradient":{"_class":"gradient","elipseLength":0,"from":"{0.5, 0}","gradientType":0,"to":"{0.5, 1}","stops":[{"_class":"gradientStop","position":0,"color":)";
      color();
      out_ += R"(},{"_class":"gradientStop","position":1,"color":)";
      color();
      out_ +=
          R"(}]},"position":1,"thickness":1}],"fills":[{"_class":"fill","isEnabled":true,"fillType":0,"color":)";
      color();
      out_ +=
          R"(,"contextSettings":{"_class":"graphicsContextSettings","blendMode":0,"opacity":1},"gradient":{"_class":"gradient","elipseLength":0,"from":"{0.5, 0}","gradientType":0,"to":"{0.5, 1}","stops":[]},"noiseIndex":0,"noiseIntensity":0,"patternFillType":1,"patternTileScale":1}],"shadows":[{"_class":"shadow","isEnabled":true,"blurRadius":4,"color":)";
      color();
      out_ +=
          R"(,"contextSettings":{"_class":"graphicsContextSettings","blendMode":0,"opacity":1},"offsetX":0,"offsetY":2,"spread":0}],"innerShadows":[])";
    } else {
      out_ += R"(],"fills":[],"innerShadows":[],"shadows":[])";
    }
    out_ +=
        R"(,"colorControls":{"_class":"colorControls","isEnabled":false,"brightness":0,"contrast":1,"hue":0,"saturation":1},"contextSettings":{"_class":"graphicsContextSettings","blendMode":0,"opacity":1}})";
  }
  // Writes the keys shared by the layers and leaves the object open after its style. The caller
  // must continue with a comma and its own keys, then write the closing brace. cls and name go in
  // without escaping, so they must already be valid JSON string content.
  void base(const char* cls, const char* name, double w, double h) {
    out_ += R"({"_class":")";
    out_ += cls;
    out_ += R"(","do_objectID":)";
    id();
    out_ +=
        R"(,"booleanOperation":-1,"isFixedToViewport":false,"isFlippedHorizontal":false,"isFlippedVertical":false,"isLocked":false,"isVisible":true,"layerListExpandedType":1,"name":")";
    out_ += name;
    out_ +=
        R"(","nameIsFixed":false,"resizingConstraint":63,"resizingType":0,"rotation":0,"shouldBreakMaskChain":false,"exportOptions":{"_class":"exportOptions","exportFormats":[],"includedLayerIds":[],"layerOptions":0,"shouldTrim":false},"frame":)";
    frame(w, h);
    out_ += R"(,"clippingMaskMode":0,"hasClippingMask":false,"style":)";
    // About half of the layers get the rich style, so long and short styles are mixed through the
    // page.
    style(next() % 2 == 0);
  }
  void shape() {
    base("shapePath", "Path", 120, 80);
    out_ += R"(,"edited":false,"isClosed":true,"pointRadiusBehaviour":1,"points":[)";
    // Gives 4 to 11 points per path.
    int n = 4 + next() % 8;
    for (int i = 0; i < n; ++i) {
      if (i) out_ += ',';
      // Coordinates are pairs inside a JSON string, such as "{0.250000, 0.500000}". The braces
      // written here are string text and do not open an object.
      out_ += R"({"_class":"curvePoint","cornerRadius":0,"cornerStyle":0,"curveFrom":"{)";
      num(1);
      out_ += ", ";
      num(1);
      out_ +=
          R"(}","curveMode":1,"curveTo":"{0.25, 0.75}","hasCurveFrom":false,"hasCurveTo":false,"point":"{)";
      num(1);
      out_ += ", ";
      num(1);
      out_ += R"(}"})";
    }
    out_ += "]}";
  }
  void text() {
    base("text", "Title \\u2014 \\\"quoted\\\"", 200, 24);
    out_ +=
        R"(,"automaticallyDrawOnUnderlyingPath":false,"dontSynchroniseWithSymbol":false,"attributedString":{"_class":"attributedString","string":"Lorem ipsum dolor sit amet, consectetur adipiscing elit \u00e9\u00e8","attributes":[)";
    for (int i = 0; i < 2; ++i) {
      if (i) out_ += ',';
      out_ +=
          R"({"_class":"stringAttribute","location":0,"length":28,"attributes":{"MSAttributedStringFontAttribute":{"_class":"fontDescriptor","attributes":{"name":"Inter-Regular","size":14}},"MSAttributedStringColorAttribute":)";
      color();
      out_ +=
          R"(,"textStyleVerticalAlignmentKey":0,"kerning":0.2,"paragraphStyle":{"_class":"paragraphStyle","alignment":0,"maximumLineHeight":20,"minimumLineHeight":20}}})";
    }
    out_ += R"(]},"glyphBounds":"{{0, 3}, {198, 17}}","lineSpacingBehaviour":2,"textBehaviour":1})";
  }
  void bitmap() {
    base("bitmap", "Photo", 320, 240);
    out_ +=
        R"(,"clippingMask":"{{0, 0}, {1, 1}}","fillReplacesImage":false,"image":{"_class":"MSJSONFileReference","_ref_class":"MSImageData","_ref":"images/)";
    out_ += std::to_string(next() % 50);
    out_ += R"(.png"},"intendedDPI":72})";
  }
  void instance() {
    base("symbolInstance", "Button", 120, 40);
    // The two overrides use the same "value" key for different JSON types, a string in the first
    // and an object in the second, so a reader has to choose by the token it meets.
    out_ +=
        R"(,"horizontalSpacing":0,"verticalSpacing":0,"masterInfluenceEdgeMinXPadding":0,"overrideValues":[{"_class":"overrideValue","overrideName":"ABC_stringValue","value":"Buy now"},{"_class":"overrideValue","overrideName":"DEF_image","value":{"_class":"MSJSONFileReference","_ref_class":"MSImageData","_ref":"images/1.png"}}],"scale":1,"symbolID":)";
    id();
    out_ += '}';
  }
  // The first child of a group with depth left is another group, and the recursion stops at depth
  // 0 with six leaves. group(2) therefore holds 2 + 2 + 6 = 10 leaves in three nested groups.
  void group(int depth) {
    base("group", "Group", 400, 300);
    out_ += R"(,"groupLayout":{"_class":"MSImmutableFreeformGroupLayout"},"layers":[)";
    int n = depth > 0 ? 3 : 6;
    for (int i = 0; i < n; ++i) {
      if (i) out_ += ',';
      if (depth > 0 && i == 0) {
        group(depth - 1);
        continue;
      }
      // Of the five outcomes two are paths, so paths make up about 40% of the leaves and the other
      // three kinds about 20% each.
      switch (next() % 5) {
        case 0:
        case 1:
          shape();
          break;
        case 2:
          text();
          break;
        case 3:
          bitmap();
          break;
        default:
          instance();
      }
    }
    out_ += "]}";
  }
  void artboard(int n) {
    base("artboard", "Screen", 375, 812);
    out_ += R"(,"backgroundColor":)";
    color();
    out_ +=
        R"(,"hasBackgroundColor":false,"includeBackgroundColorInExport":true,"includeInCloudUpload":true,"isFlowHome":false,"resizesContent":false,"horizontalRulerData":{"_class":"rulerData","base":0,"guides":[12,24]},"verticalRulerData":{"_class":"rulerData","base":0,"guides":[]},"layers":[)";
    // Four trees of depth 2 give every artboard 40 leaves and 12 groups.
    for (int i = 0; i < 4; ++i) {
      if (i) out_ += ',';
      group(2);
    }
    out_ += "]}";
    (void)n;
  }

  std::string out_;
  // A fixed seed makes every run build the same page, so figures from different runs are measured
  // on equal input.
  uint32_t seed_ = 12345;
};

const std::string& page() {
  // Built on the first call, about 21 MB, and then shared by the benchmarks. Each of them calls
  // page() before its timing loop, so building is not measured.
  static const std::string p = PageBuilder().build(20 << 20);
  return p;
}

void BM_Memchr(benchmark::State& state) {
  const std::string& p = page();
  for (auto _ : state) {
    // The builder writes only printable ASCII, so the byte 0x01 never occurs and the scan has to
    // read the whole page. A match would end it early and inflate the bandwidth figure.
    const void* hit = std::memchr(p.data(), '\x01', p.size());
    benchmark::DoNotOptimize(hit);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.size()));
}
BENCHMARK(BM_Memchr)->Unit(benchmark::kMillisecond);

void BM_Tokenize(benchmark::State& state) {
  const std::string& p = page();
  // Declared outside the loop so that later iterations can reuse the tape; BM_TokenizeFresh
  // measures the other case.
  json::Tape tape;
  for (auto _ : state) {
    support::Error err = json::Tokenize(p, tape);
    if (err) state.SkipWithError(std::string(err.message()).c_str());
    benchmark::DoNotOptimize(tape.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.size()));
  state.counters["tokens"] = tape.size();
}
BENCHMARK(BM_Tokenize)->Unit(benchmark::kMillisecond);

// A fresh tape per input, as a page parse has: the first touch of the
// tape's memory is part of the cost.
void BM_TokenizeFresh(benchmark::State& state) {
  const std::string& p = page();
  for (auto _ : state) {
    // The tape is also destroyed within the iteration, so releasing its memory is timed too.
    json::Tape tape;
    support::Error err = json::Tokenize(p, tape);
    if (err) state.SkipWithError(std::string(err.message()).c_str());
    benchmark::DoNotOptimize(tape.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.size()));
}
BENCHMARK(BM_TokenizeFresh)->Unit(benchmark::kMillisecond);

void BM_PageParse(benchmark::State& state) {
  const std::string& p = page();
  std::size_t layers = 0;
  for (auto _ : state) {
    // A new arena for each iteration, so no parse profits from an earlier one. It is declared
    // before the result and is therefore destroyed after it.
    layer::Arena arena;
    auto r = page::New(p, arena)->Parse();
    if (!r.ok()) {
      state.SkipWithError(std::string(r.error().message()).c_str());
      // A failed result has no value to read, so the loop must be left before r is dereferenced
      // below.
      break;
    }
    layers = r->size();
    benchmark::DoNotOptimize(r->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.size()));
  state.counters["artboards"] = static_cast<double>(layers);
  state.counters["MB"] = static_cast<double>(p.size()) / 1e6;
}
BENCHMARK(BM_PageParse)->Unit(benchmark::kMillisecond);

// The page's artboards, decoded once.
struct ParsedPage {
  // Kept next to the layers so that memory the parser took from the arena lives as long as they
  // do.
  layer::Arena arena;
  std::vector<layer::Layer> layers;
};

const ParsedPage& parsedPage() {
  // Parsed once and deliberately never deleted, so nothing is torn down at exit. If the parse
  // fails the layer list stays empty, which shows up as an "artboards" counter of 0 in BM_Convert.
  static const ParsedPage* parsed = [] {
    auto* p = new ParsedPage;
    auto r = page::New(page(), p->arena)->Parse();
    if (r.ok()) p->layers.assign(r->begin(), r->end());
    return p;
  }();
  return *parsed;
}

// Conversion of every artboard to the output model, on one thread.
void BM_Convert(benchmark::State& state) {
  const ParsedPage& p = parsedPage();
  for (auto _ : state) {
    for (const layer::Layer& l : p.layers) {
      // The converted layer is destroyed at the end of each pass, so the time includes freeing the
      // output model as well as building it.
      auto out = convert::ConvertLayer(l);
      if (!out.ok()) {
        state.SkipWithError(std::string(out.error().message()).c_str());
        return;
      }
      benchmark::DoNotOptimize(out->base.objectID.data());
    }
  }
  state.counters["artboards"] = static_cast<double>(p.layers.size());
}
BENCHMARK(BM_Convert)->Unit(benchmark::kMillisecond);

// Encoding of the converted artboards into one reused buffer, handed over in
// parts as the program streams its files. Bytes are those of the output.
void BM_Encode(benchmark::State& state) {
  const ParsedPage& p = parsedPage();
  // Conversion happens once, ahead of the timing loop, so only encoding is measured.
  std::vector<sketch::Layer> converted;
  for (const layer::Layer& l : p.layers) {
    auto out = convert::ConvertLayer(l);
    if (!out.ok()) {
      state.SkipWithError(std::string(out.error().message()).c_str());
      return;
    }
    converted.push_back(std::move(*out));
  }
  json::Buffer buffer;
  std::size_t bytes = 0;
  // The sink adds up the part sizes and drops the data, so no file I/O enters the figure. A
  // default Error tests false, which means success.
  json::Writer::Sink count = [&](std::span<const std::string_view> parts) {
    for (std::string_view part : parts) bytes += part.size();
    return support::Error();
  };
  for (auto _ : state) {
    for (const sketch::Layer& l : converted) {
      if (support::Error err = sketch::EncodeLayerFile(l, buffer, count, 256 << 10)) {
        state.SkipWithError(std::string(err.message()).c_str());
        return;
      }
    }
  }
  // bytes has already grown over all iterations, so unlike the page benchmarks it is not
  // multiplied by the iteration count.
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);

}  // namespace
