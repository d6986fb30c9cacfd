// Writes the seed corpora under fuzz/corpus/: a handful of small, valid
// inputs per target that reach the interesting paths at once (every
// property-list kind, keyed archives with the collection classes, attributed
// strings with every attribute key, pages with every layer kind), so that a
// fuzzer starts from shapes it would take long to find by mutation; and
// archives for the extractor and whole runs (stored and deflated entries,
// data descriptors, zip64 records, documents that convert and ones that end
// in a fatal error).
//
// Usage: fuzz_make_seeds <corpus directory>. Files are overwritten; inputs
// kept for fixed faults (named after the fault) and copies of the example
// document are left alone.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testkit/base64.h"
#include "testkit/plist.h"
#include "testkit/zip.h"

namespace {

namespace fs = std::filesystem;
using testkit::plist::ArchiveBuilder;
using testkit::plist::Writer;

// Truncation matters because a seed may be shorter than the file it replaces, and old bytes left
// at the end would change the input. Binary mode keeps newline and zero bytes as they are. An open
// that fails leaves the stream in a failed state, so the one test at the end also reports a path
// that could not be opened.
bool writeFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// ---- property lists ----

// One object of every kind the reader knows, with both count forms.
std::string everyKind() {
  // Each call on the writer appends an object and returns its number, and containers are built
  // from those numbers. Children must therefore be written before the array or dictionary that
  // holds them, which is why the top object comes last.
  Writer w;
  // The length is given because the data starts with a zero byte: built from the bare literal, the
  // string would end there and be empty.
  int data = w.Data(std::string("\x00\x01\xFF", 3));
  // The format keeps a count of up to 14 in the low four bits of an object's marker. A value of 15
  // there says that an integer with the count follows, and this text, at 33 bytes, needs that
  // longer form.
  int longText = w.Ascii("a text of more than fifteen bytes");
  // The last character lies outside the 16-bit range and takes a surrogate pair, so the text has
  // seven characters but eight UTF-16 units. The format counts units.
  int utf16 = w.Utf16(u"h\xE9llo \xD83D\xDE00");
  // The second argument sets the width in bytes: 300 does not fit in one byte, nor 70000 in two.
  // The last integer holds only 1 but takes sixteen bytes, so a reader has to go by the stored
  // width and not by the size of the value.
  int list = w.Array({w.Int(1, 1), w.Int(300, 2), w.Int(70000, 4), w.Int(1, 16), w.Bool(false)});
  // A braced list is evaluated from left to right, so the objects written inside it get the same
  // numbers on every run and the seed's bytes stay stable. The date is a count of seconds from the
  // start of 2001 in UTC, which puts 86400.5 one day and half a second later.
  int top = w.Dict(std::vector<std::pair<std::string, int>>{{"bool", w.Bool(true)},
                                                           {"int", w.Int(-5)},
                                                           {"real", w.Real(1.5)},
                                                           {"real32", w.Real32(0.25f)},
                                                           {"date", w.Date(86400.5)},
                                                           {"data", data},
                                                           {"text", longText},
                                                           {"utf16", utf16},
                                                           {"uid", w.Uid(7, 2)},
                                                           {"list", list}});
  return w.Finish(top);
}

// References two bytes wide, and one object shared by two containers.
std::string wideRefs() {
  Writer w(2);
  int shared = w.Ascii("shared");
  // The text is stored once, but inner names it twice and top names inner twice, so a walk over
  // the expanded tree meets it four times. Readers that bound work by expanded size are exercised
  // by this even in a tiny file.
  int inner = w.Array({shared, shared});
  // Negative zero has to be a real: the sign bit survives in a floating-point value, while an
  // integer has no such value.
  int top = w.Array({inner, inner, w.Real(-0.0)});
  return w.Finish(top);
}

// Kept for a fixed fault: nested long-string headers, each running to the
// end of one region, once decoded into hundreds of strings the size of the
// region. Now refused after about a megabyte.
std::string overlappingStrings() {
  Writer w;
  constexpr int kHeaders = 700;
  int first = -1;
  // Marker 5F announces a single-byte text whose count follows, and 12 a four-byte integer holding
  // that count, so each header takes 6 bytes. The count covers all headers still to come: for i =
  // 0 it is 6 * 699 = 4194, for the last one 0. Added up, the 700 texts claim 1,467,900 bytes out
  // of a region of 4200.
  for (int i = 0; i < kHeaders; ++i) {
    std::string h("\x5F\x12", 2);
    testkit::plist::AppendBE(h, static_cast<uint64_t>(6 * (kHeaders - i - 1)), 4);
    int n = w.Raw(h);
    // The first header is kept as the top object; its text is the longest, since it spans all the
    // others.
    if (first < 0) first = n;
  }
  return w.Finish(first);
}

// An archived mutable string: the smallest useful keyed archive.
std::string mutableString() {
  // Two kinds of number are in play here and in the builders below. Those from the writer are
  // property-list objects and go straight into an entry, as the text does here. Those from the
  // archive builder stand for archived objects and must pass through a.U to become a reference;
  // only the root is handed to Finish as it is. Both are plain ints, so the compiler does not
  // notice a mix-up.
  Writer w;
  ArchiveBuilder a(w);
  int root = a.Object("NSMutableString", {{"NS.string", w.Ascii("hello")}});
  return a.Finish(root);
}

// The collection classes that Eval maps onto plain values.
std::string collections() {
  // The objects form a chain: the bytes sit in the list, the list in the dictionary, the
  // dictionary in the numbered array, and that in the root.
  Writer w;
  ArchiveBuilder a(w);
  int bytes = a.Object("NSMutableData", {{"NS.bytes", w.Data("abc")}});
  int list = a.Object("NSArray", {{"NS.objects", w.Array({a.U(bytes), w.Int(2)})}});
  int dict = a.NSDict({{"k1", a.U(list)}, {"k2", w.Ascii("v")}}, "NSMutableDictionary");
  // The numbered keys are deliberately awkward: sorted as text, 10 comes before 2, while sorted by
  // number it comes after, and the indexes between them are absent. An ordering by name and one by
  // index give different arrays.
  int numbered = a.Object("NSMutableArray", {{"NS.object.0", w.Int(0)},
                                             {"NS.object.10", w.Int(10)},
                                             {"NS.object.2", a.U(dict)}});
  // This class record lists its class chain but carries no class name of its own, and the object
  // after it uses it as its class. Both are added by hand, because a.Object takes a class name.
  int noName = a.Add(w.Dict(std::vector<std::pair<std::string, int>>{
      {"$classes", w.Array({w.Key("X")})}}));
  int odd = a.Add(w.Dict(std::vector<std::pair<std::string, int>>{{"$class", a.U(noName)}}));
  // The dictionary is reached twice, directly under "b" and through the numbered array under "a",
  // so resolving the archive meets an object it has already seen.
  int root = a.Object("Holder", {{"a", a.U(numbered)}, {"b", a.U(dict)}, {"c", a.U(odd)}});
  return a.Finish(root);
}

// ---- attributed strings ----

int attributed(ArchiveBuilder& a, std::vector<std::pair<std::string, int>> entries) {
  // The entries decide which shape results. A list of styles comes with a run table in
  // NSAttributeInfo, as in twoRuns, while a single dictionary stands alone, as in wholeText.
  return a.Object("NSAttributedString", std::move(entries));
}

// The table is a sequence of pairs, a run's length and then the index of its style. Lengths are
// written seven bits to a byte, lowest bits first, with the top bit set on every byte but the
// last.
int runTable(ArchiveBuilder& a, std::string_view bytes) {
  return a.Object("NSMutableData", {{"NS.data", a.w().Data(bytes)}});
}

// The position of a dictionary in this list is the style index that the run table refers to, so
// reordering the list changes which run gets which style.
int styleList(ArchiveBuilder& a, const std::vector<int>& dicts) {
  std::vector<int> refs;
  for (int d : dicts) refs.push_back(a.U(d));
  return a.Object("NSMutableArray", {{"NS.objects", a.w().Array(refs)}});
}

// The size is the number of an object already written, not a point size. That lets callers choose
// its kind: twoRuns passes a real, wholeText the text "9.5".
int font(ArchiveBuilder& a, std::string_view name, int size) {
  Writer& w = a.w();
  int descriptor = a.NSDict({{"NSFontNameAttribute", w.Ascii(name)},
                             {"NSFontSizeAttribute", size}},
                            "NSMutableDictionary");
  return a.Object("NSFontDescriptor", {{"NSFontDescriptorAttributes", a.U(descriptor)}});
}

// The style mixes the forms a value can take: the greatest line height is a number while the least
// is the text "12", and the writing direction is negative. Reference 0 is the archive's null
// object, so the tab stops are present but null, whereas the text lists refer to a real array that
// is empty.
int paragraph(ArchiveBuilder& a) {
  Writer& w = a.w();
  int lists = a.Object("NSArray", {{"NS.objects", w.Array({})}});
  return a.Object("NSParagraphStyle", {{"NSAlignment", w.Int(2)},
                                       {"NSWritingDirection", w.Int(-1)},
                                       {"NSMaxLineHeight", w.Real(20)},
                                       {"NSMinLineHeight", w.Ascii("12")},
                                       {"NSParagraphSpacing", w.Int(4)},
                                       {"NSTabStops", a.U(0)},
                                       {"NSTextLists", a.U(lists)},
                                       {"NSAllowsTighteningForTruncation", w.Int(1)},
                                       {"NSHeadIndent", w.Int(0)},
                                       {"NSSomethingNew", w.Int(0)}});
}

// Two runs over "HelloBob" with every attribute key between them.
std::string twoRuns() {
  Writer w;
  ArchiveBuilder a(w);
  // The components are text inside a data object, closed by a zero byte. The length of 11 counts
  // that byte, ten characters and the zero, which the bare literal would drop.
  int rgb = a.Object("NSColor", {{"NSColorSpace", w.Int(1)},
                                 {"NSRGB", w.Data(std::string("0.5 0.25 0\0", 11))}});
  // The second run gives its colour in another form, a dictionary of numbers, with integers and
  // reals side by side.
  int dictColor = a.NSDict({{"red", w.Real(1)}, {"green", w.Real(0.5)}, {"blue", w.Int(0)},
                            {"alpha", w.Real(0.75)}});
  // The calls to font and paragraph run before the dictionary itself is added, so the objects it
  // refers to already have their numbers.
  int first = a.NSDict({{"NSColor", a.U(rgb)},
                        {"MSAttributedStringFontAttribute", a.U(font(a, "Helvetica", w.Real(12)))},
                        {"NSParagraphStyle", a.U(paragraph(a))},
                        {"NSKern", w.Real(1.5)},
                        {"NSUnderline", w.Int(1)}});
  int second = a.NSDict({{"MSAttributedStringColorDictionaryAttribute", a.U(dictColor)},
                         {"NSStrikethrough", w.Int(1)},
                         {"NSBaselineOffset", w.Real(-2)},
                         {"NSSuperScript", w.Int(1)},
                         {"MSAttributedStringTextTransformAttribute", w.Real(2.7)},
                         {"NSOther", w.Int(0)}});
  int text = a.Object("NSMutableString", {{"NS.string", w.Ascii("HelloBob")}});
  // The table reads as 5 characters in style 0 and 3 in style 1, "Hello" and "Bob". The lengths
  // add up to the 8 characters of the text, so a change to the text needs a change here too.
  int root = attributed(a, {{"NSString", a.U(text)},
                            {"NSAttributes", a.U(styleList(a, {first, second}))},
                            {"NSAttributeInfo", a.U(runTable(a, std::string_view("\x05\x00\x03\x01", 4)))}});
  return a.Finish(root);
}

// One dictionary for a whole non-ASCII text; colour from NSComponents.
std::string wholeText() {
  Writer w;
  ArchiveBuilder a(w);
  // Unlike the NSRGB data in twoRuns, this has four components and no closing zero byte.
  int color = a.Object("NSColor", {{"NSComponents", w.Data("0.1 0.2 0.3 1")}});
  int attrs = a.NSDict({{"NSColor", a.U(color)},
                        {"MSAttributedStringFontAttribute", a.U(font(a, "Menlo", w.Ascii("9.5")))}});
  // The text is a plain string in the entry, not a reference to a string object as in twoRuns.
  // NSAttributes refers to the dictionary itself, so no run table is needed.
  int root = attributed(a, {{"NSString", w.Utf16(u"h\xE9llo w\xF6rld")}, {"NSAttributes", a.U(attrs)}});
  return a.Finish(root);
}

// A run longer than 127 bytes (two-byte length), a run of length zero and the
// closing zero byte; a white colour.
std::string longRun() {
  Writer w;
  ArchiveBuilder a(w);
  int white = a.Object("NSColor", {{"NSWhite", w.Data(std::string("1\0", 2))}});
  int style = a.NSDict({{"NSColor", a.U(white)}});
  std::string text(210, 'x');
  // C8 has its top bit set, so the length goes on in the next byte: 0x48 + (1 << 7) = 72 + 128 =
  // 200. After its style index 0 come a run of length 0 and one of length 10, both in style 0,
  // then the closing zero. 200 + 0 + 10 matches the 210 characters of the text.
  std::string table("\xC8\x01\x00\x00\x00\x0A\x00\x00", 8);
  int root = attributed(a, {{"NSString", w.Ascii(text)},
                            {"NSAttributes", a.U(styleList(a, {style}))},
                            {"NSAttributeInfo", a.U(runTable(a, table))}});
  return a.Finish(root);
}

// The messages instead of errors: an unknown attributes class and a text
// where a number belongs.
std::string oddShapes() {
  Writer w;
  ArchiveBuilder a(w);
  // The kerning is a text that holds no number, and the underline is a boolean, which the format
  // stores as a kind of its own and not as an integer.
  int style = a.NSDict({{"NSKern", w.Ascii("wide")}, {"NSUnderline", w.Bool(true)}});
  // The list is built by hand because styleList would make it an NSMutableArray. The text in the
  // next object is likewise a number instead of a string, and no run table is given.
  int list = a.Object("NSArray", {{"NS.objects", w.Array({a.U(style)})}});
  int root = attributed(a, {{"NSString", w.Int(5)}, {"NSAttributes", a.U(list)}});
  return a.Finish(root);
}

// ---- JSON ----

const std::pair<const char*, std::string> kJSONSeeds[] = {
    {"object.json",
     R"({ "a" : [1, -0.5e+3, 0, -0, 1E-7, true, false, null],
  "b": {"c": "x<y>&z \u2028 \"q\" \\ \/ \ud83d\ude00 \ud800"}, "": {}})"},
    {"nested.json", "[[[[[]]],{}],[{\"a\":[{}]}]]"},
    {"bytes.json", std::string("\"\xff\xe2\x80\xa8\xe2\x80\xa9\xc3\xa9\x80\" \t\r\n", 16)},
    {"numbers.json", "[1e400, 123456789012345678901234567890, 0.000001, 1e21]"},
    {"repeated_keys.json",
     R"({"k":1,"a":2,"b":3,"c":4,"d":5,"e":6,"f":7,"g":8,"h":9,"i":10,"j":11,"l":12,
"m":13,"n":14,"o":15,"p":16,"q":17,"k":18})"},
    {"trailing_comma.json", R"({"a":1,})"},
};

