// The program's run sequence.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "driver/env.h"
#include "driver/options.h"
#include "driver/thread.h"
#include "input/arena.h"
#include "input/metadata.h"
#include "output/sketch_json.h"
#include "output/tree_memory.h"
#include "support/log.h"
#include "support/memory.h"
#include "support/path.h"
#include "support/pattern.h"
#include "support/quote.h"
#include "support/stdout.h"
#include "support/version.h"

namespace driver {
namespace {

using Clock = std::chrono::steady_clock;

bool hasPrefix(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Images and morvane files are only copied out, one by one, each read while
// it is copied, so Payload leaves them unread.
bool copiedEntriesFilter(std::string_view name) {
  return hasPrefix(name, "images") || hasPrefix(name, "morvane");
}

// Pages stay compressed until their worker takes them up: inflating then
// overlaps the conversion of other pages, and a page's bytes live only
// while it is converted. So does the document, which is read only while
// it is processed, into memory that the pages take over after it.
bool deferred(std::string_view name) { return hasPrefix(name, "pages") || name == "document.json"; }

support::Result<std::optional<std::string_view>> identityTransform(std::string_view data) {
  return std::optional<std::string_view>(data);
}

// Logs a copy that failed. A copy that fails for a reason of the machine
// (no space, a quota, an I/O error, a file-size limit, no descriptors left)
// or that passes the output limit stops the run, this record being its
// fatal one: false. One that fails for a reason of the entry (unreadable,
// damaged, empty) is only logged.
bool copyFailed(RunStop& stop, std::string_view msg, const support::Error& err,
                std::string_view entryName) {
  auto attribs = logging::Attribs({"filename", entryName});
  if (isFatalWriteError(err)) return stop.fatal(msg, err, attribs);
  (void)logging::ErrorA(msg, err, attribs);
  return true;
}

// Copies images and morvane files out of the archive, then closes it.
// False when a copy stopped the run (see copyFailed); the archive is left
// to its owner then.
bool exportAssets(archive::Extractor& extractor, const archive::Contents& payload,
                  const OutputDir& imagesDir, const OutputDir& morvaneDir, RunStop& stop) {
  const Transform normalize = pattern::Normalize;
  const Transform identity = identityTransform;
  const ReadWhole never = [](uint64_t) { return false; };
  std::set<std::string_view> stored;
  for (const auto& entry : payload.entries()) {
    if (hasPrefix(entry.name, "images")) {
      if (auto err = storeArchiveContent(extractor, imagesDir, entry.name, normalize,
                                         pattern::MayMatch)) {
        if (!copyFailed(stop, "failed to store source image file", err, entry.name)) return false;
      } else {
        stored.insert(entry.name);
      }
    } else if (hasPrefix(entry.name, "morvane")) {
      if (auto err = storeArchiveContent(extractor, morvaneDir, entry.name, identity, never)) {
        if (!copyFailed(stop, "failed to store source morvane file", err, entry.name)) return false;
      }
    }
  }
  extractor.Close();
  if (!stored.empty()) {
    logging::InfoA("images loaded", logging::Attribs({"count", int64_t(stored.size())}));
  }
  return true;
}

// Reads a page's bytes (inflating a deferred page into the page's own
// memory) and decodes it. A page that cannot be read or decoded gives null
// and its fatal record.
std::unique_ptr<ParsedPage> loadPage(archive::Entry& entry, PageMemory& memory,
                                     PageFailure& failure) {
  // A page too large for the memory budget is refused before any of it is
  // read.
  if (support::Error err = memory.checkFits(entry.size())) {
    failure = {"parsing content in file " + support::Quote(entry.name) + " failed", err};
    return nullptr;
  }
  auto page = std::make_unique<ParsedPage>(memory, entry.size());
  page->name = entry.name;
  std::string_view content = entry.content;
  if (entry.packed) {
    auto inflated = archive::Inflate(entry, page->arena->memory());
    if (!inflated.ok()) {
      failure = {"failed to extract data from input file", inflated.error()};
      return nullptr;
    }
    content = *inflated;
  }
  if (!parsePage(*page, content, failure)) return nullptr;
  return page;
}

// The work of the parallel run. A worker decodes a page, then its top-level
// layers become tasks that any worker may take, so one large page does not
// leave the other workers idle at the end.
//
// Decoding holds a page's bytes, tokens and growing tree at once, so the
// order of work bounds the peak memory. One page at a time is decoded
// while other pages are alive: as soon as no older page than the last one
// decoded is still being written, one worker decodes the next page while
// the others convert the layers, so that the next page is ready before the
// layers run out. A worker that runs out of layers while a page is being
// decoded decodes another only when no page is alive. Only at the start,
// with no page alive yet, do all workers decode.
//
// Workers start before the run-wide context exists: while one thread
// exports the assets and reads the document (see prepare), the others
// decode the first pages. Layers wait for start(). A page that fails to
// load also waits for it, so the run ends with the same records, and the
// same files on disk, as when pages are loaded after the document.
//
// Once the run has stopped (a fatal condition on any worker, or preparing
// failed), workers take no more work: each returns when it is done with
// what it holds.
//
// A top-level layer with a large tree hands its children out as tasks
// (parallelFor): idle workers take those before anything else, so one large
// artboard does not keep a single worker busy long after the others are done.
class PageScheduler {
 public:
  PageScheduler(std::vector<archive::Entry*> pages, size_t workers, PageMemory& memory,
                RunStop& stop)
      : pages_(std::move(pages)), workers_(workers), memory_(memory), stop_(stop) {}

  /// The memory pages are decoded in, which preparing the context may
  /// borrow.
  PageMemory& memory() { return memory_; }
  /// True for the one caller that is to prepare the context.
  bool claimPrepare() { return !prepareClaimed_.exchange(true); }

  /// The context is ready: layers may be converted.
  void start(const PageContext& ctx) {
    std::lock_guard<std::mutex> lock(mu_);
    ctx_.emplace(ctx);
    ctx_->parallel = &parallel_;
    started_ = true;
    ready_.notify_all();
  }

  /// Wakes the workers that wait, so that they see that the run has stopped.
  void wakeAll() {
    std::lock_guard<std::mutex> lock(mu_);
    ready_.notify_all();
  }

  void work() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mu_);
      Step step = Step::Wait;
      ready_.wait(lock, [&] { return (step = next()) != Step::Wait; });
      if (step == Step::Done) return;
      if (step == Step::Task) {
        runTask(*jobs_.front(), lock);
        continue;
      }
      if (step == Step::Layer) {
        auto [page, i] = std::move(layers_.front());
        layers_.pop_front();
        lock.unlock();
        if (!writeTopLayer(*page, i, *ctx_)) {
          wakeAll();
          continue;
        }
        if (page->remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) {
          logPageDone(*page);
          page.reset();  // the page is freed here, as no task holds it
          lock.lock();
          --alive_;
          lock.unlock();
          ready_.notify_all();
        }
        continue;
      }
      size_t index = nextPage_++;
      archive::Entry* entry = pages_[index];
      ++decoding_;
      lock.unlock();
      PageFailure failure;
      std::shared_ptr<ParsedPage> page = loadPage(*entry, memory_, failure);
      if (!page) {
        lock.lock();
        ready_.wait(lock, [&] { return started_ || stop_.stopped(); });
        lock.unlock();
        // Nothing is logged when preparing failed: that record is the last.
        stop_.fatal(failure.message, failure.error);
        lock.lock();
        --decoding_;
        lock.unlock();
        ready_.notify_all();
        continue;
      }
      page->index = index;
      auto [large, small] = queueOrder(*page);
      lock.lock();
      --decoding_;
      for (auto i = large.rbegin(); i != large.rend(); ++i) layers_.emplace_front(page, *i);
      for (size_t i : small) layers_.emplace_back(page, i);
      if (page->layers.size() != 0) ++alive_;
      lock.unlock();
      ready_.notify_all();
      if (page->layers.size() == 0) logPageDone(*page);
    }
  }

