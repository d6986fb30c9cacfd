// The page worker: one page entry in, one file per top-level layer out.
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "driver/driver.h"
#include "input/arena.h"
#include "input/errors.h"
#include "input/parser.h"
#include "output/sketch_json.h"
#include "support/bytes.h"
#include "support/log.h"
#include "support/quote.h"

namespace driver {
namespace {

// Files are streamed: the encoder hands its text over in parts of this
// size as it goes, so each worker's buffer stays small and warm in cache
// instead of growing to a file's full size in fresh memory. A file smaller
// than a part is written at once.
constexpr size_t kPart = size_t{256} << 10;
// The buffer a part is encoded into: a part overshoots kPart by at most one
// layer's text. One huge page, so that it is mapped and faulted in at once
// rather than 4 KiB at a time.
constexpr size_t kBuffer = support::kHugePage;

// The memory of the trees the calling thread converts. A thread converts
// one top-level layer at a time: it never takes up another layer while one
// of its own is open, so the memory is reset after each tree and kept for
// the next one.
sketch::TreeMemory& threadTrees() {
  thread_local sketch::TreeMemory trees;
  return trees;
}

// The memory a thread decodes a top-level input tree in, for pages decoded
// one tree at a time (see page::TopLayers); like the output trees, one tree
// at a time.
layer::Arena& threadInputTrees() {
  thread_local layer::Arena trees;
  return trees;
}

// What a thread keeps of its tree memory between trees: what the largest
// trees of a page usually take, so that they are built in memory that is
// already faulted in, without keeping what one huge tree took.
constexpr size_t kKeptTreeMemory = size_t{64} << 20;

}  // namespace

namespace {

// Encodes a file with encode (an EncodeLayerFile or EncodeMetadataFile
// that streams) and writes it as encodeAndWrite says.
template <class Encode>
support::Error encodeStreamed(const LayerFile* file, Encode&& encode) {
  json::Buffer& buffer = threadEncodingBuffer();
  bool writeFailed = false;
  json::Writer::Sink sink = [&](std::span<const std::string_view> parts) {
    if (!file) return support::Error();
    support::Error err = writeFile(file->fd, parts, file->path);
    if (err) writeFailed = true;
    return err;
  };
  support::Error err = encode(buffer, sink, kPart);
  if (err && !writeFailed && file) {
    // The part written so far is dropped; the encoding error is what is
    // reported, whether or not emptying the file succeeds.
    [[maybe_unused]] int rc = ::ftruncate(file->fd, 0);
  }
  return err;
}

json::Buffer& threadBuffer() {
  thread_local json::Buffer buffer;
  return buffer;
}

}  // namespace

json::Buffer& threadEncodingBuffer() {
  // One buffer per thread, reused for every file it writes.
  json::Buffer& buffer = threadBuffer();
  if (buffer.capacity() < kBuffer) buffer.reserve(kBuffer);
  return buffer;
}

void releaseThreadEncodingBuffer() { threadBuffer() = json::Buffer(); }

support::Error encodeAndWrite(const sketch::Layer& out, const LayerFile* file) {
  return encodeStreamed(file, [&](json::Buffer& buffer, const json::Writer::Sink& sink,
                                  size_t part) {
    return sketch::EncodeLayerFile(out, buffer, sink, part);
  });
}

support::Error encodeAndWrite(const sketch::Metadata& out, const LayerFile* file) {
  return encodeStreamed(file, [&](json::Buffer& buffer, const json::Writer::Sink& sink,
                                  size_t part) {
    return sketch::EncodeMetadataFile(out, buffer, sink, part);
  });
}

// What is known of one layer file: its writers' turn, and the places in
// document order of the layer that wrote it and of the one whose symbol
// master was recorded under its id (kNone: none yet).
struct LayerFileTurns::File {
  static constexpr uint64_t kNone = ~uint64_t{0};
  // Taken by one writer at a time; the others wait on it (C++20 atomic
  // wait), as writers of one file are rare and hold it for one file.
  std::atomic<bool> taken{false};
  uint64_t writtenBy = kNone;
  uint64_t masterBy = kNone;

