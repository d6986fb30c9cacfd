// Binary property lists and keyed archives over arbitrary bytes.
//
// The bytes are decoded as a raw property list and then resolved as a keyed
// archive. Every object that comes back is walked by the operations the text
// conversion uses (String, MarshalJSON, Compare, Eval), which do work in
// proportion to the tree's expanded size; the readers bound that size, so a
// small input must not make any of them slow or large. MarshalJSON must
// always produce JSON that reads back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "alloc_meter.h"
#include "bplist/keyed_archive.h"
#include "bplist/reader.h"
#include "fuzz_check.h"
#include "support/json_reader.h"

namespace {

void walk(const bplist::ObjectPtr& o) {
  if (!o) return;
  (void)o->String();
  (void)o->ObjectKey();
  (void)o->Value();
  (void)o->Compare(o);
  json::Tape tape;
  fuzz::Require(!json::Tokenize(o->MarshalJSON(), tape), "MarshalJSON is not valid JSON");
  const bplist::ObjectPtr evaluated = o->Eval();
  fuzz::Require(evaluated != nullptr, "Eval of an object gave nothing");
  fuzz::Require(!json::Tokenize(evaluated->MarshalJSON(), tape),
                "MarshalJSON of an evaluated object is not valid JSON");
  (void)evaluated->String();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // Only reading and resolving are metered: that is what a text layer's
  // conversion does with every archive. The walks below expand shared
  // objects, which the readers bound by MaxWeight instead.
  fuzz::ResetPeak();
  bplist::Decoder decoder(input);
  support::Result<bplist::ObjectPtr> top = decoder.Decode();
  support::Result<bplist::ObjectPtr> root = bplist::NewBPList(input).Parse();
  // Reading charges at most MaxWeight (1 MiB plus 16 per byte) string bytes,
  // slots and entries, each held in at most tens of bytes, once for the
  // decoded graph and once for the resolved one.
  fuzz::RequirePeakWithin(size, size_t{128} << 20, 2048);

  if (top.ok()) {
    fuzz::Require(*top != nullptr, "Decode succeeded without an object");
    walk(*top);
  } else if (support::Is(top.error(), bplist::ErrFault)) {
    fuzz::Require(!decoder.FaultDescription().empty(), "a fault without a description");
  }
  if (root.ok()) walk(*root);
  return 0;
}