 private:
  enum class Step { Wait, Task, Layer, Decode, Done };

  // A page's top-level layers as they are queued: its large trees, largest
  // first, go ahead of every queued layer, the others after them in
  // document order. A file is encoded by one thread; a large tree's file,
  // encoded last, would leave the other workers idle until it is written,
  // where encoded early it runs beside the small ones.
  struct QueueOrder {
    std::vector<size_t> large;
    std::vector<size_t> small;
  };
  static QueueOrder queueOrder(const ParsedPage& page) {
    constexpr size_t kLargeTree = 256;
    const page::TopLayers& layers = page.layers;
    QueueOrder order;
    for (size_t i = 0; i < layers.size(); ++i) {
      (layers.treeSize(i) >= kLargeTree ? order.large : order.small).push_back(i);
    }
    std::stable_sort(order.large.begin(), order.large.end(), [&](size_t a, size_t b) {
      return layers.treeSize(a) > layers.treeSize(b);
    });
    return order;
  }

  // Tasks handed out by one parallelFor call.
  struct Job {
    const std::function<void(size_t)>* task;
    size_t count;
    size_t next = 0;  // the next task to hand out
    size_t done = 0;
  };

  // Runs the tasks of job on this worker and on idle ones; returns when all
  // have run. Tasks still to be handed out once the run has stopped are
  // left to the caller.
  void parallelFor(size_t n, const std::function<void(size_t)>& task) {
    if (n == 0) return;
    Job job{&task, n, 0, 0};
    std::unique_lock<std::mutex> lock(mu_);
    jobs_.push_back(&job);
    ready_.notify_all();
    while (job.next < job.count) runTask(job, lock);
    ready_.wait(lock, [&] { return job.done == job.count; });
  }