// ---- pages ----

std::string textLayerWithArchive(const std::string& base64) {
  // The raw literal is cut inside the quotes of "_archive" so that the base64 text lands between
  // them. It needs no escaping, since the base64 alphabet has neither quotes nor backslashes.
  return R"({"_class": "text", "do_objectID": "T2", "name": "archived", "glyphBounds": "{{0, 0}, {80, 20}}",
 "frame": {"_class": "rect", "x": 0, "y": 40, "width": 80, "height": 20},
 "style": {"_class": "style", "textStyle": {"_class": "textStyle", "verticalAlignment": 0,
   "encodedAttributes": {"MSAttributedStringFontAttribute": {"_class": "fontDescriptor",
     "attributes": {"name": "Helvetica", "size": 12}}}}},
 "attributedString": {"_class": "MSAttributedString",
   "archivedAttributedString": {"_archive": ")" +
         base64 + R"("}}})";
}

// The layers are pasted in unchecked, so they must be JSON objects separated by commas; an empty
// text gives a page with no layers. The page's ID "P" is also the key of the page in kMeta and the
// name of its archive entry.
std::string pageSeed(std::string_view layers) {
  return std::string(R"({"_class": "page", "do_objectID": "P", "name": "Page", "layers": [)") +
         std::string(layers) + "]}\n";
}

