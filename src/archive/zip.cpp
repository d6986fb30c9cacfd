#include <libdeflate.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "archive/archive.h"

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

class ZipExtractor final : public Extractor {
 public:
  ZipExtractor(std::string filePath, Limits limits)
      : filePath_(std::move(filePath)), limits_(limits) {}
  ~ZipExtractor() override { Close(); }

  void Close() override {
    if (zipReader_) zip_discard(zipReader_);
    zipReader_ = nullptr;
  }

  support::Result<support::Bytes> LoadContent(std::string_view name) override {
    auto it = files_.find(name);
    if (it == files_.end()) return ErrNoFileHandler;
    if (!zipReader_) return ErrClosed;
    auto info = stat(it->second, name);
    if (!info.ok()) return info.error();
    if (info->size > limits_.maxInflatedBytes) return entryError(ErrInflatedLimit, name);
    return readEntry(it->second, *info, name);
  }

  support::Result<Contents> Payload(const FilterFunc& filter, const FilterFunc& defer) override {
    int code = 0;
    zip_t* z = zip_open(filePath_.c_str(), ZIP_RDONLY, &code);
    if (!z) return zipError("open", filePath_, code);
    Close();
    zipReader_ = z;
    struct stat st;
    archiveSize_ = ::stat(filePath_.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;

    Contents payload;
    uint64_t held = 0;
    zip_int64_t count = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      auto index = static_cast<zip_uint64_t>(i);
      // Raw bytes: names are used exactly as the archive stores them.
      const char* raw = zip_get_name(z, index, ZIP_FL_ENC_RAW);
      if (!raw) return zipError("read name of entry", std::to_string(i), zip_get_error(z));
      Entry entry;
      entry.name = raw;
      if (isPreview(entry.name)) continue;
      files_[entry.name] = index;
      if (!filter || !filter(entry.name)) {
        auto info = stat(index, entry.name);
        if (!info.ok()) return info.error();
        held += info->size;
        if (held > limits_.maxInflatedBytes) return entryError(ErrInflatedLimit, entry.name);
        // Only deflated entries are worth deferring: a stored one has
        // nothing to inflate.
        if (defer && defer(entry.name) && info->size > 0 && info->method == ZIP_CM_DEFLATE) {
          auto packed = readRaw(index, *info, entry.name);
          if (!packed.ok()) return packed.error();
          entry.packed =
              std::make_unique<Packed>(Packed{std::move(*packed), info->size, info->crc});
        } else {
          auto data = readEntry(index, *info, entry.name);
          if (!data.ok()) return data.error();
          entry.content = std::move(*data);
        }
      }
      payload.put(std::move(entry));
    }
    return payload;
  }

 private:
  // Stored and deflated entries (all that real documents use) are read raw
  // and inflated here; any other method the zip library knows goes through
  // its own streaming reader.
  static bool inflatesHere(uint16_t method) {
    return method == ZIP_CM_STORE || method == ZIP_CM_DEFLATE;
  }

  support::Result<EntryInfo> stat(zip_uint64_t index, std::string_view name) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zipReader_, index, 0, &st) != 0) {
      return zipError("open entry", name, zip_get_error(zipReader_));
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
    if (archiveSize_ && info.compSize > archiveSize_) {
      return zipError("read entry", name, ZIP_ER_INCONS);
    }
    // size > kMaxExpansion * compSize, without overflow.
    if (info.size > kExpansionFloor && (info.size - 1) / kMaxExpansion >= info.compSize) {
      return entryError(ErrExpansion, name);
    }
    return info;
  }

  // The entry's compressed bytes, exactly compSize of them.
  support::Result<support::Bytes> readRaw(zip_uint64_t index, const EntryInfo& info,
                                          std::string_view name) {
    return readStream(index, ZIP_FL_COMPRESSED, info.compSize, name);
  }

  support::Result<support::Bytes> readEntry(zip_uint64_t index, const EntryInfo& info,
                                            std::string_view name) {
    if (!inflatesHere(info.method)) return readStream(index, 0, info.size, name);
    auto raw = readRaw(index, info, name);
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

  // Reads exactly want bytes of the entry's stream (raw or decompressed by
  // the zip library), then makes sure the stream ends there. The zip library
  // checks the CRC-32 of decompressed data when the stream is drained.
  support::Result<support::Bytes> readStream(zip_uint64_t index, zip_flags_t flags, uint64_t want,
                                             std::string_view name) {
    support::Bytes data = support::Bytes::Allocate(want);
    if (!data.ok()) return entryError(ErrNoMemory, name);
    zip_file_t* f = zip_fopen_index(zipReader_, index, flags);
    if (!f) return zipError("open entry", name, zip_get_error(zipReader_));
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

  std::string filePath_;
  Limits limits_;
  uint64_t archiveSize_ = 0;
  std::map<std::string, zip_uint64_t, std::less<>> files_;
  zip_t* zipReader_ = nullptr;
};

}  // namespace

support::Result<support::Bytes> Inflate(const Entry& entry) {
  if (!entry.packed) {
    support::Bytes copy = support::Bytes::Copy(entry.content);
    if (!copy.ok()) return entryError(ErrNoMemory, entry.name);
    return copy;
  }
  const Packed& p = *entry.packed;
  auto data = inflate(p.raw, p.size, entry.name);
  if (!data.ok()) return data.error();
  if (auto err = checkCRC(*data, p.crc, entry.name)) return err;
  return std::move(*data);
}

std::unique_ptr<Extractor> NewZip(std::string filePath, Limits limits) {
  return std::make_unique<ZipExtractor>(std::move(filePath), limits);
}

}  // namespace archive