  // Runs the next task of job; called and returns under mu_.
  void runTask(Job& job, std::unique_lock<std::mutex>& lock) {
    size_t i = job.next++;
    if (job.next == job.count) jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
    lock.unlock();
    (*job.task)(i);
    lock.lock();
    if (++job.done == job.count) ready_.notify_all();
  }

  // What a worker does next; called under mu_.
  Step next() const {
    if (stop_.stopped()) return Step::Done;
    if (!jobs_.empty()) return Step::Task;
    bool pagesLeft = nextPage_ < pages_.size();
    if (!started_) {
      // Until then only the first pages are decoded.
      if (pagesLeft && alive_ == 0) return Step::Decode;
      if (!pagesLeft && layers_.empty() && decoding_ == 0) return Step::Done;
      return Step::Wait;
    }
    bool decodeEarly = workers_ > 1 && pagesLeft && decoding_ == 0 && alive_ <= 1;
    if (!layers_.empty() && !decodeEarly) return Step::Layer;
    if (pagesLeft && (decoding_ == 0 || alive_ == 0)) return Step::Decode;
    // Workers stay until the last layer is written, as its children may
    // still be handed out.
    if (!pagesLeft && layers_.empty() && decoding_ == 0 && alive_ == 0) return Step::Done;
    return Step::Wait;  // layers or tasks may still come
  }

  std::vector<archive::Entry*> pages_;
  const size_t workers_;
  PageMemory& memory_;
  RunStop& stop_;
  std::atomic<bool> prepareClaimed_{false};
  std::mutex mu_;
  std::optional<PageContext> ctx_;  // set by start()
  const convert::ParallelFor parallel_ = [this](size_t n,
                                                 const std::function<void(size_t)>& task) {
    parallelFor(n, task);
  };
  bool started_ = false;
  std::condition_variable ready_;
  std::deque<std::pair<std::shared_ptr<ParsedPage>, size_t>> layers_;
  std::vector<Job*> jobs_;  // jobs with tasks not yet handed out, oldest first
  size_t nextPage_ = 0;
  size_t decoding_ = 0;  // pages being decoded: their layers are on the way
  size_t alive_ = 0;     // decoded pages with layers not yet written
};

