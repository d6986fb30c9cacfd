// The conversion driver: run sequence, asset export, document processing
// and page workers. Everything here runs inside the sketch program. A fatal
// condition logs one error record and stops the run (RunStop): the
// functions that meet one tell their callers, and Main returns status 1.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "convert/convert.h"
#include "input/arena.h"
#include "input/layer.h"
#include "input/parser.h"
#include "output/sketch.h"
#include "support/bytes.h"
#include "support/json_reader.h"
#include "support/json_writer.h"
#include "support/log.h"
#include "support/memory.h"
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
/// memory" (ErrOutOfMemory) to the installed logger's descriptor and ends
/// the process at once with status 1, allocating nothing on the way: the
/// record is rendered here, so call after the logger is installed and
/// before any thread starts. When several threads run out at once, one
/// record is written.
void installOutOfMemoryHandler();

/// The run has written its fatal record, which is to stay its last: from
/// here on, running out of memory ends the process with status 1 without a
/// record of its own. installOutOfMemoryHandler writes it again.
void dropOutOfMemoryRecord();

/// How a run ends on a fatal condition. The first fatal condition logs its
/// error record through fatal() and stops the run: the run's logger (see
/// gate) drops every record after that one, so that it stays the last
/// record of the run; page workers take no more work, and Main returns
/// status 1 once every thread has returned. Files already written stay.
/// Shared by the threads of one run.
class RunStop {
 public:
  RunStop();
  ~RunStop();
  RunStop(const RunStop&) = delete;
  RunStop& operator=(const RunStop&) = delete;

  /// A logger that forwards every record to inner until the run stops. The
  /// run installs it (logging::SetLogger) before any of its threads start;
  /// it may outlive this object.
  std::unique_ptr<logging::Log> gate(std::unique_ptr<logging::Log> inner);

  /// Logs the error record msg with err (and attribs), the run's fatal
  /// record, and stops the run; once the run has stopped, logs nothing.
  /// Without a gate the record goes to the installed logger. Returns false,
  /// so that a function telling with false that the run has stopped can
  /// return its result.
  bool fatal(std::string_view msg, const support::Error& err,
             const std::vector<logging::Attrib>& attribs = {});

  /// True once a fatal condition has stopped the run.
  bool stopped() const;

 private:
  struct State;
  class Gate;
  std::shared_ptr<State> state_;
};

/// The program: options, then the whole run. Returns the exit status: 0
/// for a run that converted the document, 1 for one a fatal condition
/// stopped (or without a document), 2 for options that do not parse. Every
/// thread of the run has ended by then, and every descriptor it opened is
/// closed but the locks of the output directory (see resetOutputDir) and
/// the standard streams it may have opened (see prepareStandardStreams).
int Main(int argc, char** argv);

/// Makes descriptors 0, 1 and 2 refer to open files, opening /dev/null on
/// each one that is closed (so no file opened later takes its place and
/// receives log records), and ignores SIGPIPE, so a write to a stream whose
/// reader has gone fails instead of ending the process, and SIGXFSZ, so a
/// write past a file-size limit fails with EFBIG. Called first in
/// Main, before any file is opened. False when /dev/null cannot be opened:
/// Main then returns status 1 without a record (there is no stream to
/// write one to).
bool prepareStandardStreams();

/// Why outputDir must not be used as the output directory, or no error. The
/// path is resolved (links, "." and ".."; a link as its last component is
/// also followed) and refused when it is the file-system root, the current
/// directory or a directory above it, the home directory ($HOME, or the
/// account's home directory when HOME is unset) or a directory above it,
/// the document at docPath or a directory that holds it, or an existing
/// file that is not a directory. A path that cannot be resolved gives the
/// error its mkdir would. Changes nothing on disk.
support::Error checkOutputDir(const std::string& outputDir, const std::string& docPath);

