// Archive extractor: the input is the bytes of a zip file, read the way a
// run reads a document. Payload lists images without reading them and
// defers pages; half of the deferred entries are inflated before the
// images are loaded (or copied in pieces) and the extractor closed, the
// other half after, as page workers may. Whatever the bytes, every call must end in data or an
// error, every entry must hold exactly its declared size, and the data
// held must stay within the inflated-bytes limit.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "alloc_meter.h"
#include "archive/archive.h"
#include "fuzz_check.h"
#include "input_file.h"

namespace {

// Small enough that a fuzzer reaches it; the checks are the same at any size.
constexpr uint64_t kMaxInflated = uint64_t{64} << 20;

bool hasPrefix(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// A deferred entry inflated: it is deferred no more, and its data, when it
// can be had, is exactly the declared size.
void inflate(archive::Entry& entry) {
  const uint64_t declared = entry.size();
  auto data = archive::Inflate(entry);
  fuzz::Require(!entry.packed && entry.size() == 0, "entry still deferred after Inflate");
  if (data.ok()) fuzz::Require(data->size() == declared, "inflated size differs from declared");
}

void run(const uint8_t* bytes, size_t size) {
  fuzz::InputFile& file = fuzz::InputFile::Get();
  file.Write(bytes, size);

  archive::Limits limits;
  limits.maxInflatedBytes = kMaxInflated;
  auto extractor = archive::NewZip(file.path(), limits);
  auto payload = extractor->Payload([](std::string_view name) { return hasPrefix(name, "images"); },
                                    [](std::string_view name) { return hasPrefix(name, "pages"); });
  if (!payload.ok()) {
    extractor->Close();
    return;
  }

  uint64_t held = 0;
  std::vector<archive::Entry*> deferred;
  std::vector<std::string> listed;
  for (archive::Entry& e : payload->entries()) {
    fuzz::Require(!hasPrefix(e.name, "preview"), "preview listed");
    held += e.size();
    if (e.packed) {
      fuzz::Require(hasPrefix(e.name, "pages"), "entry deferred without being asked");
      fuzz::Require(e.content.empty() && e.size() > 0, "deferred entry with content or no size");
      deferred.push_back(&e);
    } else if (hasPrefix(e.name, "images")) {
      fuzz::Require(e.content.empty(), "filtered entry read");
      listed.push_back(e.name);
    }
    fuzz::Require(payload->find(e.name) == &e.content, "name index out of step");
  }
  fuzz::Require(held <= kMaxInflated, "payload above the inflated-bytes limit");

  for (size_t i = 0; i < deferred.size(); i += 2) inflate(*deferred[i]);
  // Half the listed entries are loaded whole, half copied in pieces as
  // images are; a copy that succeeds delivers exactly the declared size.
  for (size_t i = 0; i < listed.size(); ++i) {
    if (i % 2 == 0) {
      auto content = extractor->LoadContent(listed[i]);
      if (content.ok()) fuzz::Require(content->size() <= kMaxInflated, "loaded entry above the limit");
      continue;
    }
    auto size = extractor->ContentSize(listed[i]);
    fuzz::Require(size.ok(), "listed entry without a size");
    uint64_t copied = 0;
    auto err = extractor->CopyContent(listed[i], [&](std::string_view piece) {
      fuzz::Require(!piece.empty() && piece.size() <= std::max(archive::kCopyPiece, size_t(archive::kWholeCopy)),
                    "copied piece of an odd size");
      copied += piece.size();
      fuzz::Require(copied <= *size, "copy past the declared size");
      return support::Error();
    });
    if (!err) fuzz::Require(copied == *size, "copy of another size than declared");
  }
  auto unknown = extractor->LoadContent("no such entry");
  fuzz::Require(!unknown.ok() && support::Is(unknown.error(), archive::ErrNoFileHandler),
                "unknown name loaded");
  extractor->Close();
  if (!listed.empty()) {
    auto closed = extractor->LoadContent(listed.front());
    fuzz::Require(!closed.ok() && support::Is(closed.error(), archive::ErrClosed),
                  "entry loaded after Close");
  }
  for (size_t i = 1; i < deferred.size(); i += 2) inflate(*deferred[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ResetPeak();
  run(data, size);
  // Entry data is held outside operator new (and bounded above); what is
  // left is names and directory records, a few copies of each.
  fuzz::RequirePeakWithin(size, size_t{1} << 20, 64);
  return 0;
}