// The raw literal leaves the JSON escapes for the JSON reader to decode. The label's text is then
// five characters, H, i, a space, é and a newline, which is the length its one attribute run
// declares. The three fills are a colour, a gradient and an image, and some objects omit fields
// that their neighbours set, so absent values are covered too.
constexpr std::string_view kArtboard = R"(
{"_class": "artboard", "do_objectID": "A1", "name": "Artboard", "isVisible": true,
 "frame": {"_class": "rect", "constrainProportions": false, "x": 0, "y": 0, "width": 320, "height": 480},
 "backgroundColor": {"_class": "color", "alpha": 1, "red": 1, "green": 1, "blue": 1},
 "hasBackgroundColor": true, "includeInCloudUpload": true, "isFlowHome": false,
 "layout": {"_class": "layoutGrid", "isEnabled": true, "columnWidth": 60, "gutterWidth": 20,
   "numberOfColumns": 4, "totalWidth": 300, "horizontalOffset": 10},
 "grid": {"_class": "simpleGrid", "gridSize": 8, "isEnabled": false, "thickGridTimes": 10},
 "horizontalRulerData": {"_class": "rulerData", "base": 0, "guides": [10, 20.5]},
 "exportOptions": {"_class": "exportOptions", "exportFormats": [], "shouldTrim": false},
 "userInfo": {"plugin": {"k": "<v>"}},
 "layers": [
  {"_class": "rectangle", "do_objectID": "R1", "name": "Box", "booleanOperation": -1,
   "frame": {"_class": "rect", "x": 10, "y": 10, "width": 100, "height": 50}, "rotation": 45,
   "isFlippedHorizontal": true, "fixedRadius": 4, "isClosed": true, "pointRadiusBehaviour": 1,
   "hasClippingMask": true, "clippingMaskMode": 0, "resizingConstraint": 63,
   "flow": {"_class": "MSImmutableFlowConnection", "destinationArtboardID": "A2", "animationType": 0},
   "points": [
    {"_class": "curvePoint", "cornerRadius": 0, "curveFrom": "{0, 0}", "curveMode": 1,
     "curveTo": "{0, 0}", "hasCurveFrom": false, "hasCurveTo": false, "point": "{0, 0}"},
    {"_class": "curvePoint", "cornerRadius": 2, "curveFrom": "{1, 0.5}", "curveMode": 4,
     "curveTo": "{0.75, 0.25}", "hasCurveFrom": true, "hasCurveTo": true, "point": "{1, 0}"},
    {"_class": "curvePoint", "curveFrom": "{1, 1}", "curveTo": "{1, 1}", "point": "{1, 1}"}, {"_class": "curvePoint", "curveFrom": "{0, 1}", "curveTo": "{0, 1}", "point": "{0, 1}"}],
   "style": {"_class": "style", "miterLimit": 10, "windingRule": 1,
    "fills": [
     {"_class": "fill", "isEnabled": true, "fillType": 0,
      "color": {"_class": "color", "alpha": 0.5, "red": 0.2, "green": 0.4, "blue": 0.6},
      "contextSettings": {"_class": "graphicsContextSettings", "blendMode": 0, "opacity": 1}},
     {"_class": "fill", "isEnabled": true, "fillType": 1,
      "gradient": {"_class": "gradient", "elipseLength": 0, "from": "{0.5, 0}", "to": "{0.5, 1}",
       "gradientType": 0, "stops": [
        {"_class": "gradientStop", "position": 0, "color": {"_class": "color", "alpha": 1, "red": 1, "green": 0, "blue": 0}},
        {"_class": "gradientStop", "position": 1, "color": {"_class": "color", "alpha": 1, "red": 0, "green": 0, "blue": 1}}]}},
     {"_class": "fill", "isEnabled": true, "fillType": 4, "patternFillType": 1, "patternTileScale": 1,
      "image": {"_class": "MSJSONFileReference", "_ref_class": "MSImageData", "_ref": "images/p.png"}}],
    "borders": [{"_class": "border", "isEnabled": true, "fillType": 0, "position": 1, "thickness": 2,
      "color": {"_class": "color", "alpha": 1, "red": 0, "green": 0, "blue": 0}}],
    "borderOptions": {"_class": "borderOptions", "isEnabled": true, "dashPattern": [4, 2],
      "lineCapStyle": 1, "lineJoinStyle": 2},
    "shadows": [{"_class": "shadow", "isEnabled": true, "blurRadius": 4, "offsetX": 1, "offsetY": 2,
      "spread": 0, "color": {"_class": "color", "alpha": 0.3, "red": 0, "green": 0, "blue": 0}}],
    "innerShadows": [{"_class": "innerShadow", "isEnabled": false, "blurRadius": 1}],
    "blur": {"_class": "blur", "isEnabled": true, "center": "{0.5, 0.5}", "motionAngle": 0,
      "radius": 3, "type": 0},
    "colorControls": {"_class": "colorControls", "isEnabled": false, "brightness": 0,
      "contrast": 1, "hue": 0, "saturation": 1},
    "contextSettings": {"_class": "graphicsContextSettings", "blendMode": 0, "opacity": 0.8}}},
  {"_class": "text", "do_objectID": "T1", "name": "Label", "textBehaviour": 1,
   "glyphBounds": "{{0, 3}, {42, 14}}",
   "frame": {"_class": "rect", "x": 10, "y": 80, "width": 60, "height": 20},
   "attributedString": {"_class": "attributedString", "string": "Hi \u00e9\n",
    "attributes": [{"_class": "stringAttribute", "location": 0, "length": 5,
     "attributes": {"MSAttributedStringFontAttribute": {"_class": "fontDescriptor",
       "attributes": {"name": "Helvetica-Bold", "size": 14}},
      "MSAttributedStringColorAttribute": {"_class": "color", "alpha": 1, "red": 0.1, "green": 0.1, "blue": 0.1},
      "kerning": 0.5, "textStyleVerticalAlignmentKey": 0, "underlineStyle": 1, "strikethroughStyle": 0,
      "MSAttributedStringTextTransformAttribute": 1,
      "paragraphStyle": {"_class": "paragraphStyle", "alignment": 2, "maximumLineHeight": 18,
       "minimumLineHeight": 18, "paragraphSpacing": 2,
       "tabStops": [{"_class": "textTab", "alignment": 0, "location": 28, "options": {}}],
       "textLists": [{"_class": "textList", "markerFormat": "{disc}", "listOptions": 0}]}}}]}},
  {"_class": "bitmap", "do_objectID": "B1", "name": "Picture",
   "frame": {"_class": "rect", "x": 100, "y": 100, "width": 64, "height": 32},
   "image": {"_class": "MSJSONFileReference", "_ref_class": "MSImageData", "_ref": "images/abc"},
   "clippingMask": "{{0, 0}, {1, 1}}", "fillReplacesImage": false,
   "nineSliceCenterRect": "{{0, 0}, {0, 0}}", "nineSliceScale": "{1, 1}"},
  {"_class": "group", "do_objectID": "G1", "name": "Group", "groupLayout": {"_class": "MSImmutableFreeformGroupLayout"},
   "frame": {"_class": "rect", "x": 5, "y": 200, "width": 50, "height": 50},
   "layers": [
    {"_class": "oval", "do_objectID": "O1", "frame": {"_class": "rect", "x": 0, "y": 0, "width": 10, "height": 10},
     "points": [{"_class": "curvePoint", "curveFrom": "{0.5, 0}", "curveTo": "{0.5, 0}", "point": "{0.5, 0}"}]},
    {"_class": "slice", "do_objectID": "S1", "frame": {"_class": "rect", "x": 0, "y": 0, "width": 5, "height": 5}},
    {"_class": "MSImmutableHotspotLayer", "do_objectID": "H1",
     "frame": {"_class": "rect", "x": 1, "y": 1, "width": 5, "height": 5},
     "flow": {"_class": "MSImmutableFlowConnection", "destinationArtboardID": "back"}}]},
  {"_class": "shapeGroup", "do_objectID": "SG1", "name": "Union", "windingRule": 1,
   "frame": {"_class": "rect", "x": 0, "y": 300, "width": 40, "height": 40},
   "layers": [
    {"_class": "star", "do_objectID": "ST1", "booleanOperation": 0,
     "frame": {"_class": "rect", "x": 0, "y": 0, "width": 20, "height": 20},
     "points": [{"_class": "curvePoint", "curveFrom": "{0.5, 0}", "curveTo": "{0.5, 0}", "point": "{0.5, 0}"}, {"_class": "curvePoint", "curveFrom": "{1, 1}", "curveTo": "{1, 1}", "point": "{1, 1}"}]},
    {"_class": "triangle", "do_objectID": "TR1", "booleanOperation": 1,
     "frame": {"_class": "rect", "x": 5, "y": 5, "width": 20, "height": 20}, "points": []}]}]}
)";