/// The locks a run holds on its output directory: an exclusive lock on the
/// directory itself and shared locks on the directories above it, so that
/// no other run writes into the same directory, one inside it or one around
/// it. Released (descriptors closed) when destroyed.
class OutputLock {
 public:
  OutputLock() = default;
  OutputLock(int dir, std::vector<int> above) : dir_(dir), above_(std::move(above)) {}
  OutputLock(OutputLock&& o) noexcept
      : dir_(std::exchange(o.dir_, -1)), above_(std::move(o.above_)) {}
  OutputLock& operator=(OutputLock&& o) noexcept;
  OutputLock(const OutputLock&) = delete;
  OutputLock& operator=(const OutputLock&) = delete;
  ~OutputLock() { release(); }

  /// The output directory, open (close-on-exec); -1 when none is held.
  int fd() const { return dir_; }
  /// Takes over dir, the locked output directory.
  void setDir(int dir) { dir_ = dir; }
  void release();

 private:
  int dir_ = -1;
  std::vector<int> above_;
};

/// Unless checkOutputDir refuses outputDir: creates it (permission bits
/// 0744; an existing directory keeps its own) or empties it, holding the
/// locks of OutputLock. A symbolic link at the path is replaced by a
/// directory; its target is left alone. Errors: the refusal, "output
/// directory ... is in use by another run" when another process holds the
/// directory's lock (its own output directory is this one or lies inside
/// it), "output directory ... lies inside ..., the output directory of
/// another run", or the failed system call; nothing is deleted unless the
/// locks are held.
support::Result<OutputLock> prepareOutputDir(const std::string& outputDir,
                                             const std::string& docPath);

/// prepareOutputDir, keeping the locks: returns the directory's
/// descriptor, or prepareOutputDir's error. The locks are held until the
/// process ends, or until the next call (a harness that runs one
/// conversion after another in one process).
support::Result<int> resetOutputDir(const std::string& outputDir, const std::string& docPath);

/// A directory of the output, open: every file of the run is created
/// relative to fd, never through a path, so nothing is written outside the
/// directory that was checked and locked. path names it in messages only.
struct OutputDir {
  int fd = -1;
  std::string path;
};

/// Replacement data for an exported entry, or nullopt to keep it.
using Transform =
    std::function<support::Result<std::optional<std::string_view>>(std::string_view data)>;
/// Whether an entry of the given declared size may be replaced by its
/// transform, and so must be read whole; null: every size.
using ReadWhole = std::function<bool(uint64_t size)>;

/// The subdirectory subdirName (cleaned lexically, a single name) of dir,
/// created with permission bits 0744 and opened; its path is dir.path
/// joined with subdirName. Errors: the creation failure wrapped in "failed
/// to create directory: " and the path.
support::Result<OutputDir> createDir(const OutputDir& dir, std::string_view subdirName);

/// Copies the entry fileName, passed through transform, into dir under the
/// entry's last path component. The copy is written to a temporary file in
/// dir and renamed into place once complete, so a failed copy leaves no
/// partial file and leaves an earlier file of that name as it was. A last
/// component that leads to a directory ("", ".", "..", an existing
/// directory) is passed over without error. Errors (wrapped): "failed to
/// create output file", "failed to load data of archived file", "failed to
/// transform archived file data", "failed to copy data of an archived
/// file", "failed to close output file"; ErrNoDataCopied for an empty entry
/// (its empty file stays). isFatalWriteError tells which of them end the
/// run. Only an entry for which readWhole is true is read whole and passed
/// through transform; any other is copied as it is, piece by piece, without
/// being held whole.
support::Error storeArchiveContent(archive::Extractor& archive, const OutputDir& dir,
                                   std::string_view fileName, const Transform& transform,
                                   const ReadWhole& readWhole = {});

/// True when path exists (following links) and is a directory.
bool isDir(const std::string& path);

struct DocumentProcessResult {
  std::unique_ptr<convert::LayerSymbolMasterMap> symbolMasterMap;
  std::vector<sketch::Library> libraries;
  std::shared_ptr<const std::vector<sketch::SharedStyle>> sharedStyles;
  sketch::SharedJSON sharedStylesJSON;  // the list encoded once
};

