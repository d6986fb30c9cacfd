#include "archive/data.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "archive/archive.h"

namespace archive {

const support::Error ErrNoMemory = support::Sentinel("not enough memory for entry data");
const support::Error ErrCRC = support::Sentinel("CRC error");
const support::Error ErrCompressedData = support::Sentinel("Compressed data invalid");

support::Error ReadError(const support::Error& err, std::string_view name) {
  return support::Wrap(err, "read entry " + std::string(name));
}

namespace {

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

// Inflates a deflated entry's raw bytes into exactly the declared size at
// dst. The output memory is allocated only after the declared size passed
// the checks of the entry's reader, and inflating stops at its end, so a
// stream that would run longer is caught without producing a byte more.
support::Error inflateInto(std::string_view raw, char* dst, uint64_t size,
                           std::string_view name) {
  libdeflate_decompressor* d = threadDecompressor();
  if (!d) return ReadError(ErrNoMemory, name);
  libdeflate_result r =
      libdeflate_deflate_decompress(d, raw.data(), raw.size(), dst, size, nullptr);
  if (r == LIBDEFLATE_SHORT_OUTPUT || r == LIBDEFLATE_INSUFFICIENT_SPACE) {
    return ReadError(ErrSizeMismatch, name);
  }
  if (r != LIBDEFLATE_SUCCESS) return ReadError(ErrCompressedData, name);
  return {};
}

// Memory for bytes that live only while one entry is read or copied: the
// compressed bytes of an entry held whole, the pieces of a copy. Each
// thread keeps its own from entry to entry (up to kKeptScratch), so that no
// entry takes fresh memory from the system for them.
constexpr size_t kKeptScratch = size_t{8} << 20;

support::Arena& threadScratch() {
  thread_local support::Arena scratch(support::kHugePage);
  scratch.Reset(kKeptScratch);
  return scratch;
}

support::Error checkCRC(std::string_view data, const Record& r) {
  if (libdeflate_crc32(0, data.data(), data.size()) != r.crc) return ReadError(ErrCRC, r.name);
  return {};
}

support::Error endsEarly(const Record& r) {
  return ReadError(support::Wrap(ErrInconsistent, "archive ends early"), r.name);
}

// The data of r, exactly r.size bytes, into dst, checked. A deflated
// entry's compressed bytes are read into raw (r.compSize bytes) first.
support::Error readInto(const File& file, const Record& r, char* dst, char* raw) {
  if (r.method == kStored && r.size != r.compSize) return ReadError(ErrSizeMismatch, r.name);
  char empty = 0;
  if (r.size == 0) dst = &empty;
  if (r.method == kStored) {
    if (!file.readAt(r.dataOffset, dst, r.size)) return endsEarly(r);
  } else {
    if (!file.readAt(r.dataOffset, raw, r.compSize)) return endsEarly(r);
    if (auto err = inflateInto(std::string_view(raw, r.compSize), dst, r.size, r.name)) return err;
  }
  return checkCRC(std::string_view(dst, r.size), r);
}

// A stored entry, read and handed on in pieces.
support::Error copyStored(const File& file, const Record& r, const Sink& sink) {
  const size_t piece = static_cast<size_t>(std::min<uint64_t>(r.size, kCopyPiece));
  char* buf = static_cast<char*>(threadScratch().allocate(piece ? piece : 1, 1));
  uint32_t crc = 0;
  for (uint64_t done = 0; done < r.size;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(r.size - done, piece));
    if (!file.readAt(r.dataOffset + done, buf, n)) return endsEarly(r);
    crc = static_cast<uint32_t>(libdeflate_crc32(crc, buf, n));
    if (auto err = sink(std::string_view(buf, n))) return err;
    done += n;
  }
  if (crc != r.crc) return ReadError(ErrCRC, r.name);
  return {};
}

// A deflated entry, inflated as a stream. libdeflate inflates whole
// buffers only, so streams go through zlib.
support::Error copyInflated(const File& file, const Record& r, const Sink& sink) {
  constexpr size_t kInPiece = size_t{256} << 10;
  support::Arena& scratch = threadScratch();
  char* in = static_cast<char*>(scratch.allocate(kInPiece, 1));
  char* out = static_cast<char*>(scratch.allocate(kCopyPiece, 1));
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
    return ReadError(ErrNoMemory, r.name);
  }
  struct End {
    z_stream& z;
    ~End() { inflateEnd(&z); }
  } end{z};
  uint64_t read = 0, written = 0;
  uint32_t crc = 0;
  for (;;) {
    if (z.avail_in == 0 && read < r.compSize) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(r.compSize - read, kInPiece));
      if (!file.readAt(r.dataOffset + read, in, n)) return endsEarly(r);
      read += n;
      z.next_in = reinterpret_cast<Bytef*>(in);
      z.avail_in = static_cast<uInt>(n);
    }
    // Never more than the declared size: one byte past it is the proof of
    // a stream that runs longer.
    uint64_t room = std::min<uint64_t>(r.size - written + 1, kCopyPiece);
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = static_cast<uInt>(room);
    int rc = inflate(&z, Z_NO_FLUSH);
    size_t n = static_cast<size_t>(room - z.avail_out);
    if (written + n > r.size) return ReadError(ErrSizeMismatch, r.name);
    if (n > 0) {
      crc = static_cast<uint32_t>(libdeflate_crc32(crc, out, n));
      if (auto err = sink(std::string_view(out, n))) return err;
      written += n;
    }
    if (rc == Z_STREAM_END) break;
    if (rc == Z_MEM_ERROR) return ReadError(ErrNoMemory, r.name);
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) return ReadError(ErrCompressedData, r.name);
    // No progress with all input given: the stream is cut short.
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && read == r.compSize) {
      return ReadError(ErrCompressedData, r.name);
    }
  }
  if (written != r.size) return ReadError(ErrSizeMismatch, r.name);
  if (crc != r.crc) return ReadError(ErrCRC, r.name);
  return {};
}

}  // namespace

support::Error CopyData(const File& file, const Record& r, const Sink& sink) {
  if (r.method == kStored) {
    if (r.size != r.compSize) return ReadError(ErrSizeMismatch, r.name);
    return copyStored(file, r, sink);
  }
  if (r.size > kWholeCopy) return copyInflated(file, r, sink);
  auto data = ReadData(file, r, threadScratch());
  if (!data.ok()) return data.error();
  return data->empty() ? support::Error() : sink(*data);
}

support::Result<support::Bytes> ReadData(const File& file, const Record& r) {
  support::Bytes out = support::Bytes::Allocate(r.size);
  if (!out.ok()) return ReadError(ErrNoMemory, r.name);
  char* raw = r.method == kStored ? nullptr
                                  : static_cast<char*>(threadScratch().allocate(
                                        r.compSize ? r.compSize : 1, 1));
  if (auto err = readInto(file, r, out.data(), raw)) return err;
  return out;
}

support::Result<std::string_view> ReadData(const File& file, const Record& r,
                                           support::Arena& into) {
  // The compressed bytes go into the same memory, after the data: they
  // are dropped with it, and memory reused from an earlier page holds both.
  char* dst = static_cast<char*>(into.allocate(r.size ? r.size : 1, 1));
  char* raw = r.method == kStored ? nullptr
                                  : static_cast<char*>(into.allocate(r.compSize ? r.compSize : 1, 1));
  if (auto err = readInto(file, r, dst, raw)) return err;
  return std::string_view(dst, r.size);
}

}  // namespace archive
