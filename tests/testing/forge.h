// Archives that lie: zip files written byte by byte, with whatever sizes
// and checksums a test wants in their headers, and deflate streams that
// expand enormously, made without compressing the bytes they stand for.
#pragma once

#include <libdeflate.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace forge {

/// One entry as the archive describes it.
struct Entry {
  std::string name;
  std::string raw;       // the bytes stored in the archive
  bool deflated = true;  // method 8, else stored (method 0)
  uint32_t crc = 0;
  uint32_t size = 0;  // declared inflated size
  std::string extra;   // extra fields, in both headers
};

/// A Unicode Path extra field (0x7075) naming the entry utf8Name, valid for
/// an entry whose stored name is storedName.
inline std::string UnicodePath(std::string_view storedName, std::string_view utf8Name) {
  std::string f;
  auto le = [&](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) f.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  le(0x7075, 2);
  le(5 + utf8Name.size(), 2);
  le(1, 1);  // version
  le(libdeflate_crc32(0, storedName.data(), storedName.size()), 4);
  f += utf8Name;
  return f;
}

/// An honest entry: data deflated, with its real CRC-32 and size.
inline Entry Honest(std::string name, std::string_view data) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  std::string raw(libdeflate_deflate_compress_bound(c, data.size()), '\0');
  raw.resize(libdeflate_deflate_compress(c, data.data(), data.size(), raw.data(), raw.size()));
  libdeflate_free_compressor(c);
  return Entry{std::move(name), std::move(raw), true,
               static_cast<uint32_t>(libdeflate_crc32(0, data.data(), data.size())),
               static_cast<uint32_t>(data.size()), {}};
}

namespace detail {

inline void le(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Deflate writes its bits from the least significant one up, Huffman codes
// from their most significant bit.
class Bits {
 public:
  void put(uint32_t v, int n) {
    acc_ |= uint64_t{v} << used_;
    used_ += n;
    while (used_ >= 8) {
      out_.push_back(static_cast<char>(acc_ & 0xFF));
      acc_ >>= 8;
      used_ -= 8;
    }
  }
  void code(uint32_t c, int n) {
    uint32_t r = 0;
    for (int i = 0; i < n; ++i) r |= ((c >> i) & 1u) << (n - 1 - i);
    put(r, n);
  }
  std::string finish() {
    if (used_) out_.push_back(static_cast<char>(acc_ & 0xFF));
    return std::move(out_);
  }

 private:
  std::string out_;
  uint64_t acc_ = 0;
  int used_ = 0;
};

// Fixed-Huffman codes.
inline void literal(Bits& b, unsigned char c) {
  if (c < 144) {
    b.code(0x30 + c, 8);
  } else {
    b.code(0x190 + (c - 144), 9);
  }
}

}  // namespace detail

/// A deflate stream of prefix, then count bytes repeating pattern (1 to 4
/// bytes), then suffix: one fixed-Huffman block of 258-byte copies, 13 bits
/// for every 258 bytes.
inline std::string Repeat(std::string_view prefix, std::string_view pattern, uint64_t count,
                          std::string_view suffix) {
  detail::Bits b;
  b.put(1, 1);  // last block
  b.put(1, 2);  // fixed Huffman codes
  for (char c : prefix) detail::literal(b, static_cast<unsigned char>(c));
  uint64_t done = 0;
  auto emitLiteral = [&] {
    detail::literal(b, static_cast<unsigned char>(pattern[done % pattern.size()]));
    ++done;
  };
  while (done < count && done < pattern.size()) emitLiteral();
  while (count - done >= 258) {
    b.code(0xC5, 8);                                           // length 258 (symbol 285)
    b.code(static_cast<uint32_t>(pattern.size() - 1), 5);      // distance = pattern length
    done += 258;
  }
  while (done < count) emitLiteral();
  for (char c : suffix) detail::literal(b, static_cast<unsigned char>(c));
  b.code(0, 7);  // end of block
  return b.finish();
}

/// The zip archive of entries, with exactly the sizes and checksums given.
inline std::string Zip(const std::vector<Entry>& entries) {
  using detail::le;
  std::string out, central;
  for (const Entry& e : entries) {
    uint64_t offset = out.size();
    uint16_t method = e.deflated ? 8 : 0;
    le(out, 0x04034b50, 4);
    le(out, 20, 2);  // version needed
    le(out, 0, 2);   // flags
    le(out, method, 2);
    le(out, 0, 2);     // time
    le(out, 0x21, 2);  // date: 1980-01-01
    le(out, e.crc, 4);
    le(out, e.raw.size(), 4);
    le(out, e.size, 4);
    le(out, e.name.size(), 2);
    le(out, e.extra.size(), 2);
    out += e.name;
    out += e.extra;
    out += e.raw;

    le(central, 0x02014b50, 4);
    le(central, 20, 2);  // made by
    le(central, 20, 2);  // needed
    le(central, 0, 2);
    le(central, method, 2);
    le(central, 0, 2);
    le(central, 0x21, 2);
    le(central, e.crc, 4);
    le(central, e.raw.size(), 4);
    le(central, e.size, 4);
    le(central, e.name.size(), 2);
    le(central, e.extra.size(), 2);
    le(central, 0, 2);  // comment
    le(central, 0, 2);  // disk
    le(central, 0, 2);  // internal attributes
    le(central, 0, 4);  // external attributes
    le(central, offset, 4);
    central += e.name;
    central += e.extra;
  }
  uint64_t cdOffset = out.size();
  out += central;
  le(out, 0x06054b50, 4);
  le(out, 0, 2);
  le(out, 0, 2);
  le(out, entries.size(), 2);
  le(out, entries.size(), 2);
  le(out, central.size(), 4);
  le(out, cdOffset, 4);
  le(out, 0, 2);
  return out;
}

}  // namespace forge