class PageMemory;

/// Converts the shared styles and foreign symbols of "document.json" and
/// writes one file per foreign symbol master. Logs its own error record
/// before returning an error. A local layer style that does not convert,
/// and a file that cannot be written for a reason of the machine
/// (isFatalWriteError), stop the run with that record as its fatal one;
/// the error is returned all the same. The document is inflated (when it
/// is deferred) and decoded in memory taken from pageMemory and given back
/// before returning, so that the pages are decoded in memory that is
/// already faulted in; an entry that does not inflate stops the run as a
/// page does ("failed to extract data from input file").
support::Result<DocumentProcessResult> processDocumentJSON(archive::Entry& document,
                                                           const OutputDir& outputDir,
                                                           const std::string& cdnPrefix,
                                                           RunStop& stop, PageMemory& pageMemory);

/// Who writes each layer file of the pages. Two top-level layers that share
/// an object id target one file; whichever is converted first, the file
/// (and the symbol id recorded for it) is the one of the layer later in
/// document order (page order, then order within the page), as when the
/// layers are written one after the other. Writers of one file take turns;
/// files of other ids never wait for each other.
class LayerFileTurns {
  struct File;

 public:
  /// The turn on one file, held while alive.
  class Turn {
   public:
    Turn(LayerFileTurns& all, std::string_view id, uint64_t order);
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    /// False when a layer later in document order has already written the
    /// file: this one must leave it as it is.
    bool writes() const;
    /// Whether this layer's symbol master, if it holds one, is to be
    /// recorded: no layer later in order has recorded one under the id.
    bool recordsMaster() const;
    /// The file was written, or a master recorded, by this layer.
    void wrote();
    void recordedMaster();

   private:
    File* file_;
    uint64_t order_;
  };

  LayerFileTurns();
  ~LayerFileTurns();

 private:
  // A page may have hundreds of thousands of top-level layers, each with a
  // file: the files are kept in blocks, their ids in an arena, and a turn
  // is a one-byte lock rather than a mutex.
  std::mutex mu_;
  std::deque<File> files_;  // stay where they are for the run
  support::Arena ids_;
  std::unordered_map<std::string_view, File*> byId_;  // ids in ids_
};

/// A top-level layer's place in document order: its page's index, then its
/// index in the page.
inline uint64_t documentOrder(size_t page, size_t layer) {
  return (uint64_t(page) << 32) | uint64_t(layer);
}

/// Run-wide values every page worker reads.
struct PageContext {
  RunStop& stop;
  const OutputDir& outputDir;
  const std::string& cdnPrefix;
  std::shared_ptr<const std::vector<sketch::SharedStyle>> sharedStyles;
  sketch::SharedJSON sharedStylesJSON;
  convert::LayerSymbolMasterMap& symbolMasterMap;
  LayerFileTurns& files;
  // Where the children of a large top-level layer are converted; null
  // converts them on the calling thread.
  const convert::ParallelFor* parallel = nullptr;
};

/// The memory of decoded pages (their bytes and trees, and the tapes of
/// tokens they are decoded from), kept when a page is done for the pages
/// after it, so that a page is built in memory that an earlier one already
/// faulted in. Holds at most as many arenas as pages were ever alive at
/// once, and one tape. Thread-safe.
class PageMemory {
 public:
  /// budget: the bytes one page may take to be decoded (see
  /// kDefaultMemoryBudget).
  explicit PageMemory(uint64_t budget) : budget_(budget) {}

  /// Why a page of jsonBytes cannot be decoded within the budget, or no
  /// error: its bytes, its compressed bytes (at most about as many) and
  /// its tape of tokens (at most four times as many) must leave room for
  /// its tree.
  support::Error checkFits(uint64_t jsonBytes) const;
  /// The bytes that the lists of a page's tree may take: what the budget
  /// leaves after the rest of checkFits.
  uint64_t treeBudget(uint64_t jsonBytes) const;