  void lock() {
    while (taken.exchange(true, std::memory_order_acquire)) {
      taken.wait(true, std::memory_order_relaxed);
    }
  }
  void unlock() {
    taken.store(false, std::memory_order_release);
    taken.notify_one();
  }
};

LayerFileTurns::LayerFileTurns() = default;
LayerFileTurns::~LayerFileTurns() = default;

LayerFileTurns::Turn::Turn(LayerFileTurns& all, std::string_view id, uint64_t order)
    : order_(order) {
  {
    std::lock_guard<std::mutex> lock(all.mu_);
    auto it = all.byId_.find(id);
    if (it == all.byId_.end()) {
      char* text = static_cast<char*>(all.ids_.allocate(id.size() ? id.size() : 1, 1));
      std::copy(id.begin(), id.end(), text);
      it = all.byId_.emplace(std::string_view(text, id.size()), &all.files_.emplace_back()).first;
    }
    file_ = it->second;
  }
  file_->lock();
}

LayerFileTurns::Turn::~Turn() { file_->unlock(); }

bool LayerFileTurns::Turn::writes() const {
  return file_->writtenBy == File::kNone || file_->writtenBy < order_;
}

bool LayerFileTurns::Turn::recordsMaster() const {
  return file_->masterBy == File::kNone || file_->masterBy < order_;
}

void LayerFileTurns::Turn::wrote() { file_->writtenBy = order_; }

void LayerFileTurns::Turn::recordedMaster() { file_->masterBy = order_; }

namespace {
// Memory a page takes besides its tree, per byte of its JSON: the bytes,
// the compressed bytes, and a tape of at most one 8-byte token per two
// bytes of JSON.
constexpr uint64_t kBytesBesidesTree = 6;
}  // namespace

support::Error PageMemory::checkFits(uint64_t jsonBytes) const {
  if (jsonBytes <= budget_ / kBytesBesidesTree) return {};
  return support::Wrap(layer::ErrMemoryBudget,
                       "a page of " + std::to_string(jsonBytes) + " bytes needs more than " +
                           std::to_string(budget_) + " bytes (VANDRIX_MAX_MEMORY_BYTES)");
}

uint64_t PageMemory::treeBudget(uint64_t jsonBytes) const {
  return budget_ - jsonBytes * kBytesBesidesTree;
}

std::unique_ptr<layer::Arena> PageMemory::take(std::size_t jsonBytes) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!kept_.empty()) {
      auto arena = std::move(kept_.back());
      kept_.pop_back();
      return arena;
    }
  }
  // The page's bytes, and its tree, which takes about as many bytes as its
  // JSON; twice that is reserved so that both fit the first slab. Never
  // less than a huge page: a small page then costs one fault, not one per
  // 4 KiB, and the arena serves larger pages later.
  return std::make_unique<layer::Arena>(
      std::max<std::size_t>(std::max(jsonBytes, largest_) * 3, support::kHugePage));
}

void PageMemory::give(std::unique_ptr<layer::Arena> arena) {
  arena->Reset();
  std::lock_guard<std::mutex> lock(mu_);
  kept_.push_back(std::move(arena));
}

std::unique_ptr<json::Tape> PageMemory::takeTape() {
  std::lock_guard<std::mutex> lock(mu_);
  if (tapes_.empty()) {
    // Room for a page of a few megabytes from the start: one huge page,
    // mapped and reused for every page, rather than heap memory that the
    // first pages fault in 4 KiB at a time as the tape grows.
    auto tape = std::make_unique<json::Tape>();
    tape->reserve(std::max(support::kHugePage / sizeof(json::StoredToken),
                           json::ExpectedTokens(largest_)));
    return tape;
  }
  auto tape = std::move(tapes_.back());
  tapes_.pop_back();
  return tape;
}

void PageMemory::giveTape(std::unique_ptr<json::Tape> tape) {
  // Pages are decoded one at a time once the first ones are alive (see the
  // scheduler), so one tape is kept; another, from the start of the run,
  // is released here.
  std::lock_guard<std::mutex> lock(mu_);
  if (tapes_.empty()) tapes_.push_back(std::move(tape));
}

void PageMemory::trim(std::size_t keepBytes) {
  std::lock_guard<std::mutex> lock(mu_);
  tapes_.clear();
  std::erase_if(kept_, [&](const std::unique_ptr<layer::Arena>& a) {
    return a->memory().reserved() > keepBytes;
  });
}

