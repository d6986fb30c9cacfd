// The conversion driver: run sequence, asset export, document processing
// and page workers. Everything here runs inside the sketch program; fatal
// conditions log one error record and end the process with status 1.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "convert/convert.h"
#include "input/arena.h"
#include "input/layer.h"
#include "output/sketch.h"
#include "support/bytes.h"
#include "support/result.h"

namespace driver {

/// "no data of archived file copied": an exported entry was empty.
extern const support::Error ErrNoDataCopied;
/// "object id does not name a file in the output directory": an id holding
/// "/" or a NUL byte, which would place a layer file elsewhere.
extern const support::Error ErrUnsafeFileName;

/// "cannot allocate memory": the error of the record written when memory
/// runs out.
extern const support::Error ErrOutOfMemory;

/// From here on, an allocation that fails writes the fatal record "out of
/// memory" and ends the process with status 1. Call after the logger is
/// installed.
void installOutOfMemoryHandler();

/// Sets how the allocator sizes its heaps for a run (glibc only). Call
/// before any thread starts.
void tuneHeap();

/// Asks the kernel to back the calling thread's heap with huge pages (glibc
/// on Linux only; elsewhere, and when the heap is not laid out as expected,
/// it does nothing). Call first on each conversion thread.
void adviseThreadHeap();

/// The program: options, then the whole run. Returns the exit status of
/// the runs that end normally (fatal conditions end the process directly).
int Main(int argc, char** argv);

/// Makes descriptors 0, 1 and 2 refer to open files, opening /dev/null on
/// each one that is closed (so no file opened later takes its place and
/// receives log records), and ignores SIGPIPE, so a write to a stream whose
/// reader has gone fails instead of ending the process. Called first in
/// Main, before any file is opened; ends the process with status 1 when
/// /dev/null cannot be opened.
void prepareStandardStreams();

/// Why outputDir must not be used as the output directory, or no error. The
/// path is resolved (links, "." and ".."; a link as its last component is
/// also followed) and refused when it is the file-system root, the current
/// directory or a directory above it, the home directory ($HOME) or a
/// directory above it, the document at docPath or a directory that holds
/// it, or an existing file that is not a directory. A path that cannot be
/// resolved gives the error its mkdir would. Changes nothing on disk.
support::Error checkOutputDir(const std::string& outputDir, const std::string& docPath);

/// Unless checkOutputDir refuses outputDir: creates it (permission bits
/// 0744) or empties it, holding an advisory lock on it. A symbolic link at
/// the path is replaced by a directory; its target is left alone. Returns
/// the descriptor that holds the lock (close-on-exec). Errors: the refusal,
/// "output directory ... is in use by another run" when another process
/// holds the lock, or the failed system call; nothing is deleted unless the
/// lock is held.
support::Result<int> prepareOutputDir(const std::string& outputDir, const std::string& docPath);

/// prepareOutputDir, ending the process with the fatal record "failed to
/// create output directory" when it fails. The lock is held until the
/// process ends, or until the next call (a harness that runs one
/// conversion after another in one process).
void resetOutputDir(const std::string& outputDir, const std::string& docPath);

/// Replacement data for an exported entry, or nullopt to keep it.
using Transform =
    std::function<support::Result<std::optional<std::string_view>>(std::string_view data)>;

/// outputDir joined with subdirName, created with permission bits 0744.
/// Errors: the creation failure wrapped in "failed to create directory: "
/// and the path.
support::Result<std::string> createDir(std::string_view outputDir, std::string_view subdirName);

/// Copies the entry fileName, passed through transform, to outputDir joined
/// with the entry's last path component. A target that is a directory is
/// passed over without error. Errors (wrapped): "failed to create output
/// file", "failed to load data of archived file", "failed to transform
/// archived file data", "failed to copy data of an archived file",
/// "failed to close output file"; ErrNoDataCopied for an empty entry.
support::Error storeArchiveContent(archive::Extractor& archive, std::string_view outputDir,
                                   std::string_view fileName, const Transform& transform);

/// True when path exists (following links) and is a directory.
bool isDir(const std::string& path);

struct DocumentProcessResult {
  std::unique_ptr<convert::LayerSymbolMasterMap> symbolMasterMap;
  std::vector<sketch::Library> libraries;
  std::shared_ptr<const std::vector<sketch::SharedStyle>> sharedStyles;
  std::shared_ptr<const std::string> sharedStylesJSON;  // the list encoded once
};

/// Converts the shared styles and foreign symbols of "document.json" and
/// writes one file per foreign symbol master. Logs its own error record
/// before returning an error; a local layer style that does not convert
/// ends the process.
support::Result<DocumentProcessResult> processDocumentJSON(std::string_view content,
                                                           const std::string& outputDir,
                                                           const std::string& cdnPrefix);

/// Run-wide values every page worker reads.
struct PageContext {
  const std::string& outputDir;
  const std::string& cdnPrefix;
  std::shared_ptr<const std::vector<sketch::SharedStyle>> sharedStyles;
  std::shared_ptr<const std::string> sharedStylesJSON;
  convert::LayerSymbolMasterMap& symbolMasterMap;
  // Where the children of a large top-level layer are converted; null
  // converts them on the calling thread.
  const convert::ParallelFor* parallel = nullptr;
};

/// A decoded page, kept (with the bytes and arena its tree points into)
/// until the last of its top-level layers is written.
struct ParsedPage {
  explicit ParsedPage(std::size_t jsonBytes) : arena(jsonBytes), layers(arena.resource()) {}
  std::string name;
  support::Bytes content;  // the page's bytes when the page owns them
  layer::Arena arena;
  layer::Vec<layer::Layer> layers;  // in the arena, with the tree
  std::vector<size_t> treeSizes;     // layers in each top-level tree, itself included
  std::atomic<size_t> remaining{0};  // top-level layers not yet written
};

/// Why a page could not be loaded: the fatal record that ends the run.
struct PageFailure {
  std::string message;
  support::Error error;
};

/// Decodes a page whose bytes are content (owned: the buffer holding them,
/// or empty when the caller keeps them alive). A page that does not decode
/// gives null and its record in failure.
std::unique_ptr<ParsedPage> parsePage(std::string name, support::Bytes owned,
                                      std::string_view content, PageFailure& failure);

/// Converts top-level layer i of page and writes its file. Safe to run for
/// different layers of one page on different threads.
void writeTopLayer(const ParsedPage& page, size_t i, const PageContext& ctx);

/// The info record that a page is finished.
void logPageDone(const ParsedPage& page);

// ---- helpers shared by the driver's files ----

/// Logs an error record with msg and err, then ends the process with
/// status 1 at once (other threads included).
[[noreturn]] void fatal(std::string_view msg, const support::Error& err);

/// An error "op path: reason" for a failed system call.
support::Error errnoError(std::string_view op, std::string_view path, int errnum);

/// Opens path for writing (create, truncate, 0666). noFollow refuses a
/// symbolic link as the last component. Errors: errnoError("open", ...).
support::Result<int> createFile(const std::string& path, bool noFollow);

/// An open layer file and its path.
struct LayerFile {
  int fd = -1;
  std::string path;
};

/// Creates outputDir + "/" + base + ".json" for a layer file, with base
/// taken as it is. Errors: ErrUnsafeFileName (wrapped) when base holds "/"
/// or a NUL byte, and those of createFile.
support::Result<LayerFile> createLayerFile(const std::string& outputDir, std::string_view base);

/// Writes all of data to fd. Errors: errnoError("write", path, ...).
support::Error writeFile(int fd, std::string_view data, std::string_view path);
/// The same for parts that follow each other.
support::Error writeFile(int fd, std::span<const std::string_view> parts, std::string_view path);

}  // namespace driver