  /// The largest page of the document, before any arena or tape is taken:
  /// new ones are then reserved for it, so that a larger page met later
  /// does not map, and fault in, memory of its own beside what the smaller
  /// ones left. What is reserved and never used is never touched.
  void expectPages(std::size_t largestJsonBytes) { largest_ = largestJsonBytes; }
  /// An arena for a page of about jsonBytes of JSON: a kept one when any.
  std::unique_ptr<layer::Arena> take(std::size_t jsonBytes);
  /// Keeps arena, reset, for a later page.
  void give(std::unique_ptr<layer::Arena> arena);
  /// A tape to decode a page with, and back once the page is decoded.
  std::unique_ptr<json::Tape> takeTape();
  void giveTape(std::unique_ptr<json::Tape> tape);
  /// Gives back to the system the kept tapes, and the kept arenas that hold
  /// more than keepBytes: what large pages took is not kept for the small
  /// files that follow them.
  void trim(std::size_t keepBytes);

 private:
  const uint64_t budget_;
  std::size_t largest_ = 0;  // see expectPages
  std::mutex mu_;
  std::vector<std::unique_ptr<layer::Arena>> kept_;
  std::vector<std::unique_ptr<json::Tape>> tapes_;
};

/// An arena of a page memory lent for the life of this object: the
/// document and the metadata are decoded in memory that the pages use
/// before or after them. Nothing decoded in it may outlive it.
class BorrowedArena {
 public:
  BorrowedArena(PageMemory& memory, std::size_t jsonBytes)
      : memory_(memory), arena_(memory.take(jsonBytes)) {}
  ~BorrowedArena() { memory_.give(std::move(arena_)); }
  BorrowedArena(const BorrowedArena&) = delete;
  BorrowedArena& operator=(const BorrowedArena&) = delete;
  layer::Arena& operator*() const { return *arena_; }

 private:
  PageMemory& memory_;
  std::unique_ptr<layer::Arena> arena_;
};

/// How many threads convert the pages of a document whose pages hold
/// pageBytes bytes of JSON. `asked` (VANDRIX_PAGE_THREADS; 0 when not
/// given) is taken as it is, up to kMaxPageThreads. Otherwise one thread
/// per MiB of pages begun, at least one and at most one per processor (0
/// processors: not known, one): a thread costs its start and the memory it
/// keeps, which small pages do not earn back. 1 means the pages are
/// converted one after another.
std::size_t PageThreads(uint64_t pageBytes, uint64_t asked, unsigned processors);
/// The most threads VANDRIX_PAGE_THREADS can start: a bounded pool.
inline constexpr std::size_t kMaxPageThreads = 256;

/// The memory a page may take to be decoded when VANDRIX_MAX_MEMORY_BYTES
/// does not say otherwise: 1 GiB.
inline constexpr uint64_t kDefaultMemoryBudget = uint64_t{1} << 30;

/// A decoded page, kept (with the arena holding its bytes and tree) until
/// the last of its top-level layers is written; its memory then goes back
/// to memory for the next page.
struct ParsedPage {
  ParsedPage(PageMemory& memory, std::size_t jsonBytes);
  ~ParsedPage();
  ParsedPage(const ParsedPage&) = delete;
  ParsedPage& operator=(const ParsedPage&) = delete;

  PageMemory& memory;
  std::unique_ptr<layer::Arena> arena;
  std::string name;
  size_t index = 0;  // the page's place among the document's pages
  page::TopLayers layers;              // in the arena, with the tree
  std::unique_ptr<json::Tape> tape;    // the page's tokens, while layers keep them
  std::atomic<size_t> remaining{0};    // top-level layers not yet written
};

/// Why a page could not be loaded: the fatal record that ends the run.
struct PageFailure {
  std::string message;
  support::Error error;
};

