// Archive extractor: the input is the bytes of a zip file, read the way a
// run reads a document. Payload lists images without reading them and
// defers pages; half of the deferred entries are inflated before the
// images are loaded and the extractor closed, the other half after, as
// page workers may. Whatever the bytes, every call must end in data or an
// error, every entry must hold exactly its declared size, and the data
// held must stay within the inflated-bytes limit.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "alloc_meter.h"
#include "archive/archive.h"
#include "fuzz_check.h"

namespace {

// Small enough that a fuzzer reaches it; the checks are the same at any size.
constexpr uint64_t kMaxInflated = uint64_t{64} << 20;

bool hasPrefix(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The file the extractor opens; one per process, rewritten for each input.
struct InputFile {
  std::string path;
  int fd = -1;

  InputFile() {
    const char* dir = std::getenv("TMPDIR");
    path = std::string(dir && *dir ? dir : "/tmp") + "/sketch-fuzz-archive-XXXXXX";
    fd = ::mkstemp(path.data());
    fuzz::Require(fd >= 0, "mkstemp");
    std::atexit([] { ::unlink(Get().path.c_str()); });
  }

  static InputFile& Get() {
    static InputFile* file = new InputFile;  // used by the exit handler
    return *file;
  }

  void Write(const uint8_t* data, size_t size) {
    fuzz::Require(::ftruncate(fd, 0) == 0, "ftruncate");
    size_t done = 0;
    while (done < size) {
      ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
      fuzz::Require(n > 0, "pwrite");
      done += static_cast<size_t>(n);
    }
  }
};

// A deferred entry inflated: it is deferred no more, and its data, when it
// can be had, is exactly the declared size.
void inflate(archive::Entry& entry) {
  const uint64_t declared = entry.size();
  auto data = archive::Inflate(entry);
  fuzz::Require(!entry.packed && entry.size() == 0, "entry still deferred after Inflate");
  if (data.ok()) fuzz::Require(data->size() == declared, "inflated size differs from declared");
}

void run(const uint8_t* bytes, size_t size) {
  InputFile& file = InputFile::Get();
  file.Write(bytes, size);

  archive::Limits limits;
  limits.maxInflatedBytes = kMaxInflated;
  auto extractor = archive::NewZip(file.path, limits);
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
  for (const std::string& name : listed) {
    auto content = extractor->LoadContent(name);
    if (content.ok()) fuzz::Require(content->size() <= kMaxInflated, "loaded entry above the limit");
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