// The instance states its overrides twice, in the older nested map and in the flat list, where a
// name joins a layer's ID, or a path of IDs, to a property. T9 and I2 are layers of the master
// defined above the instance, and I2 is itself an instance, so its entry swaps a nested symbol.
// SYM-2 and SYM-3 have no master on this page, while STYLE-1 is the shared style in kDocument.
constexpr std::string_view kSymbols = R"(
{"_class": "symbolMaster", "do_objectID": "M1", "symbolID": "SYM-1", "name": "Button",
 "frame": {"_class": "rect", "x": 0, "y": 0, "width": 100, "height": 40},
 "changeIdentifier": 3, "includeBackgroundColorInInstance": true,
 "overrideProperties": [{"_class": "MSImmutableOverrideProperty", "canOverride": false,
   "overrideName": "T9_stringValue"}],
 "layers": [
  {"_class": "text", "do_objectID": "T9", "glyphBounds": "{{0, 0}, {20, 14}}", "frame": {"_class": "rect", "x": 0, "y": 0, "width": 90, "height": 20},
   "attributedString": {"_class": "attributedString", "string": "OK", "attributes": []}},
  {"_class": "symbolInstance", "do_objectID": "I2", "symbolID": "SYM-2",
   "frame": {"_class": "rect", "x": 0, "y": 20, "width": 10, "height": 10}}]},
{"_class": "symbolInstance", "do_objectID": "I1", "symbolID": "SYM-1", "name": "Instance",
 "frame": {"_class": "rect", "x": 200, "y": 0, "width": 100, "height": 40},
 "horizontalSpacing": 0, "verticalSpacing": 0, "masterInfluenceEdgeMinXPadding": 0,
 "overrides": {"T9": "Cancel", "symbolID": "SYM-1",
   "B7": {"_class": "MSJSONFileReference", "_ref_class": "MSImageData", "_ref": "images/override"},
   "I2": {"symbolID": "SYM-3", "T4": "nested", "n": 5}},
 "overrideValues": [
   {"_class": "overrideValue", "overrideName": "T9_stringValue", "value": "Cancel"},
   {"_class": "overrideValue", "overrideName": "I2_symbolID", "value": "SYM-3"},
   {"_class": "overrideValue", "overrideName": "B7_image",
    "value": {"_class": "MSJSONFileReference", "_ref_class": "MSImageData", "_ref": "images/x"}},
   {"_class": "overrideValue", "overrideName": "L1/L2_layerStyle", "value": "STYLE-1"}]}
)";

