// The page worker: one page entry in, one file per top-level layer out.
#include <unistd.h>

#include <functional>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "driver/driver.h"
#include "input/arena.h"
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

// Encodes out into the file, created empty under its path's turn. A tree
// that cannot be encoded leaves the file empty, as if nothing had been
// written. Without a file the text is encoded and dropped: a layer whose
// file a later one has written still fails the run when it cannot be
// encoded, as it would written first.
support::Error encodeAndWrite(const sketch::Layer& out, const LayerFile* file) {
  // One buffer per worker thread, reused for every file it writes; a part
  // overshoots kPart by at most one layer's text.
  thread_local std::string buffer;
  if (buffer.capacity() < 2 * kPart) buffer.reserve(2 * kPart);
  bool writeFailed = false;
  json::Writer::Sink sink = [&](std::span<const std::string_view> parts) {
    if (!file) return support::Error();
    support::Error err = writeFile(file->fd, parts, file->path);
    if (err) writeFailed = true;
    return err;
  };
  support::Error err = sketch::EncodeLayerFile(out, buffer, sink, kPart);
  if (err && !writeFailed && file) {
    // The part written so far is dropped; the encoding error is what is
    // reported, whether or not emptying the file succeeds.
    [[maybe_unused]] int rc = ::ftruncate(file->fd, 0);
  }
  return err;
}

// The lists of children of one large tree: a tree of a thousand layers
// holds megabytes of layer records, which the heap would fault in 4 KiB at a
// time. The arena's first block holds them all and is mapped with huge
// pages. Parts of one tree are converted on several threads, so taking
// memory takes a lock; it is released with the arena.
class ListArena final : public std::pmr::memory_resource {
 public:
  // The block's last 2 MiB stay on small pages (see layer::Arena), so the
  // records get a block 2 MiB larger than they need.
  explicit ListArena(size_t recordBytes) : arena_(recordBytes + support::kHugePage) {}

 private:
  void* do_allocate(size_t bytes, size_t align) override {
    std::lock_guard<std::mutex> lock(mu_);
    return arena_.resource()->allocate(bytes, align);
  }
  void do_deallocate(void*, size_t, size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override {
    return this == &o;
  }

  std::mutex mu_;
  layer::Arena arena_;
};

// Trees whose layer records take less than this stay on the heap: a huge
// page would make 2 MiB resident for them.
constexpr size_t kListArenaFrom = size_t{1} << 20;

}  // namespace

// What is known of one layer file: its writers' turn, and the places in
// document order of the layer that wrote it and of the one whose symbol
// master was recorded under its id.
struct LayerFileTurns::File {
  std::mutex turn;
  std::optional<uint64_t> writtenBy;
  std::optional<uint64_t> masterBy;
};

LayerFileTurns::LayerFileTurns() = default;
LayerFileTurns::~LayerFileTurns() = default;

LayerFileTurns::Turn::Turn(LayerFileTurns& all, std::string_view id, uint64_t order)
    : order_(order) {
  {
    std::lock_guard<std::mutex> lock(all.mu_);
    auto& slot = all.files_[std::string(id)];
    if (!slot) slot = std::make_unique<File>();
    file_ = slot.get();  // stays where it is for the run
  }
  file_->turn.lock();
}

LayerFileTurns::Turn::~Turn() { file_->turn.unlock(); }

bool LayerFileTurns::Turn::writes() const {
  return !file_->writtenBy || *file_->writtenBy < order_;
}

bool LayerFileTurns::Turn::recordsMaster() const {
  return !file_->masterBy || *file_->masterBy < order_;
}

void LayerFileTurns::Turn::wrote() { file_->writtenBy = order_; }

void LayerFileTurns::Turn::recordedMaster() { file_->masterBy = order_; }

std::unique_ptr<ParsedPage> parsePage(std::string name, support::Bytes owned,
                                      std::string_view content, PageFailure& failure) {
  // A page's tree takes about as many bytes as its JSON; twice that is
  // reserved so that it fits the first block of its arena.
  auto page = std::make_unique<ParsedPage>(content.size() * 2);
  page->name = std::move(name);
  page->content = std::move(owned);
  auto layers = page::New(content, page->arena)->Parse();
  if (!layers.ok()) {
    failure = {"parsing content in file " + support::Quote(page->name) + " failed",
               layers.error()};
    return nullptr;
  }
  page->layers = std::move(*layers);
  // Counted once: the scheduler orders the layers by it, and a large
  // tree's lists are sized by it.
  page->treeSizes.reserve(page->layers.size());
  for (const layer::Layer& l : page->layers) page->treeSizes.push_back(layer::TreeSize(l));
  page->remaining.store(page->layers.size(), std::memory_order_relaxed);
  return page;
}

bool writeTopLayer(const ParsedPage& page, size_t i, const PageContext& ctx) {
  const layer::Layer& in = page.layers[i];
  std::string_view id = in.base.objectID;
  // Declared before the tree, so that it outlives it. The tree takes about
  // one output record per input layer.
  std::optional<ListArena> lists;
  if (size_t bytes = page.treeSizes[i] * sizeof(sketch::Layer); bytes >= kListArenaFrom) {
    lists.emplace(bytes);
  }
  auto converted = convert::ConvertLayer(in, ctx.parallel, lists ? &*lists : nullptr);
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