/// Decodes page, whose JSON is content (in page's arena, or kept alive by
/// the caller). False, with the fatal record in failure, when the page does
/// not decode.
bool parsePage(ParsedPage& page, std::string_view content, PageFailure& failure);

/// Converts top-level layer i of page and writes its file. Safe to run for
/// different layers of one page on different threads. False when the run
/// has stopped: the layer's file could not be created or written (its
/// fatal record is logged), or another thread stopped the run before this
/// layer's file was begun (nothing is written then).
bool writeTopLayer(const ParsedPage& page, size_t i, const PageContext& ctx);

/// The info record that a page is finished.
void logPageDone(const ParsedPage& page);

// ---- helpers shared by the driver's files ----

/// An error "op path: reason" for a failed system call.
support::Error errnoError(std::string_view op, std::string_view path, int errnum);

/// "output size limit exceeded": the run would write more bytes into the
/// output directory than VANDRIX_MAX_OUTPUT_BYTES allows.
extern const support::Error ErrOutputLimit;

/// The bytes a run may write into its output directory when
/// VANDRIX_MAX_OUTPUT_BYTES does not say otherwise: 4 GiB.
inline constexpr uint64_t kDefaultMaxOutputBytes = uint64_t{4} << 30;

/// Starts counting the bytes written by writeFile afresh, allowing limit
/// in all. Call before the run writes anything.
void startOutputBudget(uint64_t limit);

/// True when errnum is a fault of the machine rather than of the document:
/// no space, quota, I/O error, file too large, too many open files, a
/// read-only file system.
bool isMachineFault(int errnum);

/// True when err ends the run wherever it happens: a machine fault (an
/// error made by errnoError from such an errno) or ErrOutputLimit.
bool isFatalWriteError(const support::Error& err);

/// An open file of the output and its path (for messages).
struct LayerFile {
  int fd = -1;
  std::string path;
};

/// Creates (truncating, permission bits 0666) the file name inside dir, with
/// name cleaned lexically; a name with several components opens the
/// directories on the way. No symbolic link is followed. Errors:
/// errnoError("open", dir.path joined with name, ...), and "open ...: leads
/// outside the output directory" for a name that climbs above dir.
support::Result<LayerFile> createFileIn(const OutputDir& dir, std::string_view name);

/// Creates dir.path + "/" + base + ".json" for a layer file, with base
/// taken as it is. Errors: ErrUnsafeFileName (wrapped) when base holds "/"
/// or a NUL byte, and errnoError("open", ...).
support::Result<LayerFile> createLayerFile(const OutputDir& dir, std::string_view base);

/// Writes all of data to fd, counted against the run's output budget.
/// Errors: ErrOutputLimit (wrapped with "write" and the path) when the
/// budget would be passed, nothing being written then;
/// errnoError("write", path, ...).
support::Error writeFile(int fd, std::string_view data, std::string_view path);
/// The same for parts that follow each other.
support::Error writeFile(int fd, std::span<const std::string_view> parts, std::string_view path);

/// Encodes out into file, created empty, in parts through the calling
/// thread's encoding buffer. A tree that cannot be encoded leaves the file
/// empty, as if nothing had been written. Without a file the text is
/// encoded and dropped: a layer whose file a later one has written still
/// fails the run when it cannot be encoded, as it would written first.
/// Errors: the encoder's, and writeFile's.
support::Error encodeAndWrite(const sketch::Layer& out, const LayerFile* file);
/// The same for the metadata file.
support::Error encodeAndWrite(const sketch::Metadata& out, const LayerFile* file);

/// The calling thread's encoding buffer: one huge page, reused for every
/// text the thread encodes.
json::Buffer& threadEncodingBuffer();
/// Gives the calling thread's encoding buffer back to the system, for a
/// thread that encodes nothing for a long while; the next call of
/// threadEncodingBuffer takes a new one.
void releaseThreadEncodingBuffer();

}  // namespace driver