// ---- archives ----

namespace zip = testkit::zip;

// An entry with flag bit 11 set, as writers that store UTF-8 names mark
// every name.
zip::Entry entry(std::string name, std::string data, uint16_t method = zip::kStored,
                 bool descriptor = false) {
  zip::Entry e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.method = method;
  e.utf8 = true;
  // With a data descriptor, an entry's checksum and sizes follow its data, as writers do that
  // stream and cannot know them when the local header goes out.
  if (descriptor) e.descriptor = zip::Descriptor{};
  return e;
}

// The archive of entries; with zip64, every size and offset goes into
// zip64 extra fields and the directory ends with the zip64 records.
std::string build(std::vector<zip::Entry> entries, bool zip64 = false) {
  zip::Archive a;
  a.entries = std::move(entries);
  // These sizes and offsets would all fit the ordinary 32-bit fields. Forcing the wide records
  // lets a seed of a few kilobytes reach code that would otherwise need an archive of 4 GiB.
  a.zip64 = zip64;
  return zip::Bytes(a);
}

// The length is needed because the bytes contain zeros: without it the view would end after the
// 8-byte signature. What follows is the length and type of the first chunk but none of its data,
// so this is the start of an image, not one that decodes.
constexpr std::string_view kPNG("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// The page and artboard IDs repeat those in pageSeed and kArtboard, so the metadata describes a
// page that is really in the archive.
constexpr std::string_view kMeta = R"({"commit": "0", "pagesAndArtboards": {"P": {"name": "Page",
 "artboards": {"A1": {"name": "Artboard"}}}}, "version": 121, "compatibilityVersion": 99,
 "app": "com.bohemiancoding.sketch3", "appVersion": "70.0", "build": 100000})";

