#include <libdeflate.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "archive/archive.h"
#include "archive/central_directory.h"

namespace archive {

const support::Error ErrNoFileHandler =
    support::Sentinel("unable to find a file handler in the archive");
const support::Error ErrClosed = support::Sentinel("archive is closed");
const support::Error ErrSizeMismatch =
    support::Sentinel("entry data does not match its declared size");
const support::Error ErrExpansion = support::Sentinel("entry expands too much to be genuine");
const support::Error ErrInflatedLimit =
    support::Sentinel("entries exceed the limit on inflated bytes held in memory");
const support::Error ErrNoMemory = support::Sentinel("not enough memory for entry data");

const support::Bytes* Contents::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &entries_[it->second].content;
}

void Contents::put(Entry entry) {
  auto it = index_.find(entry.name);
  if (it != index_.end()) {
    Entry& old = entries_[it->second];
    old.content = std::move(entry.content);
    old.packed = std::move(entry.packed);
    old.deferredSize = entry.deferredSize;
    return;
  }
  index_.emplace(entry.name, entries_.size());
  entries_.push_back(std::move(entry));
}

namespace {

// Documents carry preview pictures nobody asks for; they are never listed.
bool isPreview(std::string_view name) { return name.substr(0, 7) == "preview"; }

support::Error zipError(std::string_view op, std::string_view what, zip_error_t* ze) {
  std::string msg;
  msg.append(op).append(" ").append(what).append(": ").append(zip_error_strerror(ze));
  return support::New(std::move(msg));
}

support::Error zipError(std::string_view op, std::string_view what, int code) {
  zip_error_t ze;
  zip_error_init_with_code(&ze, code);
  support::Error err = zipError(op, what, &ze);
  zip_error_fini(&ze);
  return err;
}

support::Error entryError(const support::Error& err, std::string_view name) {
  return support::Wrap(err, "read entry " + std::string(name));
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// One decompressor per thread: it holds tables worth keeping between
// entries, and it is not safe to share.
libdeflate_decompressor* threadDecompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(
      libdeflate_alloc_decompressor());
  return d.get();
}

// Inflates a deflated entry's raw bytes into exactly the declared size.
// The output buffer is allocated only after the declared size passed the
// checks of the entry's reader, and inflating stops at its end, so a stream
// that would run longer is caught without producing a byte more.
support::Result<support::Bytes> inflate(std::string_view raw, uint64_t size, std::string_view name) {
  support::Bytes out = support::Bytes::Allocate(size);
  libdeflate_decompressor* d = threadDecompressor();
  if (!out.ok() || !d) return entryError(ErrNoMemory, name);
  char empty = 0;
  libdeflate_result r = libdeflate_deflate_decompress(d, raw.data(), raw.size(),
                                                      size ? out.data() : &empty, size, nullptr);
  if (r == LIBDEFLATE_SHORT_OUTPUT || r == LIBDEFLATE_INSUFFICIENT_SPACE) {
    return entryError(ErrSizeMismatch, name);
  }
  if (r != LIBDEFLATE_SUCCESS) return zipError("read entry", name, ZIP_ER_COMPRESSED_DATA);
  return out;
}

support::Error checkCRC(const support::Bytes& data, uint32_t crc, std::string_view name) {
  if (libdeflate_crc32(0, data.data(), data.size()) != crc) {
    return zipError("read entry", name, ZIP_ER_CRC);
  }
  return {};
}

// What the directory says about an entry, once checked against the archive.
struct EntryInfo {
  uint64_t size = 0;
  uint64_t compSize = 0;
  uint32_t crc = 0;
  uint16_t method = 0;
};

// The open archive. The zip library's handle is not safe to share between
// threads, so every use takes the lock; page workers only hold it while they
// copy an entry's compressed bytes out. Shared by the extractor and its
// deferred entries: the file is closed when the last of them lets go.
class Archive {
 public:
  Archive(zip_t* z, uint64_t fileSize) : zip_(z), fileSize_(fileSize) {}
  ~Archive() { zip_discard(zip_); }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  support::Result<EntryInfo> stat(zip_uint64_t index, std::string_view name) {
    std::lock_guard<std::mutex> lock(mu_);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_, index, 0, &st) != 0) {
      return zipError("open entry", name, zip_get_error(zip_));
    }
    constexpr zip_uint64_t kNeeded =
        ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
    if ((st.valid & kNeeded) != kNeeded) return zipError("open entry", name, ZIP_ER_INCONS);
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
      return zipError("open entry", name, ZIP_ER_NOPASSWD);
    }
    if (!zip_compression_method_supported(st.comp_method, 0)) {
      return zipError("open entry", name, ZIP_ER_COMPNOTSUPP);
    }
    EntryInfo info{st.size, st.comp_size, st.crc, st.comp_method};
    // Compressed bytes cannot outnumber the archive's own.
    if (info.compSize > fileSize_) return zipError("read entry", name, ZIP_ER_INCONS);
    // size > kMaxExpansion * compSize, without overflow.
    if (info.size > kExpansionFloor && (info.size - 1) / kMaxExpansion >= info.compSize) {
      return entryError(ErrExpansion, name);
    }
    return info;
  }

  // The whole checked data of an entry.
  support::Result<support::Bytes> read(zip_uint64_t index, const EntryInfo& info,
                                       std::string_view name) {
    if (!inflatesHere(info.method)) return readStream(index, 0, info.size, name);
    // Fresh memory is faulted in 4 KiB at a time, each fault costing about
    // 10 us on virtual machines, where a mapped huge page, zero-filled at
    // once, costs about as much as ten of them. Compressed bytes live only
    // until they are inflated, so from 64 KiB up they take one; a stored
    // entry's bytes are its content and stay, so only from 512 KiB.
    uint64_t hugeFrom = support::Bytes::kMapBytes / (info.method == ZIP_CM_DEFLATE ? 32 : 4);
    auto raw = readStream(index, ZIP_FL_COMPRESSED, info.compSize, name, hugeFrom);
    if (!raw.ok()) return raw.error();
    if (info.method == ZIP_CM_STORE) {
      if (raw->size() != info.size) return entryError(ErrSizeMismatch, name);
      if (auto err = checkCRC(*raw, info.crc, name)) return err;
      return std::move(*raw);
    }
    auto data = inflate(*raw, info.size, name);
    if (!data.ok()) return data.error();
    if (auto err = checkCRC(*data, info.crc, name)) return err;
    return std::move(*data);
  }

  // Stored and deflated entries (all that real documents use) are read raw
  // and inflated here; any other method the zip library knows goes through
  // its own streaming reader.
  static bool inflatesHere(uint16_t method) {
    return method == ZIP_CM_STORE || method == ZIP_CM_DEFLATE;
  }

 private:
  // Reads exactly want bytes of the entry's stream (raw or decompressed by
  // the zip library), then makes sure the stream ends there. The zip library
  // checks the CRC-32 of decompressed data when the stream is drained.
  // The bytes take a whole mapped huge page from hugeFrom bytes up.
  support::Result<support::Bytes> readStream(zip_uint64_t index, zip_flags_t flags, uint64_t want,
                                             std::string_view name,
                                             uint64_t hugeFrom = UINT64_MAX) {
    bool huge = want >= hugeFrom && want < support::Bytes::kMapBytes;
    support::Bytes data = support::Bytes::Allocate(huge ? support::Bytes::kMapBytes : want);
    if (!data.ok()) return entryError(ErrNoMemory, name);
    data.shrink(want);
    std::lock_guard<std::mutex> lock(mu_);
    zip_file_t* f = zip_fopen_index(zip_, index, flags);
    if (!f) return zipError("open entry", name, zip_get_error(zip_));
    uint64_t used = 0;
    char extra = 0;
    for (;;) {
      bool full = used == want;
      zip_int64_t n = full ? zip_fread(f, &extra, 1) : zip_fread(f, data.data() + used, want - used);
      if (n < 0) {
        support::Error err = zipError("read entry", name, zip_file_get_error(f));
        zip_fclose(f);
        return err;
      }
      if (n == 0) break;
      if (full) {
        zip_fclose(f);
        return entryError(ErrSizeMismatch, name);
      }
      used += static_cast<uint64_t>(n);
    }
    int rc = zip_fclose(f);
    if (used != want) {
      // A raw read that ends early means the archive is cut short.
      return flags & ZIP_FL_COMPRESSED ? zipError("read entry", name, ZIP_ER_EOF)
                                       : entryError(ErrSizeMismatch, name);
    }
    if (rc != 0) return zipError("close entry", name, rc);
    return data;
  }

  std::mutex mu_;
  zip_t* zip_;
  uint64_t fileSize_;
};

}  // namespace

