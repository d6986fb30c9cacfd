// The page worker: one page entry in, one file per top-level layer out.
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>

#include "driver/driver.h"
#include "input/arena.h"
#include "input/parser.h"
#include "output/sketch_json.h"
#include "support/bytes.h"
#include "support/log.h"
#include "support/quote.h"

namespace driver {
namespace {

// Two top-level layers that share an object id target one file. Writing
// under one lock and cutting the file to the written length afterwards
// makes the file hold one whole tree (the last writer's) rather than a mix
// of two; the conversion itself stays parallel.
std::mutex writeMu;

support::Error writeWhole(int fd, std::string_view data, const std::string& path) {
  std::lock_guard<std::mutex> lock(writeMu);
  if (auto err = writeFile(fd, data, path)) return err;
  if (::ftruncate(fd, static_cast<off_t>(data.size())) != 0) {
    return errnoError("truncate", path, errno);
  }
  return {};
}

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
  page->remaining.store(page->layers.size(), std::memory_order_relaxed);
  return page;
}

void writeTopLayer(const ParsedPage& page, size_t i, const PageContext& ctx) {
  const layer::Layer& in = page.layers[i];
  std::string_view id = in.base.objectID;
  auto converted = convert::ConvertLayer(in, ctx.parallel);
  if (!converted.ok()) {
    (void)logging::Error("converting artboard " + support::Quote(id) + " (" +
                             support::Quote(in.Name()) + ") to source failed",
                         converted.error());
    return;
  }
  // The file is created before the tree is finished, so a tree that
  // cannot be encoded leaves an empty file behind.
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

  // One buffer per worker thread, reused for every file it writes. It is
  // reserved large once: memory not yet written is never touched, and a
  // file of megabytes would otherwise be copied into fresh memory at every
  // doubling on its way up. Past its first 2 MiB it is backed by huge
  // pages: a file of megabytes is first written into untouched memory, and
  // faulting that in 4 KiB at a time costs more than encoding it. Smaller
  // files stay on small pages, so they cost no more memory than they use.
  constexpr size_t kFileBuffer = size_t{16} << 20;
  thread_local std::string encoded;
  if (encoded.capacity() < kFileBuffer) {
    encoded.reserve(kFileBuffer);
    support::AdviseHugePages(encoded.data() + support::kHugePage,
                             encoded.capacity() - support::kHugePage);
  }
  support::Error err = sketch::EncodeLayerFile(out, encoded);
  if (!err) err = writeWhole(file->fd, encoded, file->path);
  if (err) fatal("writing source file for artboard " + support::Quote(in.Name()) + " failed", err);
  ::close(file->fd);
}

void logPageDone(const ParsedPage& page) { logging::Info("page " + page.name + " [done]"); }

}  // namespace driver
