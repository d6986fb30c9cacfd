// Document-level processing: shared styles, foreign symbols, libraries.
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "input/arena.h"
#include "input/document.h"
#include "output/sketch_json.h"
#include "support/log.h"
#include "support/quote.h"

namespace driver {
namespace {

// An encoded shared style list this long keeps the memory it was encoded in
// rather than being copied out of it (see processDocumentJSON).
constexpr size_t kKeepEncodingBufferFrom = size_t{64} << 10;

// One converted foreign symbol master waiting to be written.
struct SourceFileInfo {
  std::string symbolID;
  sketch::Layer sketchLayer;
  std::string name;
  std::string libraryID;
  std::string symbolMasterName;
  std::string sourceLibraryName;
  bool isOriginalMaster = false;
};

// Source files grouped by the master's object id. The groups keep the order
// in which their ids first appear among the foreign symbols, so files,
// library list and library symbols come out the same on every run.
class SourceFiles {
 public:
  void add(std::string_view objectID, SourceFileInfo info) {
    auto [it, inserted] = index_.try_emplace(std::string(objectID), groups_.size());
    if (inserted) groups_.push_back({std::string(objectID), {}});
    groups_[it->second].second.push_back(std::move(info));
  }
  std::vector<std::pair<std::string, std::vector<SourceFileInfo>>>& groups() { return groups_; }

