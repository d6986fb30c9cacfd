// Archived attributed strings: the input is the archive itself (the bytes a
// text layer carries base64-encoded), so the fuzzer mutates property lists
// rather than base64 text.
//
// The whole chain of a text layer runs: base64, keyed archive, run table,
// attribute dictionaries, colours, fonts, paragraph styles, and the output
// record's JSON form. The run-table decoder also gets the raw bytes, since
// a table is just bytes inside an archive.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "alloc_meter.h"
#include "fuzz_check.h"
#include "input/layer.h"
#include "output/sketch.h"
#include "output/sketch_json.h"
#include "testkit/base64.h"
#include "text/archived.h"
#include "text/text.h"

namespace {

// Documents written by some versions escape the slashes of the base64 text
// as JSON allows ("\/"); odd-sized inputs take that form so both are covered.
std::string escapeSlashes(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char c : s) {
    if (c == '/') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

void run(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  (void)text::ParseAttributeInfoData(input);

  std::string archive = testkit::Base64(input);
  if (size % 2 == 1) archive = escapeSlashes(archive);
  layer::Layer l;
  l.base.cls = "text";
  l.base.objectID = "00000000-0000-0000-0000-000000000000";
  l.textLayer.emplace().attributedString.archivedAttributedString.archive = archive;

  support::Result<sketch::AttributedString> s = text::NewBPlistAttributedString(l);
  if (!s.ok()) return;
  fuzz::Require(s->value.has_value(), "an archived string converted without a value");

  // The record must be writable: a number the writer refuses (NaN, infinity)
  // is reported as an error, never written.
  sketch::Layer out;
  out.base.cls = "MSTextLayer";
  out.textLayer.emplace().attributedString = std::move(*s);
  support::Result<std::string> file = sketch::EncodeLayerFile(out);
  (void)file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ResetPeak();
  run(data, size);
  // Beyond reading the archive, its runs may convert up to 64 MiB of style
  // dictionaries (the text conversion's own cap), held twice: as output
  // records and as their JSON text.
  fuzz::RequirePeakWithin(size, size_t{256} << 20, 4096);
  return 0;
}