ParsedPage::ParsedPage(PageMemory& m, std::size_t jsonBytes)
    : memory(m), arena(m.take(jsonBytes)) {}

ParsedPage::~ParsedPage() {
  // The tree goes before its memory is handed on.
  layers = {};
  if (tape) memory.giveTape(std::move(tape));
  memory.give(std::move(arena));
}

bool parsePage(ParsedPage& page, std::string_view content, PageFailure& failure) {
  page.arena->setBudget(page.memory.treeBudget(content.size()));
  std::unique_ptr<json::Tape> tape = page.memory.takeTape();
  auto layers = page::ParseTopLayers(content, *page.arena, *tape);
  if (layers.ok() && layers->keepsTape()) {
    page.tape = std::move(tape);
  } else {
    page.memory.giveTape(std::move(tape));
  }
  if (!layers.ok()) {
    failure = {"parsing content in file " + support::Quote(page.name) + " failed",
               layers.error()};
    return false;
  }
  page.layers = std::move(*layers);
  page.remaining.store(page.layers.size(), std::memory_order_relaxed);
  return true;
}

bool writeTopLayer(const ParsedPage& page, size_t i, const PageContext& ctx) {
  // A page decoded one tree at a time has its tree decoded here, in the
  // thread's memory for input trees, reset once the file is written.
  layer::Arena& inputMemory = threadInputTrees();
  struct ResetInput {
    layer::Arena& memory;
    ~ResetInput() { memory.Reset(); }
  } resetInput{inputMemory};
  layer::Layer holder;
  const layer::Layer& in = page.layers.Get(i, inputMemory, holder);
  std::string_view id = in.base.objectID;
  // Every part of the tree, and of the file's extras, is made in the
  // thread's tree memory, which is reset once they are gone, at the end of
  // this function.
  sketch::TreeMemory& memory = threadTrees();
  struct ResetTrees {
    sketch::TreeMemory& memory;
    ~ResetTrees() { memory.Reset(kKeptTreeMemory); }
  } resetTrees{memory};
  sketch::TreeScope scope(&memory);
  auto converted = convert::ConvertLayer(in, ctx.parallel, &memory);
  if (!converted.ok()) {
    (void)logging::Error("converting artboard " + support::Quote(id) + " (" +
                             support::Quote(in.Name()) + ") to source failed",
                         converted.error());
    return true;
  }
  // A run stopped by another worker writes no more files.
  if (ctx.stop.stopped()) return false;
  // The file is created before the tree is finished, so a tree that
  // cannot be encoded leaves an empty file behind. Another writer of the
  // same file (the same id: layer files share one folder) waits until this
  // one is closed; the later of them in document order is the one whose
  // file stays.
  LayerFileTurns::Turn turn(ctx.files, id, documentOrder(page.index, i));
  std::optional<LayerFile> file;
  if (turn.writes()) {
    auto created = createLayerFile(ctx.outputDir, id);
    if (!created.ok()) {
      return ctx.stop.fatal(
          "creating source file for artboard " + support::Quote(in.Name()) + " failed",
          created.error());
    }
    file = std::move(*created);
  }
  sketch::Layer& out = *converted;
  convert::DecorateImagePaths(ctx.cdnPrefix, out);
  sketch::ExtensionExtraLayer extras;
  extras.bitmapBounds = convert::GetBitmapBounds(out);
  extras.imageResults = convert::GetImageResults(out);
  extras.fonts = convert::GetFonts();
  extras.sharedStyles = ctx.sharedStyles;
  extras.sharedStylesJSON = ctx.sharedStylesJSON;
  out.extensionExtraLayer = std::move(extras);
  if (turn.recordsMaster() && ctx.symbolMasterMap.FindAllSymbolMasterIDs(id, out)) {
    turn.recordedMaster();
  }

  support::Error err = encodeAndWrite(out, file ? &*file : nullptr);
  if (file) ::close(file->fd);
  if (err) {
    return ctx.stop.fatal(
        "writing source file for artboard " + support::Quote(in.Name()) + " failed", err);
  }
  if (file) turn.wrote();
  return true;
}

void logPageDone(const ParsedPage& page) { logging::Info("page " + page.name + " [done]"); }

}  // namespace driver