 private:
  std::vector<std::pair<std::string, std::vector<SourceFileInfo>>> groups_;
  std::map<std::string, size_t, std::less<>> index_;
};

sketch::SharedStyle sharedStyle(const document::SharedStyle& in, std::string_view type,
                                std::string_view libraryName, sketch::Style value) {
  sketch::SharedStyle s;
  s.objectID = std::string(in.objectID);
  s.type = std::string(type);
  s.name = std::string(in.name);
  s.libraryName = std::string(libraryName);
  s.value = std::move(value);
  return s;
}

// Builds the shared style list: local and foreign layer styles, then local
// and foreign text styles.
support::Result<std::vector<sketch::SharedStyle>> convertSharedStyles(
    const document::ParseResult& doc, RunStop& stop) {
  std::vector<sketch::SharedStyle> styles;
  styles.reserve(doc.layerStyles.size() + doc.foreignLayerStyles.size() + doc.textStyles.size() +
                 doc.foreignTextStyles.size());
  for (const auto& s : doc.layerStyles) {
    auto value = convert::NewStyle(s.style);
    if (!value.ok()) {
      // The only shared style failure that stops the run with its own
      // record.
      stop.fatal("failed parsing content of a shared style", value.error(),
                 logging::Attribs({"styleID", s.objectID}));
      return value.error();
    }
    styles.push_back(sharedStyle(s, "layer", "", std::move(*value)));
  }
  auto foreign = [&](const layer::Vec<document::ForeignSharedStyle>& list,
                     std::string_view type) -> support::Error {
    for (const auto& f : list) {
      auto value = convert::NewStyle(f.style.style);
      if (!value.ok()) {
        return logging::ErrorA("failed parsing content of a foreign shared style", value.error(),
                               logging::Attribs({"styleID", f.style.objectID}));
      }
      styles.push_back(sharedStyle(f.style, type, f.libraryName, std::move(*value)));
    }
    return {};
  };
  if (auto err = foreign(doc.foreignLayerStyles, "layer")) return err;
  for (const auto& s : doc.textStyles) {
    auto value = convert::NewStyle(s.style);
    if (!value.ok()) {
      return logging::ErrorA("failed parsing content of a shared style", value.error(),
                             logging::Attribs({"styleID", s.objectID}));
    }
    styles.push_back(sharedStyle(s, "text", "", std::move(*value)));
  }
  if (auto err = foreign(doc.foreignTextStyles, "text")) return err;
  return styles;
}

void addToLibrary(std::vector<sketch::Library>& libraries, const SourceFileInfo& info,
                  const std::string& fileBase) {
  sketch::LibrarySymbolMaster entry;
  entry.name = info.symbolMasterName;
  entry.objectID = fileBase;
  entry.symbolID = info.symbolID;
  entry.isOriginalMaster = info.isOriginalMaster;
  bool found = false;
  for (auto& lib : libraries) {
    if (lib.libraryID != info.libraryID) continue;
    if (!lib.symbols) lib.symbols.emplace();
    lib.symbols->push_back(entry);
    found = true;
  }
  if (found) return;
  sketch::Library lib;
  lib.name = info.sourceLibraryName;
  lib.libraryID = info.libraryID;
  lib.symbols.emplace().push_back(std::move(entry));
  libraries.push_back(std::move(lib));
  logging::Info("created new library record: " + info.sourceLibraryName);
}

// A failure of the machine (or the output limit) stops the run here, with
// this one record; any other failure is logged and returned, and the
// caller's record follows.
support::Error writeSourceFile(const OutputDir& outputDir, const std::string& fileBase,
                               const SourceFileInfo& info, RunStop& stop) {
  auto failed = [&](const char* what, const support::Error& err) {
    std::string msg = std::string(what) + " source file for foreign symbol layer " +
                      support::Quote(info.name) + " failed";
    if (isFatalWriteError(err)) {
      stop.fatal(msg, err);
      return err;
    }
    return logging::Error(msg, err);
  };
  auto file = createLayerFile(outputDir, fileBase);
  if (!file.ok()) return failed("creating", file.error());
  support::Error err = encodeAndWrite(info.sketchLayer, &*file);
  ::close(file->fd);
  if (err) return failed("writing", err);
  return {};
}

}  // namespace

support::Result<DocumentProcessResult> processDocumentJSON(archive::Entry& document,
                                                           const OutputDir& outputDir,
                                                           const std::string& cdnPrefix,
                                                           RunStop& stop, PageMemory& pageMemory) {
  DocumentProcessResult result;
  result.symbolMasterMap = std::make_unique<convert::LayerSymbolMasterMap>();

  // Decoded in a page's memory: nothing returned points into it.
  BorrowedArena borrowed(pageMemory, document.size());
  layer::Arena& arena = *borrowed;
  std::string_view content = document.content.view();
  if (document.packed) {
    auto inflated = archive::Inflate(document, arena.memory());
    if (!inflated.ok()) {
      stop.fatal("failed to extract data from input file", inflated.error());
      return inflated.error();
    }
    content = *inflated;
  }
  std::unique_ptr<json::Tape> tape = pageMemory.takeTape();
  auto doc = document::New(content, arena, tape.get())->Parse();
  pageMemory.giveTape(std::move(tape));
  if (!doc.ok()) return logging::Error("failed parsing content of document.json file", doc.error());

  auto styles = convertSharedStyles(*doc, stop);
  if (!styles.ok()) return styles.error();
  auto sharedStyles = std::make_shared<const std::vector<sketch::SharedStyle>>(std::move(*styles));
  result.sharedStyles = sharedStyles;
  // Every written file repeats the list, so it is encoded once here. When it
  // cannot be encoded the files encode it themselves and fail as usual.
  json::Buffer& buffer = threadEncodingBuffer();
  // Set when the list keeps this thread's buffer: the new one it takes to
  // write the foreign symbols is then given back once they are written, as
  // the thread encodes nothing more until the metadata file (unless it
  // converts the pages itself), and two would be held meanwhile.
  struct ReleaseBuffer {
    bool release = false;
    ~ReleaseBuffer() {
      if (release) releaseThreadEncodingBuffer();
    }
  } releaseBuffer;
  if (!sketch::EncodeSharedStyles(*sharedStyles, buffer)) {
    if (buffer.size() >= kKeepEncodingBufferFrom) {
      // Kept where it was encoded, in memory already faulted in; this
      // thread takes a new buffer when it next encodes. A copy would be
      // faulted in afresh, 4 KiB at a time.
      result.sharedStylesJSON = sketch::ShareJSON(std::move(buffer));
      releaseBuffer.release = true;
    } else {
      result.sharedStylesJSON = sketch::ShareJSON(std::string(buffer));
    }
  }

  // The foreign symbols' trees are all kept until they are written: they
  // are made in one tree memory, released with them at the end.
  sketch::TreeMemory memory;
  sketch::TreeScope scope(&memory);
  SourceFiles sources;
  for (const auto& fs : doc->foreignSymbols) {
    const layer::Layer& master = fs.symbolMasterDefinition;
    auto converted = convert::ConvertLayer(master, nullptr, &memory);
    if (!converted.ok()) {
      (void)logging::Error("failed converting foreign symbol layer " + support::Quote(master.base.objectID) +
                         " (" + support::Quote(master.Name()) + ") to source",
                     converted.error());
      continue;
    }
    sketch::Layer& out = *converted;
    convert::DecorateImagePaths(cdnPrefix, out);
    sketch::ExtensionExtraLayer extras;
    extras.bitmapBounds = convert::GetBitmapBounds(out);
    extras.imageResults = convert::GetImageResults(out);
    extras.fonts = convert::GetFonts();
    extras.sharedStyles = sharedStyles;
    extras.sharedStylesJSON = result.sharedStylesJSON;
    out.extensionExtraLayer = std::move(extras);
    sources.add(master.base.objectID,
                SourceFileInfo{std::string(fs.symbolID), std::move(out), std::string(master.Name()),
                               std::string(fs.libraryID), std::string(fs.symbolMasterName),
                               std::string(fs.sourceLibraryName), fs.isOriginalMaster});
  }

  for (auto& [objectID, infos] : sources.groups()) {
    for (const auto& info : infos) {
      std::string fileBase = objectID;
      if (infos.size() > 1) {
        fileBase.append("_").append(info.symbolID);
        logging::Info("symbol source " + objectID + " is referred by multiple symbols IDs: " +
                      info.symbolID);
      }
      addToLibrary(result.libraries, info, fileBase);
      result.symbolMasterMap->FindAllSymbolMasterIDs(fileBase, info.sketchLayer);
      if (auto err = writeSourceFile(outputDir, fileBase, info, stop)) return err;
    }
    // The trees are no longer needed once written.
    infos.clear();
  }
  return result;
}

}  // namespace driver
