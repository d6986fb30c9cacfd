// The page worker: one page entry in, one file per top-level layer out.
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "driver/driver.h"
#include "input/arena.h"
#include "input/parser.h"
#include "output/sketch_json.h"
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

void runPageWorker(std::string_view fileName, std::string_view content, const PageContext& ctx) {
  layer::Arena arena;
  auto layers = page::New(content, arena)->Parse();
  if (!layers.ok()) {
    fatal("parsing content in file " + support::Quote(fileName) + " failed", layers.error());
  }
  for (const layer::Layer& in : *layers) {
    std::string_view id = in.base.objectID;
    auto converted = convert::ConvertLayer(in);
    if (!converted.ok()) {
      (void)logging::Error("converting artboard " + support::Quote(id) + " (" + support::Quote(in.Name()) +
                         ") to source failed",
                     converted.error());
      continue;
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

    // One buffer per worker thread, reused for every file it writes.
    thread_local std::string encoded;
    support::Error err = sketch::EncodeLayerFile(out, encoded);
    if (!err) err = writeWhole(file->fd, encoded, file->path);
    if (err) fatal("writing source file for artboard " + support::Quote(in.Name()) + " failed", err);
    ::close(file->fd);
  }
  logging::Info("page " + std::string(fileName) + " [done]");
}

}  // namespace driver
