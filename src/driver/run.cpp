// The program's run sequence.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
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
#include "driver/exit.h"
#include "driver/options.h"
#include "driver/thread.h"
#include "input/arena.h"
#include "input/metadata.h"
#include "output/sketch_json.h"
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
// while it is converted.
bool pagesDeferred(std::string_view name) { return hasPrefix(name, "pages"); }

support::Result<std::optional<std::string_view>> identityTransform(std::string_view data) {
  return std::optional<std::string_view>(data);
}

// Copies images and morvane files out of the archive, then closes it.
// A copy that fails for a reason of the machine (no space, a quota, an I/O
// error, a file-size limit, no descriptors left) or that passes the output
// limit ends the run with its record; one that fails for a reason of the
// entry (unreadable, damaged, empty) is logged and the export goes on.
void exportAssets(archive::Extractor& extractor, const archive::Contents& payload,
                  const OutputDir& imagesDir, const OutputDir& morvaneDir) {
  const Transform normalize = pattern::Normalize;
  const Transform identity = identityTransform;
  const ReadWhole never = [](uint64_t) { return false; };
  std::set<std::string_view> stored;
  for (const auto& entry : payload.entries()) {
    if (hasPrefix(entry.name, "images")) {
      if (auto err = storeArchiveContent(extractor, imagesDir, entry.name, normalize,
                                         pattern::MayMatch)) {
        (void)logging::ErrorA("failed to store source image file", err,
                        logging::Attribs({"filename", entry.name}));
        if (isFatalWriteError(err)) exitProcess(1);
      } else {
        stored.insert(entry.name);
      }
    } else if (hasPrefix(entry.name, "morvane")) {
      if (auto err = storeArchiveContent(extractor, morvaneDir, entry.name, identity, never)) {
        (void)logging::ErrorA("failed to store source morvane file", err,
                        logging::Attribs({"filename", entry.name}));
        if (isFatalWriteError(err)) exitProcess(1);
      }
    }
  }
  extractor.Close();
  if (!stored.empty()) {
    logging::InfoA("images loaded", logging::Attribs({"count", int64_t(stored.size())}));
  }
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

std::unique_ptr<ParsedPage> loadPageOrExit(archive::Entry& page, PageMemory& memory) {
  PageFailure failure;
  auto parsed = loadPage(page, memory, failure);
  if (!parsed) fatal(failure.message, failure.error);
  return parsed;
}

// The work of the parallel run. A worker decodes a page, then its top-level
// layers become tasks that any worker may take, so one large page does not
// leave the other workers idle at the end.
//
// Decoding holds a page's bytes, tokens and growing tree at once, so the
// order of work bounds the peak memory. Workers finish the layers of pages
// already decoded before they decode another page, and one page at a time
// is decoded while other pages are alive: once a quarter of the last
// page's layers are left and no older page is still being written, one
// worker decodes the next page while the others go on converting, and a
// worker that runs out of layers while a page is being decoded waits for
// it. Only at the start, with no page alive yet, do all workers decode.
//
// Workers start before the run-wide context exists: while one thread
// exports the assets and reads the document (see prepare), the others
// decode the first pages. Layers wait for start(). A page that fails to
// load also waits for it, so the run ends with the same records, and the
// same files on disk, as when pages are loaded after the document.
//
// A top-level layer with a large tree hands its children out as tasks
// (parallelFor): idle workers take those before anything else, so one large
// artboard does not keep a single worker busy long after the others are done.
class PageScheduler {
 public:
  PageScheduler(std::vector<archive::Entry*> pages, size_t workers, uint64_t memoryBudget)
      : pages_(std::move(pages)), workers_(workers), memory_(memoryBudget) {}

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

  /// Preparing failed without ending the process (only a harness's exit
  /// hook does that): the workers stop.
  void abort() {
    std::lock_guard<std::mutex> lock(mu_);
    aborted_ = true;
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
        writeTopLayer(*page, i, *ctx_);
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
      std::shared_ptr<ParsedPage> page;
      try {
        PageFailure failure;
        page = loadPage(*entry, memory_, failure);
        if (page) page->index = index;
        if (!page) {
          lock.lock();
          ready_.wait(lock, [&] { return started_ || aborted_; });
          lock.unlock();
          fatal(failure.message, failure.error);
        }
      } catch (...) {
        // Only a harness's exit hook throws (see exit.h): the others must
        // not wait for this page's layers.
        lock.lock();
        --decoding_;
        lock.unlock();
        ready_.notify_all();
        throw;
      }
      auto [large, small] = queueOrder(*page);
      lock.lock();
      --decoding_;
      for (auto i = large.rbegin(); i != large.rend(); ++i) layers_.emplace_front(page, *i);
      for (size_t i : small) layers_.emplace_back(page, i);
      if (!page->layers.empty()) ++alive_;
      lowWater_ = page->layers.size() / 4;
      lock.unlock();
      ready_.notify_all();
      if (page->layers.empty()) logPageDone(*page);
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
    const std::vector<size_t>& size = page.treeSizes;
    QueueOrder order;
    for (size_t i = 0; i < size.size(); ++i) {
      (size[i] >= kLargeTree ? order.large : order.small).push_back(i);
    }
    std::stable_sort(order.large.begin(), order.large.end(),
                     [&](size_t a, size_t b) { return size[a] > size[b]; });
    return order;
  }

  // Tasks handed out by one parallelFor call.
  struct Job {
    const std::function<void(size_t)>* task;
    size_t count;
    size_t next = 0;  // the next task to hand out
    size_t done = 0;
    std::exception_ptr failure;
  };

  // Runs the tasks of job on this worker and on idle ones; returns when all
  // have run.
  void parallelFor(size_t n, const std::function<void(size_t)>& task) {
    if (n == 0) return;
    Job job{&task, n, 0, 0, nullptr};
    std::unique_lock<std::mutex> lock(mu_);
    jobs_.push_back(&job);
    ready_.notify_all();
    while (job.next < job.count) runTask(job, lock);
    ready_.wait(lock, [&] { return job.done == job.count; });
    if (job.failure) std::rethrow_exception(job.failure);
  }

  // Runs the next task of job; called and returns under mu_.
  void runTask(Job& job, std::unique_lock<std::mutex>& lock) {
    size_t i = job.next++;
    if (job.next == job.count) jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
    lock.unlock();
    std::exception_ptr failure;
    try {
      (*job.task)(i);
    } catch (...) {
      // Only a harness's exit hook throws (see exit.h); the caller of
      // parallelFor rethrows once every task has run.
      failure = std::current_exception();
    }
    lock.lock();
    if (failure && !job.failure) job.failure = failure;
    if (++job.done == job.count) ready_.notify_all();
  }

  // What a worker does next; called under mu_.
  Step next() const {
    if (aborted_) return Step::Done;
    if (!jobs_.empty()) return Step::Task;
    bool pagesLeft = nextPage_ < pages_.size();
    if (!started_) {
      // Until then only the first pages are decoded.
      if (pagesLeft && alive_ == 0) return Step::Decode;
      if (!pagesLeft && layers_.empty() && decoding_ == 0) return Step::Done;
      return Step::Wait;
    }
    bool decodeEarly = workers_ > 1 && pagesLeft && decoding_ == 0 && alive_ <= 1 &&
                       layers_.size() <= lowWater_;
    if (!layers_.empty() && !decodeEarly) return Step::Layer;
    if (pagesLeft && (decoding_ == 0 || alive_ == 0)) return Step::Decode;
    // Workers stay until the last layer is written, as its children may
    // still be handed out.
    if (!pagesLeft && layers_.empty() && decoding_ == 0 && alive_ == 0) return Step::Done;
    return Step::Wait;  // layers or tasks may still come
  }

  std::vector<archive::Entry*> pages_;
  const size_t workers_;
  PageMemory memory_;
  std::atomic<bool> prepareClaimed_{false};
  std::mutex mu_;
  std::optional<PageContext> ctx_;  // set by start()
  const convert::ParallelFor parallel_ = [this](size_t n,
                                                 const std::function<void(size_t)>& task) {
    parallelFor(n, task);
  };
  bool started_ = false;
  bool aborted_ = false;
  std::condition_variable ready_;
  std::deque<std::pair<std::shared_ptr<ParsedPage>, size_t>> layers_;
  std::vector<Job*> jobs_;  // jobs with tasks not yet handed out, oldest first
  size_t nextPage_ = 0;
  size_t decoding_ = 0;  // pages being decoded: their layers are on the way
  size_t alive_ = 0;     // decoded pages with layers not yet written
  size_t lowWater_ = 0;  // queued layers at which the next page is decoded early
};

// Exports the assets and reads the document, then converts the pages. In
// parallel, page workers start with the first of those steps (see
// PageScheduler); sequential pages are loaded one by one after it.
void runPages(archive::Contents& payload, const std::function<void()>& prepare,
              const std::optional<PageContext>& ctx, bool sequential, uint64_t memoryBudget) {
  std::vector<archive::Entry*> pages;
  for (auto& entry : payload.entries()) {
    if (entry.size() > 0 && hasPrefix(entry.name, "pages")) pages.push_back(&entry);
  }
  if (sequential || pages.empty()) {
    prepare();
    PageMemory memory(memoryBudget);
    for (size_t index = 0; index < pages.size(); ++index) {
      auto page = loadPageOrExit(*pages[index], memory);
      page->index = index;
      for (size_t i = 0; i < page->layers.size(); ++i) writeTopLayer(*page, i, *ctx);
      logPageDone(*page);
    }
    return;
  }
  // A bounded pool: a document with hundreds of pages must not start
  // hundreds of threads. A document of one page has as many workers, as
  // its top-level layers are shared out.
  size_t threads = std::max(1u, std::thread::hardware_concurrency());
  PageScheduler scheduler(std::move(pages), threads, memoryBudget);
  RunThreads(threads, [&] {
    if (scheduler.claimPrepare()) {
      try {
        prepare();
      } catch (...) {
        scheduler.abort();
        throw;
      }
      scheduler.start(*ctx);
    }
    scheduler.work();
  });
}

void writeMetadata(const archive::Contents& payload, const DocumentProcessResult& doc,
                   const Options& opts, const OutputDir& outputDir, Clock::time_point start) {
  const support::Bytes* meta = payload.find("meta.json");
  if (!meta) fatal("meta.json file not found", {});
  layer::Arena arena;
  auto parsed = metadata::New(*meta, arena)->Parse();
  if (!parsed.ok()) fatal("parsing meta file content failed", parsed.error());
  auto converted = convert::ConvertMetadata(*parsed, *doc.symbolMasterMap, doc.libraries);
  if (!converted.ok()) fatal("converting metadata to source failed", converted.error());

  auto file = createFileIn(outputDir, opts.metafileName);
  if (!file.ok()) fatal("creating source file failed", file.error());
  auto encoded = sketch::EncodeMetadataFile(*converted);
  if (!encoded.ok()) fatal("writing source file for parsed meta failed", encoded.error());
  if (auto err = writeFile(file->fd, *encoded, file->path)) {
    fatal("writing source file for parsed meta failed", err);
  }
  logging::InfoA("parser finished",
                 logging::Attribs({"duration", logging::Duration{std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start)}}));
  ::close(file->fd);
}