struct Packed {
  std::shared_ptr<Archive> archive;
  zip_uint64_t index = 0;
  EntryInfo info;
};

namespace {

class ZipExtractor final : public Extractor {
 public:
  ZipExtractor(std::string filePath, Limits limits)
      : filePath_(std::move(filePath)), limits_(limits) {}

  void Close() override { archive_.reset(); }

  support::Result<support::Bytes> LoadContent(std::string_view name) override {
    auto it = files_.find(name);
    if (it == files_.end()) return ErrNoFileHandler;
    if (!archive_) return ErrClosed;
    auto info = archive_->stat(it->second, name);
    if (!info.ok()) return info.error();
    if (info->size > limits_.maxInflatedBytes) return entryError(ErrInflatedLimit, name);
    return archive_->read(it->second, *info, name);
  }

  support::Result<Contents> Payload(const FilterFunc& filter, const FilterFunc& defer) override {
    int code = 0;
    zip_t* z = zip_open(filePath_.c_str(), ZIP_RDONLY, &code);
    if (!z) return zipError("open", filePath_, code);
    struct stat st;
    uint64_t fileSize = ::stat(filePath_.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size)
                                                            : UINT64_MAX;
    archive_ = std::make_shared<Archive>(z, fileSize);

    Contents payload;
    uint64_t held = 0;
    zip_int64_t count = zip_get_num_entries(z, 0);
    // Names are the bytes the directory stores, read by hand where the
    // directory agrees with the zip library's count of entries.
    std::vector<std::string> rawNames = ReadRawNames(filePath_);
    bool useRaw = count >= 0 && rawNames.size() == static_cast<size_t>(count);
    for (zip_int64_t i = 0; i < count; ++i) {
      auto index = static_cast<zip_uint64_t>(i);
      Entry entry;
      if (useRaw) {
        entry.name = std::move(rawNames[index]);
      } else {
        const char* raw = zip_get_name(z, index, ZIP_FL_ENC_RAW);
        if (!raw) return zipError("read name of entry", std::to_string(i), zip_get_error(z));
        entry.name = raw;
      }
      if (isPreview(entry.name)) continue;
      files_[entry.name] = index;
      if (!filter || !filter(entry.name)) {
        auto info = archive_->stat(index, entry.name);
        if (!info.ok()) return info.error();
        held += info->size;
        if (held > limits_.maxInflatedBytes) return entryError(ErrInflatedLimit, entry.name);
        // Only deflated entries are worth deferring: a stored one has
        // nothing to inflate.
        if (defer && defer(entry.name) && info->size > 0 && info->method == ZIP_CM_DEFLATE) {
          entry.packed = std::make_shared<Packed>(Packed{archive_, index, *info});
          entry.deferredSize = info->size;
        } else {
          auto data = archive_->read(index, *info, entry.name);
          if (!data.ok()) return data.error();
          entry.content = std::move(*data);
        }
      }
      payload.put(std::move(entry));
    }
    return payload;
  }

 private:
  std::string filePath_;
  Limits limits_;
  std::map<std::string, zip_uint64_t, std::less<>> files_;
  std::shared_ptr<Archive> archive_;
};

}  // namespace

support::Result<support::Bytes> Inflate(Entry& entry) {
  if (!entry.packed) {
    support::Bytes copy = support::Bytes::Copy(entry.content);
    if (!copy.ok()) return entryError(ErrNoMemory, entry.name);
    return copy;
  }
  std::shared_ptr<Packed> p = std::move(entry.packed);
  entry.deferredSize = 0;
  return p->archive->read(p->index, p->info, entry.name);
}

std::unique_ptr<Extractor> NewZip(std::string filePath, Limits limits) {
  return std::make_unique<ZipExtractor>(std::move(filePath), limits);
}

}  // namespace archive
