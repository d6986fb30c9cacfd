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

// Inflates a deflated entry's raw bytes into exactly the declared size.
// The output buffer is allocated only after the declared size passed the
// checks of the entry's reader, and inflating stops at its end, so a stream
// that would run longer is caught without producing a byte more.
support::Result<support::Bytes> inflate(std::string_view raw, uint64_t size, std::string_view name) {
  support::Bytes out = support::Bytes::Allocate(size);
  libdeflate_decompressor* d = threadDecompressor();
  if (!out.ok() || !d) return ReadError(ErrNoMemory, name);
  char empty = 0;
  libdeflate_result r = libdeflate_deflate_decompress(d, raw.data(), raw.size(),
                                                      size ? out.data() : &empty, size, nullptr);
  if (r == LIBDEFLATE_SHORT_OUTPUT || r == LIBDEFLATE_INSUFFICIENT_SPACE) {
    return ReadError(ErrSizeMismatch, name);
  }
  if (r != LIBDEFLATE_SUCCESS) return ReadError(ErrCompressedData, name);
  return out;
}

support::Error checkCRC(std::string_view data, const Record& r) {
  if (libdeflate_crc32(0, data.data(), data.size()) != r.crc) return ReadError(ErrCRC, r.name);
  return {};
}

support::Error endsEarly(const Record& r) {
  return ReadError(support::Wrap(ErrInconsistent, "archive ends early"), r.name);
}

// A stored entry, read and handed on in pieces.
support::Error copyStored(const File& file, const Record& r, const Sink& sink) {
  support::Bytes buf = support::Bytes::Allocate(std::min<uint64_t>(r.size, kCopyPiece));
  if (!buf.ok()) return ReadError(ErrNoMemory, r.name);
  uint32_t crc = 0;
  for (uint64_t done = 0; done < r.size;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(r.size - done, buf.size()));
    if (!file.readAt(r.dataOffset + done, buf.data(), n)) return endsEarly(r);
    crc = static_cast<uint32_t>(libdeflate_crc32(crc, buf.data(), n));
    if (auto err = sink(std::string_view(buf.data(), n))) return err;
    done += n;
  }
  if (crc != r.crc) return ReadError(ErrCRC, r.name);
  return {};
}

// A deflated entry, inflated as a stream. libdeflate inflates whole
// buffers only, so streams go through zlib.
support::Error copyInflated(const File& file, const Record& r, const Sink& sink) {
  constexpr size_t kInPiece = size_t{256} << 10;
  support::Bytes in = support::Bytes::Allocate(kInPiece);
  support::Bytes out = support::Bytes::Allocate(kCopyPiece);
  z_stream z{};
  if (!in.ok() || !out.ok() || inflateInit2(&z, -MAX_WBITS) != Z_OK) {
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
      if (!file.readAt(r.dataOffset + read, in.data(), n)) return endsEarly(r);
      read += n;
      z.next_in = reinterpret_cast<Bytef*>(in.data());
      z.avail_in = static_cast<uInt>(n);
    }
    // Never more than the declared size: one byte past it is the proof of
    // a stream that runs longer.
    uint64_t room = std::min<uint64_t>(r.size - written + 1, out.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(room);
    int rc = inflate(&z, Z_NO_FLUSH);
    size_t n = static_cast<size_t>(room - z.avail_out);
    if (written + n > r.size) return ReadError(ErrSizeMismatch, r.name);
    if (n > 0) {
      crc = static_cast<uint32_t>(libdeflate_crc32(crc, out.data(), n));
      if (auto err = sink(std::string_view(out.data(), n))) return err;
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
  auto data = ReadData(file, r);
  if (!data.ok()) return data.error();
  return data->empty() ? support::Error() : sink(*data);
}

support::Result<support::Bytes> ReadData(const File& file, const Record& r) {
  if (r.method == kStored && r.size != r.compSize) return ReadError(ErrSizeMismatch, r.name);
  // Fresh memory is faulted in 4 KiB at a time, each fault costing about
  // 10 us on virtual machines, where a mapped huge page, zero-filled at
  // once, costs about as much as ten of them. Compressed bytes live only
  // until they are inflated, so from 64 KiB up they take one; a stored
  // entry's bytes are its content and stay, so only from 512 KiB.
  uint64_t hugeFrom = support::Bytes::kMapBytes / (r.method == kDeflated ? 32 : 4);
  bool huge = r.compSize >= hugeFrom && r.compSize < support::Bytes::kMapBytes;
  support::Bytes raw = support::Bytes::Allocate(huge ? support::Bytes::kMapBytes : r.compSize);
  if (!raw.ok()) return ReadError(ErrNoMemory, r.name);
  raw.shrink(r.compSize);
  if (!file.readAt(r.dataOffset, raw.data(), raw.size())) return endsEarly(r);
  if (r.method == kStored) {
    if (auto err = checkCRC(raw, r)) return err;
    return raw;
  }
  auto data = inflate(raw, r.size, r.name);
  if (!data.ok()) return data.error();
  if (auto err = checkCRC(*data, r)) return err;
  return std::move(*data);
}

}  // namespace archive