// Everything after the document path is chosen. Runs on a large-stack
// thread (see thread.h).
void convertDocument(const Options& opts, const std::string& docPath, bool sequential,
                     Clock::time_point start) {
  startOutputBudget(EnvBytesOr("VANDRIX_MAX_OUTPUT_BYTES", kDefaultMaxOutputBytes));
  const OutputDir out{resetOutputDir(opts.output, docPath), opts.output};
  auto imagesDir = createDir(out, "images");
  if (!imagesDir.ok()) fatal("failed to failed to output images directory", imagesDir.error());
  auto morvaneDir = createDir(out, "morvane");
  if (!morvaneDir.ok()) fatal("failed to create output morvane directory", morvaneDir.error());
  // The subdirectories' descriptors are closed when the run is over (the
  // output directory's own stays with its lock).
  struct CloseAtEnd {
    int a, b;
    ~CloseAtEnd() {
      ::close(a);
      ::close(b);
    }
  } closeAtEnd{imagesDir->fd, morvaneDir->fd};

  archive::Limits limits;
  limits.maxInflatedBytes = EnvBytesOr("VANDRIX_MAX_INFLATED_BYTES", limits.maxInflatedBytes);
  auto extractor = archive::NewZip(docPath, limits);
  auto payload = extractor->Payload(copiedEntriesFilter, pagesDeferred);
  if (!payload.ok()) fatal("failed to extract data from input file", payload.error());

  std::optional<DocumentProcessResult> doc;
  LayerFileTurns fileTurns;
  std::optional<PageContext> ctx;  // set by prepare
  auto prepare = [&] {
    exportAssets(*extractor, *payload, *imagesDir, *morvaneDir);
    const support::Bytes* document = payload->find("document.json");
    if (!document) fatal("missing document.json file", {});
    auto processed = processDocumentJSON(*document, out, opts.cdnPrefix);
    if (!processed.ok()) fatal("failed to process document.json", processed.error());
    doc = std::move(*processed);
    ctx.emplace(PageContext{out, opts.cdnPrefix, doc->sharedStyles, doc->sharedStylesJSON,
                            *doc->symbolMasterMap, fileTurns});
  };
  runPages(*payload, prepare, ctx, sequential,
           EnvBytesOr("VANDRIX_MAX_MEMORY_BYTES", kDefaultMemoryBudget));
  writeMetadata(*payload, *doc, opts, out, start);
}

}  // namespace

int Main(int argc, char** argv) {
  prepareStandardStreams();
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

  logging::SetLogger(logging::NewKitLogger(opts.taskID, opts.logLevel));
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
  RunThreads(1, [&] { convertDocument(opts, docPath, sequential, start); });
  return 0;
}

}  // namespace driver