// STYLE-1 is the style that the last override in kSymbols names, so the two must keep the same ID.
constexpr std::string_view kDocument = R"({"_class": "document", "do_objectID": "D",
 "layerStyles": {"_class": "sharedStyleContainer", "objects": [{"_class": "sharedStyle",
   "do_objectID": "STYLE-1", "name": "Fill", "value": {"_class": "style",
   "fills": [{"_class": "fill", "isEnabled": true, "fillType": 0,
     "color": {"_class": "color", "alpha": 1, "red": 1, "green": 0, "blue": 0}}]}}]},
 "layerTextStyles": {"_class": "sharedTextStyleContainer", "objects": []},
 "foreignLayerStyles": [], "foreignSymbols": [], "foreignTextStyles": []})";

// Every kind of entry a document holds, for the extractor: read at once
// (document, metadata), listed only (images), deferred (pages), skipped
// (previews), and one stored under an unknown folder.
std::vector<zip::Entry> archiveEntries(bool descriptor) {
  // The page is deflated because a stored one would be read at once, and the deferred path would
  // then go untested. The descriptor choice applies to every entry, so an archive has data
  // descriptors throughout or none.
  return {
      entry("document.json", std::string(kDocument), zip::kDeflated, descriptor),
      entry("meta.json", std::string(kMeta), zip::kStored, descriptor),
      entry("images/a.png", std::string(kPNG), zip::kStored, descriptor),
      entry("pages/P.json", pageSeed(kArtboard), zip::kDeflated, descriptor),
      entry("previews/preview.png", std::string(kPNG), zip::kStored, descriptor),
      entry("morvane/notes.json", "{\"note\": 1}", zip::kDeflated, descriptor),
  };
}

