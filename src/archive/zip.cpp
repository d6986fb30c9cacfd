#include <zip.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "archive/archive.h"

namespace archive {

const support::Error ErrNoFileHandler =
    support::Sentinel("unable to find a file handler in the archive");
const support::Error ErrClosed = support::Sentinel("archive is closed");

const std::string* Contents::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &entries_[it->second].content;
}

void Contents::put(std::string name, std::string content) {
  auto it = index_.find(name);
  if (it != index_.end()) {
    entries_[it->second].content = std::move(content);
    return;
  }
  index_.emplace(name, entries_.size());
  entries_.push_back(Entry{std::move(name), std::move(content)});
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

class ZipExtractor final : public Extractor {
 public:
  explicit ZipExtractor(std::string filePath) : filePath_(std::move(filePath)) {}
  ~ZipExtractor() override { Close(); }

  void Close() override {
    if (zipReader_) zip_discard(zipReader_);
    zipReader_ = nullptr;
  }

  support::Result<std::string> LoadContent(std::string_view name) override {
    auto it = files_.find(name);
    if (it == files_.end()) return ErrNoFileHandler;
    if (!zipReader_) return ErrClosed;
    return readEntry(it->second, name);
  }

  support::Result<Contents> Payload(const FilterFunc& filter) override {
    int code = 0;
    zip_t* z = zip_open(filePath_.c_str(), ZIP_RDONLY, &code);
    if (!z) return zipError("open", filePath_, code);
    Close();
    zipReader_ = z;

    Contents payload;
    zip_int64_t count = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      auto index = static_cast<zip_uint64_t>(i);
      // Raw bytes: names are used exactly as the archive stores them.
      const char* raw = zip_get_name(z, index, ZIP_FL_ENC_RAW);
      if (!raw) return zipError("read name of entry", std::to_string(i), zip_get_error(z));
      std::string name(raw);
      if (isPreview(name)) continue;
      files_[name] = index;
      std::string content;
      if (!filter || !filter(name)) {
        auto data = readEntry(index, name);
        if (!data.ok()) return data.error();
        content = std::move(*data);
      }
      payload.put(std::move(name), std::move(content));
    }
    return payload;
  }

 private:
  // Reads until zip_fread reports the end: libzip checks the CRC-32 (and
  // the size) only when the stream is drained, so stopping at the declared
  // size would let a damaged entry through.
  support::Result<std::string> readEntry(zip_uint64_t index, std::string_view name) {
    zip_file_t* f = zip_fopen_index(zipReader_, index, 0);
    if (!f) return zipError("open entry", name, zip_get_error(zipReader_));
    // The declared size is only a hint (a hostile archive may lie): the
    // first buffer is capped, one byte larger than declared so that the read
    // that reports the end needs no growth, and it doubles if data keeps
    // coming.
    size_t initial = 64 * 1024;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zipReader_, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
      initial = static_cast<size_t>(std::min<zip_uint64_t>(st.size, zip_uint64_t{64} << 20)) + 1;
    }
    std::string data(initial, '\0');
    size_t used = 0;
    for (;;) {
      if (used == data.size()) data.resize(data.size() * 2);
      zip_int64_t n = zip_fread(f, data.data() + used, data.size() - used);
      if (n < 0) {
        support::Error err = zipError("read entry", name, zip_file_get_error(f));
        zip_fclose(f);
        return err;
      }
      if (n == 0) break;
      used += static_cast<size_t>(n);
    }
    data.resize(used);
    int rc = zip_fclose(f);
    if (rc != 0) return zipError("close entry", name, rc);
    return data;
  }

  std::string filePath_;
  std::map<std::string, zip_uint64_t, std::less<>> files_;
  zip_t* zipReader_ = nullptr;
};

}  // namespace

std::unique_ptr<Extractor> NewZip(std::string filePath) {
  return std::make_unique<ZipExtractor>(std::move(filePath));
}

}  // namespace archive
