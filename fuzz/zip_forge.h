// Builds and takes apart small zip archives, for the archive seeds and the
// whole-run target's mutator.
//
// Written by hand rather than through the zip library so that seeds can
// show the forms a writer library will not produce on request (data
// descriptors, zip64 records), and so that the mutator can rebuild an
// archive around an entry it changed, with sizes, offsets and CRC-32 that
// agree again. Only what those two need: one disk, no encryption, no
// comments; names are stored as given.
#pragma once

#include <libdeflate.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zipforge {

enum class Method : uint16_t { kStore = 0, kDeflate = 8 };

struct Entry {
  std::string name;
  std::string data;  // inflated
  Method method = Method::kStore;
  /// Sizes and CRC-32 follow the data in a descriptor; the local header
  /// leaves them zero (flag bit 3).
  bool descriptor = false;
};

namespace detail {

inline void put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
inline void put64(std::string& out, uint64_t v) {
  put32(out, static_cast<uint32_t>(v));
  put32(out, static_cast<uint32_t>(v >> 32));
}
inline uint32_t get16(std::string_view s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8;
}
inline uint32_t get32(std::string_view s, size_t at) {
  return get16(s, at) | get16(s, at + 2) << 16;
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

inline std::string deflate(std::string_view data) {
  static std::unique_ptr<libdeflate_compressor, CompressorDeleter> c(libdeflate_alloc_compressor(6));
  std::string out(libdeflate_deflate_compress_bound(c.get(), data.size()), '\0');
  out.resize(libdeflate_deflate_compress(c.get(), data.data(), data.size(), out.data(), out.size()));
  return out;
}

inline uint32_t crc32(std::string_view data) {
  return libdeflate_crc32(0, data.data(), data.size());
}

// 1980-01-01 00:00, the earliest time the format can hold: seeds come out
// the same on every run.
constexpr uint32_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr uint32_t kDosTime = 0;

}  // namespace detail

/// The archive holding entries in order. With zip64, every size and offset
/// goes into zip64 extra fields and the directory ends with the zip64
/// records.
inline std::string Build(const std::vector<Entry>& entries, bool zip64 = false) {
  using namespace detail;
  const uint32_t needed = zip64 ? 45 : 20;
  std::string out, dir;
  for (const Entry& e : entries) {
    const std::string packed = e.method == Method::kDeflate ? deflate(e.data) : e.data;
    const uint32_t crc = crc32(e.data);
    const uint64_t offset = out.size();
    const uint32_t flags = (e.descriptor ? 0x0008 : 0) | 0x0800;  // bit 11: UTF-8 names

    put32(out, 0x04034b50);
    put16(out, needed);
    put16(out, flags);
    put16(out, static_cast<uint32_t>(e.method));
    put16(out, kDosTime);
    put16(out, kDosDate);
    if (e.descriptor) {
      put32(out, 0);
      put32(out, zip64 ? 0xFFFFFFFF : 0);
      put32(out, zip64 ? 0xFFFFFFFF : 0);
    } else {
      put32(out, crc);
      put32(out, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(packed.size()));
      put32(out, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(e.data.size()));
    }
    put16(out, static_cast<uint32_t>(e.name.size()));
    put16(out, zip64 ? 20 : 0);
    out += e.name;
    if (zip64) {
      put16(out, 0x0001);
      put16(out, 16);
      put64(out, e.descriptor ? 0 : e.data.size());
      put64(out, e.descriptor ? 0 : packed.size());
    }
    out += packed;
    if (e.descriptor) {
      put32(out, 0x08074b50);
      put32(out, crc);
      if (zip64) {
        put64(out, packed.size());
        put64(out, e.data.size());
      } else {
        put32(out, static_cast<uint32_t>(packed.size()));
        put32(out, static_cast<uint32_t>(e.data.size()));
      }
    }

    put32(dir, 0x02014b50);
    put16(dir, 0x0300 | needed);  // made on Unix
    put16(dir, needed);
    put16(dir, flags);
    put16(dir, static_cast<uint32_t>(e.method));
    put16(dir, kDosTime);
    put16(dir, kDosDate);
    put32(dir, crc);
    put32(dir, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(packed.size()));
    put32(dir, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(e.data.size()));
    put16(dir, static_cast<uint32_t>(e.name.size()));
    put16(dir, zip64 ? 28 : 0);
    put16(dir, 0);  // comment
    put16(dir, 0);  // disk
    put16(dir, 0);  // internal attributes
    put32(dir, 0100644u << 16);
    put32(dir, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(offset));
    dir += e.name;
    if (zip64) {
      put16(dir, 0x0001);
      put16(dir, 24);
      put64(dir, e.data.size());
      put64(dir, packed.size());
      put64(dir, offset);
    }
  }

  const uint64_t dirOffset = out.size();
  out += dir;
  if (zip64) {
    const uint64_t recordOffset = out.size();
    put32(out, 0x06064b50);
    put64(out, 44);
    put16(out, 0x0300 | needed);
    put16(out, needed);
    put32(out, 0);
    put32(out, 0);
    put64(out, entries.size());
    put64(out, entries.size());
    put64(out, dir.size());
    put64(out, dirOffset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, recordOffset);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, zip64 ? 0xFFFF : static_cast<uint32_t>(entries.size()));
  put16(out, zip64 ? 0xFFFF : static_cast<uint32_t>(entries.size()));
  put32(out, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(dir.size()));
  put32(out, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(dirOffset));
  put16(out, 0);
  return out;
}

/// The entries of a plain (not zip64) archive with stored or deflated
/// entries whose data inflates to at most maxEntry bytes, read through its
/// central directory; nullopt for anything else or anything inconsistent.
/// Data descriptors are not kept: Build would write the same data either
/// way.
inline std::optional<std::vector<Entry>> Parse(std::string_view zip, size_t maxEntry) {
  using namespace detail;
  if (zip.size() < 22) return std::nullopt;
  // The end record is the last 22 bytes when there is no archive comment.
  size_t end = zip.size() - 22;
  if (get32(zip, end) != 0x06054b50) return std::nullopt;
  const uint32_t count = get16(zip, end + 10);
  const uint32_t dirSize = get32(zip, end + 12);
  const uint32_t dirOffset = get32(zip, end + 16);
  if (dirOffset > end || dirSize > end - dirOffset) return std::nullopt;

  static std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(
      libdeflate_alloc_decompressor());
  std::vector<Entry> entries;
  size_t at = dirOffset;
  for (uint32_t i = 0; i < count; ++i) {
    if (at + 46 > dirOffset + dirSize || get32(zip, at) != 0x02014b50) return std::nullopt;
    const uint32_t method = get16(zip, at + 10);
    const uint32_t packedSize = get32(zip, at + 20);
    const uint32_t size = get32(zip, at + 24);
    const uint32_t nameLen = get16(zip, at + 28);
    const uint32_t skip = nameLen + get16(zip, at + 30) + get16(zip, at + 32);
    const uint32_t local = get32(zip, at + 42);
    if (at + 46 + skip > dirOffset + dirSize || size > maxEntry) return std::nullopt;
    if (method != 0 && method != 8) return std::nullopt;
    Entry e;
    e.name.assign(zip.substr(at + 46, nameLen));
    e.method = static_cast<Method>(method);
    at += 46 + skip;

    if (local > dirOffset || dirOffset - local < 30 || get32(zip, local) != 0x04034b50) {
      return std::nullopt;
    }
    const size_t data = size_t{local} + 30 + get16(zip, local + 26) + get16(zip, local + 28);
    if (data > dirOffset || packedSize > dirOffset - data) return std::nullopt;
    std::string_view packed = zip.substr(data, packedSize);
    if (method == 0) {
      if (packedSize != size) return std::nullopt;
      e.data.assign(packed);
    } else {
      e.data.assign(size, '\0');
      size_t got = 0;
      if (libdeflate_deflate_decompress(d.get(), packed.data(), packed.size(), e.data.data(),
                                        e.data.size(), &got) != LIBDEFLATE_SUCCESS ||
          got != size) {
        return std::nullopt;
      }
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace zipforge