// Empty entries of both methods, a folder entry, a name stored twice and a
// stored page (which is read at once: there is nothing to inflate).
std::vector<zip::Entry> oddEntries() {
  // The two meta.json entries differ in content and in method, so a reader that picks the first
  // gives another result than one that picks the last. The empty page is marked as deflated yet
  // has nothing to inflate; the archive target demands a size above zero of every deferred entry,
  // so this one must not be deferred.
  return {
      entry("meta.json", "{}"),
      entry("images/", ""),
      entry("pages/empty.json", "", zip::kDeflated),
      entry("pages/stored.json", pageSeed("")),
      entry("images/b.png", "", zip::kDeflated),
      entry("meta.json", std::string(kMeta), zip::kDeflated),
  };
}

// Whole documents for the run target: the usual one, one with the
// symbol page, and two that end in a fatal error (no document entry, a
// page that is not JSON).
std::vector<std::pair<std::string, std::string>> runSeeds() {
  // These entries are copied into each archive that lists them, so the seeds differ only where
  // their lists do.
  const zip::Entry document = entry("document.json", std::string(kDocument), zip::kDeflated);
  const zip::Entry meta = entry("meta.json", std::string(kMeta));
  const zip::Entry image = entry("images/x.png", std::string(kPNG));
  const zip::Entry notes = entry("morvane/notes.json", "{}");
  // The artboard page is deflated and the symbol page stored, so a run meets a page by both
  // routes. The broken page is cut off in the middle of its JSON but packed as a normal entry, so
  // the archive opens and the error comes from reading the page. The minimal document has no pages
  // at all.
  return {
      {"minimal.sketch", build({entry("document.json", "{}"), entry("meta.json", "{}")})},
      {"artboard.sketch",
       build({document, meta, image, notes,
              entry("pages/P.json", pageSeed(kArtboard), zip::kDeflated)})},
      {"symbols_stored.sketch",
       build({document, meta, entry("pages/P.json", pageSeed(kSymbols))})},
      {"missing_document.sketch", build({meta})},
      {"broken_page.sketch",
       build({document, meta, entry("pages/P.json", "{\"layers\": [", zip::kDeflated)})},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds <corpus directory>\n");
    return 2;
  }
  const fs::path root = argv[1];
  // All seeds are built in memory first, each paired with its path under the directory of its
  // target, and the loop at the end writes them.
  std::vector<std::pair<fs::path, std::string>> files;

  const std::string strings[] = {twoRuns(), wholeText(), longRun(), oddShapes()};
  // Names and strings are matched by position, and the loop takes its bound from the strings, so a
  // new string needs a name at the same place.
  const char* stringNames[] = {"two_runs", "whole_text", "long_run", "odd_shapes"};
  for (size_t i = 0; i < std::size(strings); ++i) {
    files.emplace_back(root / "attributed_string" / stringNames[i], strings[i]);
  }

  files.emplace_back(root / "bplist" / "every_kind", everyKind());
  files.emplace_back(root / "bplist" / "wide_refs", wideRefs());
  files.emplace_back(root / "bplist" / "mutable_string", mutableString());
  files.emplace_back(root / "bplist" / "collections", collections());
  // The first attributed string serves three targets: as raw archive bytes for the attributed
  // string target, which does its own base64 encoding, as a property list here, and as base64 text
  // inside a page below.
  files.emplace_back(root / "bplist" / "two_runs", strings[0]);
  files.emplace_back(root / "bplist" / "overlapping_strings", overlappingStrings());

  for (const auto& [name, text] : kJSONSeeds) files.emplace_back(root / "json_raw" / name, text);

  files.emplace_back(root / "page" / "artboard.json", pageSeed(kArtboard));
  files.emplace_back(root / "page" / "symbols.json", pageSeed(kSymbols));
  files.emplace_back(root / "page" / "archived_text.json",
                     pageSeed(textLayerWithArchive(testkit::Base64(strings[0]))));
  files.emplace_back(root / "page" / "empty.json", pageSeed(""));

  // These four cross two choices, with and without data descriptors and with and without zip64
  // records, over the same entries. The combination matters because zip64 widens the sizes in a
  // descriptor from four bytes to eight.
  files.emplace_back(root / "archive" / "stored_and_deflated", build(archiveEntries(false)));
  files.emplace_back(root / "archive" / "data_descriptors", build(archiveEntries(true)));
  files.emplace_back(root / "archive" / "zip64", build(archiveEntries(false), true));
  files.emplace_back(root / "archive" / "zip64_data_descriptors",
                     build(archiveEntries(true), true));
  files.emplace_back(root / "archive" / "odd_entries", build(oddEntries()));
  for (const auto& [name, bytes] : runSeeds()) files.emplace_back(root / "run" / name, bytes);

  for (const auto& [path, bytes] : files) {
    std::error_code ec;
    // With an error code passed in, a failure is reported through it instead of by an exception. A
    // directory that already exists is no error, so the program can be run again over the same
    // corpus.
    fs::create_directories(path.parent_path(), ec);
    if (ec || !writeFile(path, bytes)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      // The first failure ends the run, and files written before it stay. The exit status is 1
      // here and 2 for wrong arguments, so a script can tell them apart.
      return 1;
    }
  }
  return 0;
}
