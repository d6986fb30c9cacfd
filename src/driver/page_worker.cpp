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

// Two top-level layers that share an object id target one file. The
// writers of one path take turns: each creates (and so truncates), encodes
// and writes the file whole, holding its path's turn, so the file holds one
// whole tree (the last writer's) rather than a mix of two. Files of other
// paths never wait for each other: a lock shared by several paths would
// make a writer wait out the encoding of another path's file, megabytes
// long at times.
class PathTurn {
 public:
  explicit PathTurn(const std::string& path) : path_(path) {
    {
      std::lock_guard<std::mutex> lock(mu);
      turn_ = &turns[path];  // a node of its own: stays where it is
      ++turn_->holders;
    }
    turn_->mu.lock();
  }
  ~PathTurn() {
    turn_->mu.unlock();
    std::lock_guard<std::mutex> lock(mu);
    if (--turn_->holders == 0) turns.erase(path_);
  }
  PathTurn(const PathTurn&) = delete;
  PathTurn& operator=(const PathTurn&) = delete;

 private:
  struct Turn {
    std::mutex mu;
    size_t holders = 0;  // writers holding or waiting for the turn
  };
  // The paths being written now, one entry per path.
  static inline std::mutex mu;
  static inline std::unordered_map<std::string, Turn> turns;

  const std::string& path_;
  Turn* turn_ = nullptr;
};

// Encodes out into the file, created empty under its path's turn. A tree
// that cannot be encoded leaves the file empty, as if nothing had been
// written.
support::Error encodeAndWrite(const sketch::Layer& out, const LayerFile& file) {
  // One buffer per worker thread, reused for every file it writes; a part
  // overshoots kPart by at most one layer's text.
  thread_local std::string buffer;
  if (buffer.capacity() < 2 * kPart) buffer.reserve(2 * kPart);
  bool writeFailed = false;
  json::Writer::Sink sink = [&](std::span<const std::string_view> parts) {
    support::Error err = writeFile(file.fd, parts, file.path);
    if (err) writeFailed = true;
    return err;
  };
  support::Error err = sketch::EncodeLayerFile(out, buffer, sink, kPart);
  if (err && !writeFailed) (void)::ftruncate(file.fd, 0);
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

void writeTopLayer(const ParsedPage& page, size_t i, const PageContext& ctx) {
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
    return;
  }
  // The file is created before the tree is finished, so a tree that
  // cannot be encoded leaves an empty file behind. Another writer of the
  // same file (the same id: layer files share one folder) waits until this
  // one is closed.
  const std::string fileId(id);
  PathTurn turn(fileId);
  auto file = createLayerFile(ctx.outputDir, id);
  if (!file.ok()) {
    fatal("creating source file for artboard " + support::Quote(in.Name()) + " failed",
          file.error());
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
  ctx.symbolMasterMap.FindAllSymbolMasterIDs(id, out);

  support::Error err = encodeAndWrite(out, *file);
  if (err) fatal("writing source file for artboard " + support::Quote(in.Name()) + " failed", err);
  ::close(file->fd);
}

void logPageDone(const ParsedPage& page) { logging::Info("page " + page.name + " [done]"); }

}  // namespace driver
