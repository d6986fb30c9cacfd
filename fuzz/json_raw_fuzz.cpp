// Raw JSON copies and generic JSON values over arbitrary bytes.
//
// Raw texts reach the writer from fields kept verbatim, after the reader has
// accepted the whole document; the writer checks them again on its own. The
// two validators must agree, or a document the reader took could not be
// written. Compaction must be a fixed point, and what the writer produces
// must read back. A generic value written with sorted keys must read back to
// the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "alloc_meter.h"
#include "fuzz_check.h"
#include "support/json_reader.h"
#include "support/json_value.h"
#include "support/json_writer.h"

namespace {

// The raw copy of text, or false with out unspecified.
bool compact(std::string_view text, json::Buffer& out) {
  out.clear();
  json::Writer w(out);
  w.raw(text);
  return !w.error();
}

void checkRaw(std::string_view input) {
  json::Buffer once;
  const bool rawOk = compact(input, once);
  json::Tape tape;
  const bool readOk = !json::Tokenize(input, tape);
  fuzz::Require(rawOk == readOk, "raw copy and reader disagree on validity");
  if (!rawOk) return;

  fuzz::Require(!json::Tokenize(once, tape), "raw copy does not read back");
  json::Buffer twice;
  fuzz::Require(compact(once, twice), "raw copy refuses its own output");
  fuzz::Require(once == twice, "raw copy is not a fixed point");
}

std::string writeValue(const json::Value& v) {
  json::Buffer out;
  json::Writer w(out);
  json::WriteValue(w, v);
  fuzz::Require(!w.error(), "a parsed value cannot be written");
  return std::string(out);
}

void checkValue(std::string_view input) {
  support::Result<json::Value> v = json::ParseValue(input);
  if (!v.ok()) return;
  const std::string first = writeValue(*v);
  support::Result<json::Value> again = json::ParseValue(first);
  fuzz::Require(again.ok(), "a written value does not parse");
  fuzz::Require(writeValue(*again) == first, "a written value does not round-trip");
}

void run(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkRaw(input);
  checkValue(input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ResetPeak();
  run(data, size);
  // A tape, two value trees and four compacted copies: a few hundred bytes
  // per input byte at most.
  fuzz::RequirePeakWithin(size, size_t{1} << 20, 512);
  return 0;
}