// Exports the assets and reads the document, then converts the pages. In
// parallel, page workers start with the first of those steps (see
// PageScheduler); sequential pages are loaded one by one after it, and the
// first fatal condition ends the loop. False when the run has stopped.
bool runPages(archive::Contents& payload, const std::function<bool(PageMemory&)>& prepare,
              const std::optional<PageContext>& ctx, bool sequential, uint64_t threadsAsked,
              PageMemory& memory, RunStop& stop) {
  std::vector<archive::Entry*> pages;
  uint64_t pageBytes = 0;
  uint64_t largest = 0;
  for (auto& entry : payload.entries()) {
    if (entry.size() > 0 && hasPrefix(entry.name, "pages")) {
      pages.push_back(&entry);
      pageBytes += entry.size();
      largest = std::max<uint64_t>(largest, entry.size());
    }
  }
  // A page the budget refuses is refused before memory is taken for it.
  if (!memory.checkFits(largest)) memory.expectPages(largest);
  size_t threads = PageThreads(pageBytes, threadsAsked, std::thread::hardware_concurrency());
  // One thread converts the pages as they come, without a scheduler: the
  // same files, without the cost of starting threads that would find no
  // work.
  if (sequential || pages.empty() || threads == 1) {
    if (!prepare(memory)) return false;
    for (size_t index = 0; index < pages.size(); ++index) {
      PageFailure failure;
      auto page = loadPage(*pages[index], memory, failure);
      if (!page) return stop.fatal(failure.message, failure.error);
      page->index = index;
      for (size_t i = 0; i < page->layers.size(); ++i) {
        if (!writeTopLayer(*page, i, *ctx)) return false;
      }
      logPageDone(*page);
    }
    return true;
  }
  PageScheduler scheduler(std::move(pages), threads, memory, stop);
  RunThreads(threads, [&] {
    if (scheduler.claimPrepare()) {
      if (prepare(scheduler.memory())) {
        scheduler.start(*ctx);
      } else {
        scheduler.wakeAll();
      }
    }
    scheduler.work();
  });
  return !stop.stopped();
}

// Writes the metadata file, decoding it in memory the pages leave. False
// when the run has stopped.
bool writeMetadata(const archive::Contents& payload, const DocumentProcessResult& doc,
                   const Options& opts, const OutputDir& outputDir, Clock::time_point start,
                   RunStop& stop, PageMemory& memory) {
  const support::Bytes* meta = payload.find("meta.json");
  if (!meta) return stop.fatal("meta.json file not found", {});
  BorrowedArena arena(memory, meta->size());
  std::unique_ptr<json::Tape> tape = memory.takeTape();
  auto parsed = metadata::New(*meta, *arena, tape.get())->Parse();
  memory.giveTape(std::move(tape));
  if (!parsed.ok()) return stop.fatal("parsing meta file content failed", parsed.error());
  // The record's texts and maps (an entry per artboard) are built in the
  // memory meta.json was decoded in, which the pages have faulted in
  // already, rather than in heap pages first touched one by one.
  sketch::TreeMemory trees((*arena).memory());
  sketch::TreeScope scope(&trees);
  auto converted = convert::ConvertMetadata(*parsed, *doc.symbolMasterMap, doc.libraries);
  if (!converted.ok()) return stop.fatal("converting metadata to source failed", converted.error());

  auto file = createFileIn(outputDir, opts.metafileName);
  if (!file.ok()) return stop.fatal("creating source file failed", file.error());
  support::Error err = encodeAndWrite(*converted, &*file);
  ::close(file->fd);
  if (err) return stop.fatal("writing source file for parsed meta failed", err);
  logging::InfoA("parser finished",
                 logging::Attribs({"duration", logging::Duration{std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start)}}));
  return true;
}

