#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "archive/archive.h"
#include "archive/data.h"
#include "archive/directory.h"

namespace archive {

const support::Error ErrNoFileHandler =
    support::Sentinel("unable to find a file handler in the archive");
const support::Error ErrClosed = support::Sentinel("archive is closed");
const support::Error ErrSizeMismatch =
    support::Sentinel("entry data does not match its declared size");
const support::Error ErrExpansion = support::Sentinel("entry expands too much to be genuine");
const support::Error ErrInflatedLimit =
    support::Sentinel("entries exceed the limit on inflated bytes held in memory");

const support::Bytes* Contents::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &entries_[it->second].content;
}

Entry* Contents::entry(std::string_view name) {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &entries_[it->second];
}

void Contents::put(Entry entry) {
  auto it = index_.find(entry.name);
  if (it != index_.end()) {
    Entry& old = entries_[it->second];
    old.content = std::move(entry.content);
    old.packed = std::move(entry.packed);
    old.deferredSize = entry.deferredSize;
    return;
  }
  index_.emplace(entry.name, entries_.size());
  entries_.push_back(std::move(entry));
}

namespace {

// Documents carry preview pictures nobody asks for; they are never listed.
bool isPreview(std::string_view name) { return name.substr(0, 7) == "preview"; }

// What an entry is read for decides how far it may expand.
enum class Use {
  kHeld,    // held in memory and parsed
  kCopied,  // only copied out
};

// The faults and sizes of an entry, checked before any of its bytes are
// read.
support::Error check(const Record& r, Use use) {
  if (r.fault) return support::Wrap(r.fault, "open entry " + r.name);
  if (r.method == kStored && r.size != r.compSize) return ReadError(ErrSizeMismatch, r.name);
  uint64_t most = use == Use::kHeld ? kMaxExpansion : kMaxCopyExpansion;
  // size > most * compSize, without overflow.
  if (r.size > kExpansionFloor && (r.size - 1) / most >= r.compSize) {
    return ReadError(ErrExpansion, r.name);
  }
  return {};
}

// The checked archive: its file and its entries' records. Read from any
// thread without a lock; shared by the extractor and its deferred entries,
// so the file is closed when the last of them lets go.
struct Archive {
  File file;
  std::vector<Record> records;
};

}  // namespace

struct Packed {
  std::shared_ptr<const Archive> archive;
  size_t index = 0;
};

namespace {

class ZipExtractor final : public Extractor {
 public:
  ZipExtractor(std::string filePath, Limits limits)
      : filePath_(std::move(filePath)), limits_(limits) {}

  void Close() override { archive_.reset(); }

  support::Result<support::Bytes> LoadContent(std::string_view name) override {
    auto r = copied(name);
    if (!r.ok()) return r.error();
    return ReadData(archive_->file, **r);
  }

  support::Result<uint64_t> ContentSize(std::string_view name) override {
    auto r = recorded(name);
    if (!r.ok()) return r.error();
    return (*r)->size;
  }

  support::Error CopyContent(std::string_view name, const Sink& sink) override {
    auto r = copied(name);
    if (!r.ok()) return r.error();
    return CopyData(archive_->file, **r, sink);
  }

  support::Result<Contents> Payload(const FilterFunc& filter, const FilterFunc& defer) override {
    auto file = File::Open(filePath_);
    if (!file.ok()) return file.error();
    auto records = ReadDirectory(*file);
    if (!records.ok()) return support::Wrap(records.error(), "open " + filePath_);
    archive_ = std::make_shared<const Archive>(Archive{std::move(*file), std::move(*records)});

    Contents payload;
    uint64_t held = 0;
    const std::vector<Record>& all = archive_->records;
    for (size_t i = 0; i < all.size(); ++i) {
      const Record& r = all[i];
      if (isPreview(r.name)) continue;
      files_[r.name] = i;
      Entry entry;
      entry.name = r.name;
      if (!filter || !filter(r.name)) {
        if (auto err = check(r, Use::kHeld)) return err;
        held += r.size;
        if (held > limits_.maxInflatedBytes) return ReadError(ErrInflatedLimit, r.name);
        // Only deflated entries are worth deferring: a stored one has
        // nothing to inflate.
        if (defer && defer(r.name) && r.size > 0 && r.method == kDeflated) {
          entry.packed = std::make_shared<Packed>(Packed{archive_, i});
          entry.deferredSize = r.size;
        } else {
          auto data = ReadData(archive_->file, r);
          if (!data.ok()) return data.error();
          entry.content = std::move(*data);
        }
        // An entry that a later one of its name replaces is never taken up
        // by anyone: a deferred one is inflated now, so that its damage
        // fails the run as any other entry's does.
        if (Entry* earlier = payload.entry(r.name); earlier && earlier->packed) {
          auto checked = Inflate(*earlier);
          if (!checked.ok()) return checked.error();
        }
      }
      payload.put(std::move(entry));
    }
    return payload;
  }

 private:
  // The record Payload kept for a name.
  support::Result<const Record*> recorded(std::string_view name) const {
    auto it = files_.find(name);
    if (it == files_.end()) return ErrNoFileHandler;
    if (!archive_) return ErrClosed;
    return &archive_->records[it->second];
  }

  // The record of an entry that is to be copied, once its checks passed.
  support::Result<const Record*> copied(std::string_view name) const {
    auto r = recorded(name);
    if (!r.ok()) return r.error();
    if (auto err = check(**r, Use::kCopied)) return err;
    if ((*r)->size > limits_.maxInflatedBytes) return ReadError(ErrInflatedLimit, (*r)->name);
    return *r;
  }

  std::string filePath_;
  Limits limits_;
  std::map<std::string, size_t, std::less<>> files_;
  std::shared_ptr<const Archive> archive_;
};

}  // namespace

support::Result<support::Bytes> Inflate(Entry& entry) {
  if (!entry.packed) {
    support::Bytes copy = support::Bytes::Copy(entry.content);
    if (!copy.ok()) return ReadError(ErrNoMemory, entry.name);
    return copy;
  }
  std::shared_ptr<Packed> p = std::move(entry.packed);
  entry.deferredSize = 0;
  return ReadData(p->archive->file, p->archive->records[p->index]);
}

support::Result<std::string_view> Inflate(Entry& entry, support::Arena& into) {
  if (!entry.packed) {
    char* copy = static_cast<char*>(into.allocate(entry.content.size() + 1, 1));
    std::copy(entry.content.view().begin(), entry.content.view().end(), copy);
    return std::string_view(copy, entry.content.size());
  }
  std::shared_ptr<Packed> p = std::move(entry.packed);
  entry.deferredSize = 0;
  return ReadData(p->archive->file, p->archive->records[p->index], into);
}

std::unique_ptr<Extractor> NewZip(std::string filePath, Limits limits) {
  return std::make_unique<ZipExtractor>(std::move(filePath), limits);
}

}  // namespace archive