// Everything after the document path is chosen. Runs on a large-stack
// thread (see thread.h). False when the run has stopped; the metadata file
// is then not written.
bool convertDocument(const Options& opts, const std::string& docPath, bool sequential,
                     Clock::time_point start, RunStop& stop) {
  startOutputBudget(EnvBytesOr("VANDRIX_MAX_OUTPUT_BYTES", kDefaultMaxOutputBytes));
  auto outFd = resetOutputDir(opts.output, docPath);
  if (!outFd.ok()) return stop.fatal("failed to create output directory", outFd.error());
  const OutputDir out{*outFd, opts.output};
  // The subdirectories' descriptors are closed when the run is over (the
  // output directory's own stays with its lock).
  struct CloseAtEnd {
    int fd = -1;
    ~CloseAtEnd() {
      if (fd >= 0) ::close(fd);
    }
  } closeImages, closeMorvane;
  auto imagesDir = createDir(out, "images");
  if (!imagesDir.ok()) {
    return stop.fatal("failed to failed to output images directory", imagesDir.error());
  }
  closeImages.fd = imagesDir->fd;
  auto morvaneDir = createDir(out, "morvane");
  if (!morvaneDir.ok()) {
    return stop.fatal("failed to create output morvane directory", morvaneDir.error());
  }
  closeMorvane.fd = morvaneDir->fd;

  archive::Limits limits;
  limits.maxInflatedBytes = EnvBytesOr("VANDRIX_MAX_INFLATED_BYTES", limits.maxInflatedBytes);
  auto extractor = archive::NewZip(docPath, limits);
  auto payload = extractor->Payload(copiedEntriesFilter, deferred);
  if (!payload.ok()) return stop.fatal("failed to extract data from input file", payload.error());

  std::optional<DocumentProcessResult> doc;
  LayerFileTurns fileTurns;
  std::optional<PageContext> ctx;  // set by prepare
  auto prepare = [&](PageMemory& pageMemory) {
    if (!exportAssets(*extractor, *payload, *imagesDir, *morvaneDir, stop)) return false;
    archive::Entry* document = payload->entry("document.json");
    if (!document) return stop.fatal("missing document.json file", {});
    auto processed = processDocumentJSON(*document, out, opts.cdnPrefix, stop, pageMemory);
    // When the failure has stopped the run itself, its record is the last
    // and this one is dropped.
    if (!processed.ok()) return stop.fatal("failed to process document.json", processed.error());
    doc = std::move(*processed);
    ctx.emplace(PageContext{stop, out, opts.cdnPrefix, doc->sharedStyles, doc->sharedStylesJSON,
                            *doc->symbolMasterMap, fileTurns});
    return true;
  };
  // The memory pages are decoded in; the document and the metadata borrow
  // it before and after them.
  PageMemory pageMemory(EnvBytesOr("VANDRIX_MAX_MEMORY_BYTES", kDefaultMemoryBudget));
  uint64_t threads = EnvBytesOr("VANDRIX_PAGE_THREADS", 0);
  if (!runPages(*payload, prepare, ctx, sequential, threads, pageMemory, stop)) return false;
  // The metadata's records are built on the heap, beside what the pages
  // leave kept: only small arenas stay for it.
  pageMemory.trim(support::kHugePage);
  return writeMetadata(*payload, *doc, opts, out, start, stop, pageMemory);
}

}  // namespace

std::size_t PageThreads(uint64_t pageBytes, uint64_t asked, unsigned processors) {
  if (asked > 0) return static_cast<std::size_t>(std::min<uint64_t>(asked, kMaxPageThreads));
  constexpr uint64_t kPageBytesPerThread = uint64_t{1} << 20;
  uint64_t byWork = pageBytes / kPageBytesPerThread + (pageBytes % kPageBytesPerThread != 0);
  uint64_t most = std::min<uint64_t>(std::max(processors, 1u), kMaxPageThreads);
  return static_cast<std::size_t>(std::clamp<uint64_t>(byWork, 1, most));
}

int Main(int argc, char** argv) {
  if (!prepareStandardStreams()) return 1;
  bool sequential = EnvBoolOr("VANDRIX_SEQUENTIAL_PROCESSING", false);

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto parsed = ParseOptions(args);
  if (!parsed.ok()) {
    std::string text;
    if (!support::Is(parsed.error(), ErrHelp)) text.append(parsed.error().message()).append("\n");
    text.append(HelpText());
    support::WriteAll(2, text);
    return 2;
  }
  const Options& opts = parsed->options;
  if (opts.version) {
    std::string line;
    line.append(version::Version).append(" ").append(version::GitHash).append("\n");
    support::Stdout(line);
    return 0;
  }

  // The run's records go through its stop, which drops those that would
  // follow its fatal record.
  RunStop stop;
  logging::SetLogger(stop.gate(logging::NewKitLogger(opts.taskID, opts.logLevel)));
  installOutOfMemoryHandler();
  support::KeepFreedHeapMemory();
  std::string docPath = ChooseDocumentPath(parsed->rest);
  if (docPath.empty()) {
    support::Stdout("\nUsage: sketch [options] sketch-file\n");
    support::WriteAll(2, OptionListing());
    return 1;
  }
  Clock::time_point start = Clock::now();
  // The main thread only waits: deep trees need the large stack.
  bool converted = false;
  RunThreads(1, [&] { converted = convertDocument(opts, docPath, sequential, start, stop); });
  return converted ? 0 : 1;
}

}  // namespace driver
