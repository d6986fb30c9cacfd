/*
 * Builds zip archives in memory and records where each structure landed. Write first resolves
 * every entry into stored bytes, CRC-32, sizes and flags, then emits the local records and notes
 * their offsets, then the central records that quote those offsets, and last the end records. The
 * header writers take each field from its override or else from the resolved entry. Around this
 * sit makers of entries, extra fields and deflate streams, among them Repeat, which writes long
 * runs directly as Huffman bits, and HiddenDirectory, which runs Write several times to learn
 * offsets.
 */
#include "testkit/zip.h"

#include <libdeflate.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace testkit::zip {

namespace {

// Zip numbers are little-endian. The wider writers build on this one, and each keeps only the low
// bits that fit its field.
void put16(std::string& out, uint64_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, uint64_t v) {
  put16(out, v & 0xFFFF);
  put16(out, (v >> 16) & 0xFFFF);
}
void put64(std::string& out, uint64_t v) {
  put32(out, v & 0xFFFFFFFF);
  put32(out, v >> 32);
}

constexpr uint32_t kMarker32 = 0xFFFFFFFF;
constexpr uint16_t kMarker16 = 0xFFFF;
constexpr uint16_t kVersion = 20;       // deflate
constexpr uint16_t kVersionZip64 = 45;  // zip64 fields
// The high byte names the host system, 3 for Unix; the low byte is left free for the version that
// is or-ed in.
constexpr uint16_t kMadeOnUnix = 0x0300;
// 1980-01-01 00:00, the earliest time the format holds: archives come out
// the same on every run.
constexpr uint16_t kDosTime = 0;
// Years since 1980 from bit 9, the month from bit 5 and the day below, which gives 0x0021.
constexpr uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
// The upper 16 bits carry the Unix mode, here a regular file with permissions 644.
constexpr uint32_t kFileAttributes = 0100644u << 16;
constexpr uint32_t kDirectoryAttributes = (040755u << 16) | 0x10;  // and MS-DOS's directory bit

// Strictly less, because 0xFFFFFFFF itself tells a reader to look in the zip64 field.
bool fits32(uint64_t v) { return v < kMarker32; }

// Valid UTF-8 holding at least one non-ASCII character: what zip tools mark
// with flag bit 11.
bool needsUtf8Flag(std::string_view s) {
  bool wide = false;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    wide = true;
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    // Lead bytes F5 to FF got length 3 from the line above and are turned away here, along with
    // stray continuation bytes, C0, C1 and sequences that run past the end.
    if (n == 0 || (n == 3 && c >= 0xF0) || i + n > s.size()) return false;
    // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four.
    uint32_t cp = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = cp << 6 | (t & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and surrogates. E0 80 80, for example, decodes
    // to 0 in three bytes.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n;
  }
  return wide;
}

// An entry with every honest value worked out.
struct Resolved {
  std::string stored;  // the bytes after the local header
  uint32_t crc = 0;
  uint64_t size = 0;  // declared uncompressed size
  bool zip64Local = false;
  bool zip64Central = false;
  bool descriptorWide = false;
  uint16_t flags = 0;
  uint16_t needed = kVersion;
};

Resolved resolve(const Entry& e, const std::string& embedded, bool forceZip64) {
  Resolved r;
  std::string content = e.data;
  if (e.raw) {
    r.stored = embedded + *e.raw;
  } else if (e.method == kDeflated) {
    r.stored = embedded + Deflate(content);
  } else {
    // In this branch the guests' records join the content, so the CRC-32 and size below cover
    // them. The other two branches put them into the stored bytes only.
    content = embedded + content;
    r.stored = content;
  }
  r.crc = e.crc ? *e.crc : Crc32(content);
  r.size = e.size ? *e.size : content.size();
  switch (e.zip64) {
    case Zip64::kAuto:
      r.zip64Local = r.zip64Central = forceZip64 || !fits32(r.size) || !fits32(r.stored.size());
      break;
    case Zip64::kNone:
      break;
    case Zip64::kLocal:
      r.zip64Local = true;
      break;
    case Zip64::kCentral:
      r.zip64Central = true;
      break;
    case Zip64::kBoth:
      r.zip64Local = r.zip64Central = true;
      break;
  }
  // With a signature the descriptor grows from 16 to 24 bytes when wide. Zip64 on either side is
  // enough to widen it.
  r.descriptorWide = e.descriptor && (e.descriptor->wide || r.zip64Local || r.zip64Central);
  bool utf8 = e.utf8 ? *e.utf8 : needsUtf8Flag(e.name);
  r.flags = static_cast<uint16_t>((utf8 ? kFlagUtf8 : 0) | (e.descriptor ? kFlagDescriptor : 0));
  r.needed = r.zip64Local || r.zip64Central ? kVersionZip64 : kVersion;
  return r;
}

// The local header of e (without the stored bytes).
std::string localHeader(const Entry& e, const Resolved& r) {
  const Fields& f = e.local;
  const bool d = e.descriptor.has_value();
  std::string extra;
  // An override of the block also drops e.extra and leaves the zip64 value overrides without
  // effect.
  if (f.extra) {
    extra = *f.extra;
  } else {
    if (r.zip64Local) {
      extra = Zip64Extra({f.zip64UncompressedSize.value_or(d ? 0 : r.size),
                          f.zip64CompressedSize.value_or(d ? 0 : r.stored.size())});
    }
    extra += e.extra;
  }
  const std::string& name = f.name ? *f.name : e.name;
  // Zip64 wins over the descriptor: when an entry has both, these fields hold the marker and the
  // zeros go into the zip64 field.
  uint64_t csize = r.zip64Local ? kMarker32 : d ? 0 : r.stored.size();
  uint64_t usize = r.zip64Local ? kMarker32 : d ? 0 : r.size;
  std::string out;
  put32(out, kLocalSignature);
  put16(out, f.versionNeeded.value_or(r.needed));
  put16(out, f.flags.value_or(r.flags));
  put16(out, f.method.value_or(e.method));
  put16(out, f.time.value_or(kDosTime));
  put16(out, f.date.value_or(kDosDate));
  put32(out, f.crc.value_or(d ? 0 : r.crc));
  put32(out, f.compressedSize.value_or(static_cast<uint32_t>(csize)));
  put32(out, f.uncompressedSize.value_or(static_cast<uint32_t>(usize)));
  put16(out, name.size());
  put16(out, extra.size());
  out += name;
  out += extra;
  return out;
}

std::string descriptor(const Descriptor& d, const Resolved& r) {
  std::string out;
  if (d.signature) put32(out, kDescriptorSignature);
  put32(out, d.crc.value_or(r.crc));
  // Compressed size comes first here, the reverse of the order in the zip64 extra field.
  uint64_t csize = d.compressedSize.value_or(r.stored.size());
  uint64_t usize = d.uncompressedSize.value_or(r.size);
  if (r.descriptorWide) {
    put64(out, csize);
    put64(out, usize);
  } else {
    put32(out, csize);
    put32(out, usize);
  }
  return out;
}

std::string centralRecord(const Entry& e, const Resolved& r, uint64_t offset) {
  const Fields& f = e.central;
  std::string extra;
  if (f.extra) {
    extra = *f.extra;
  } else {
    if (r.zip64Central) {
      // Readers take these values by position, so the order must stay uncompressed size,
      // compressed size, offset. The local header has no offset field and carries only the first
      // two.
      extra = Zip64Extra({f.zip64UncompressedSize.value_or(r.size),
                          f.zip64CompressedSize.value_or(r.stored.size()),
                          f.zip64LocalOffset.value_or(offset)});
    }
    extra += e.extra;
  }
  const std::string& name = f.name ? *f.name : e.name;
  const std::string comment = f.comment.value_or("");
  // Decided from the entry's own name and data, not from a replaced name, and used only for the
  // external attributes.
  const bool directory = !e.name.empty() && e.name.back() == '/' && e.data.empty();
  std::string out;
  put32(out, kCentralSignature);
  put16(out, f.versionMadeBy.value_or(kMadeOnUnix | r.needed));
  put16(out, f.versionNeeded.value_or(r.needed));
  put16(out, f.flags.value_or(r.flags));
  put16(out, f.method.value_or(e.method));
  put16(out, f.time.value_or(kDosTime));
  put16(out, f.date.value_or(kDosDate));
  put32(out, f.crc.value_or(r.crc));
  put32(out, f.compressedSize.value_or(
                 static_cast<uint32_t>(r.zip64Central ? kMarker32 : r.stored.size())));
  put32(out, f.uncompressedSize.value_or(static_cast<uint32_t>(r.zip64Central ? kMarker32 : r.size)));
  put16(out, name.size());
  put16(out, extra.size());
  put16(out, comment.size());
  put16(out, f.disk.value_or(0));
  put16(out, f.internalAttributes.value_or(0));
  put32(out, f.externalAttributes.value_or(directory ? kDirectoryAttributes : kFileAttributes));
  put32(out, f.localOffset.value_or(static_cast<uint32_t>(r.zip64Central ? kMarker32 : offset)));
  out += name;
  out += extra;
  out += comment;
  return out;
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// Deflate writes its bits from the least significant one up, Huffman codes
// from their most significant bit.
class Bits {
 public:
  // Fewer than 8 bits wait between calls, so the 64-bit accumulator has room for any v. Bits of v
  // above n must be zero, or they would spoil the codes that follow. Putting 1 in one bit and then
  // 1 in two bits leaves binary 011.
  void put(uint32_t v, int n) {
    acc_ |= uint64_t{v} << used_;
    used_ += n;
    while (used_ >= 8) {
      out_.push_back(static_cast<char>(acc_ & 0xFF));
      acc_ >>= 8;
      used_ -= 8;
    }
  }
  // Reverses the code so that put sends its top bit first: 0000001 goes in as 1000000. Extra bits
  // and block headers are plain numbers and must go through put instead.
  void code(uint32_t c, int n) {
    uint32_t r = 0;
    for (int i = 0; i < n; ++i) r |= ((c >> i) & 1u) << (n - 1 - i);
    put(r, n);
  }
  std::string finish() {
    // The unused high bits of the last byte are zero. The output is moved out afterwards, so this
    // is the last call on the object.
    if (used_) out_.push_back(static_cast<char>(acc_ & 0xFF));
    return std::move(out_);
  }

 private:
  std::string out_;
  uint64_t acc_ = 0;
  int used_ = 0;
};

// A literal in the fixed Huffman code.
void literal(Bits& b, unsigned char c) {
  // Bytes below 144 take 8 bits counting from 0x30, the rest 9 bits from 0x190: 'A' (65) becomes
  // 0x71, and 200 becomes 0x1C8.
  if (c < 144) {
    b.code(0x30 + c, 8);
  } else {
    b.code(0x190 + (c - 144), 9);
  }
}

}  // namespace

Written Write(const Archive& archive) {
  const auto& entries = archive.entries;
  const size_t n = entries.size();
  const bool zip64End = archive.zip64 || n >= kMarker16;

  // Entries placed inside another entry's data, by host.
  std::vector<std::vector<size_t>> guests(n);
  for (size_t i = 0; i < n; ++i) {
    if (entries[i].inside && *entries[i].inside < n) guests[*entries[i].inside].push_back(i);
  }
  std::vector<Resolved> resolved(n);
  // Two passes, because a host's stored bytes contain the finished records of its guests. The
  // first resolves every entry alone; the second redoes only the hosts. A guest must therefore not
  // be a host itself, since its record could be copied before it was redone.
  for (size_t i = 0; i < n; ++i) resolved[i] = resolve(entries[i], "", archive.zip64);
  for (size_t i = 0; i < n; ++i) {
    if (guests[i].empty()) continue;
    std::string embedded;
    // Only the local header and stored bytes are embedded; a guest's before bytes and descriptor
    // are not written.
    for (size_t g : guests[i]) embedded += localHeader(entries[g], resolved[g]) + resolved[g].stored;
    resolved[i] = resolve(entries[i], embedded, archive.zip64);
  }

  Written w;
  std::string& out = w.bytes;
  Layout& layout = w.layout;
  layout.entries.resize(n);
  // Offsets count from the start of the output, so the prefix is included in them.
  out += archive.prefix;
  for (size_t i = 0; i < n; ++i) {
    const Entry& e = entries[i];
    const Resolved& r = resolved[i];
    Layout::EntryAt& at = layout.entries[i];
    // These entries write nothing here. A guest gets its offsets from its host's turn below, a
    // sharing entry from the next loop, and both still get a central record.
    if (e.sharesLocalOf || e.inside) continue;
    out += e.before;
    at.local = out.size();
    out += localHeader(e, r);
    at.data = out.size();
    out += r.stored;
    at.dataEnd = out.size();
    at.descriptor = at.dataEnd;
    if (e.descriptor) out += descriptor(*e.descriptor, r);
    // The guests' records are at the start of the stored bytes.
    size_t guestAt = at.data;
    for (size_t g : guests[i]) {
      Layout::EntryAt& ga = layout.entries[g];
      ga.local = guestAt;
      // The header is built again just for its length. This loop must walk the guests in the same
      // order as the one that embedded them, or the offsets drift.
      ga.data = guestAt + localHeader(entries[g], resolved[g]).size();
      ga.dataEnd = ga.descriptor = ga.data + resolved[g].stored.size();
      guestAt = ga.dataEnd;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    // Runs after all local records are placed, so the shared entry may also be a guest. In a chain
    // of sharing entries each must point to a lower index, whose offsets have already been copied.
    if (const auto& j = entries[i].sharesLocalOf; j && *j < n) {
      Layout::EntryAt& at = layout.entries[i];
      const Layout::EntryAt& shared = layout.entries[*j];
      at.local = shared.local;
      at.data = shared.data;
      at.dataEnd = shared.dataEnd;
      at.descriptor = shared.descriptor;
    }
  }

  out += archive.beforeDirectory;
  layout.directory = out.size();
  for (size_t i = 0; i < n; ++i) {
    // The record quotes the local offset, which is why the loops above must have filled the layout
    // first.
    layout.entries[i].central = out.size();
    out += centralRecord(entries[i], resolved[i], layout.entries[i].local);
  }
  layout.directoryEnd = out.size();
  const uint64_t dirSize = layout.directoryEnd - layout.directory;
  const uint64_t dirOffset = layout.directory;

  if (zip64End) {
    const Zip64End& z = archive.end64;
    layout.zip64End = out.size();
    put32(out, kZip64EndSignature);
    // The size field leaves out the signature and itself, 4 + 8 bytes.
    put64(out, z.recordSize.value_or(kZip64EndSize - 12));
    put16(out, kMadeOnUnix | kVersionZip64);
    put16(out, kVersionZip64);
    put32(out, z.disk.value_or(0));
    put32(out, z.directoryDisk.value_or(0));
    put64(out, z.entriesOnDisk.value_or(n));
    put64(out, z.entries.value_or(n));
    put64(out, z.directorySize.value_or(dirSize));
    put64(out, z.directoryOffset.value_or(dirOffset));
    layout.zip64Locator = out.size();
    put32(out, kZip64LocatorSignature);
    put32(out, z.locatorDisk.value_or(0));
    // Points back at the record just written, so layout.zip64End has to be set before this.
    put64(out, z.recordOffset.value_or(*layout.zip64End));
    put32(out, z.totalDisks.value_or(1));
  }
  // A forced zip64 archive marks every field of the end record; one made
  // zip64 by its size marks those that do not fit.
  const bool all = archive.zip64;
  const uint16_t count = all || n >= kMarker16 ? kMarker16 : static_cast<uint16_t>(n);
  const End& end = archive.end;
  layout.end = out.size();
  put32(out, kEndSignature);
  put16(out, end.disk.value_or(0));
  put16(out, end.directoryDisk.value_or(0));
  put16(out, end.entriesOnDisk.value_or(count));
  put16(out, end.entries.value_or(count));
  put32(out, end.directorySize.value_or(
                 static_cast<uint32_t>(all || !fits32(dirSize) ? kMarker32 : dirSize)));
  put32(out, end.directoryOffset.value_or(
                 static_cast<uint32_t>(all || !fits32(dirOffset) ? kMarker32 : dirOffset)));
  // The length field has 16 bits, so it tells the true length only for comments of up to 65,535
  // bytes.
  put16(out, end.commentLength.value_or(static_cast<uint16_t>(archive.comment.size())));
  layout.comment = out.size();
  out += archive.comment;
  return w;
}

std::string Bytes(const Archive& archive) { return Write(archive).bytes; }

std::string Bytes(std::vector<Entry> entries) {
  Archive a;
  a.entries = std::move(entries);
  return Write(a).bytes;
}

Entry Stored(std::string name, std::string data) {
  Entry e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.method = kStored;
  return e;
}

Entry Deflated(std::string name, std::string data) {
  Entry e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.method = kDeflated;
  return e;
}

Entry Directory(std::string name) {
  // A slash is added only where it is missing. centralRecord recognises a directory by it and by
  // the empty data.
  if (name.empty() || name.back() != '/') name += '/';
  return Stored(std::move(name), "");
}

Written HiddenDirectory(Archive archive, const std::vector<std::string>& names) {
  // Cleared so that neither trial archive below has a comment.
  archive.comment.clear();
  Archive renamed = archive;
  for (size_t i = 0; i < renamed.entries.size() && i < names.size(); ++i) {
    // Only the central name changes, so the local records of both archives are the same bytes and
    // the offsets in the renamed directory hold in the final one. With fewer names than entries
    // the rest keep theirs; surplus names are ignored.
    renamed.entries[i].central.name = names[i];
  }
  const Written real = Write(archive);
  const Written other = Write(renamed);
  std::string hidden(other.bytes, other.layout.directory,
                     other.layout.directoryEnd - other.layout.directory);
  const size_t n = archive.entries.size();
  const uint16_t count = n >= kMarker16 ? kMarker16 : static_cast<uint16_t>(n);
  // The comment follows the end record; the hidden directory opens it.
  const uint64_t hiddenOffset = real.layout.comment;
  std::string comment = hidden;
  put32(comment, kEndSignature);
  put16(comment, 0);
  put16(comment, 0);
  put16(comment, count);
  put16(comment, count);
  put32(comment, hidden.size());
  put32(comment, hiddenOffset);
  put16(comment, 0);
  // The comment is the hidden directory plus a 22-byte end record. Two entries with 5-byte names
  // and no extra fields make 2 * 51 + 22 = 124 bytes. The total has to fit the 16-bit comment
  // length.
  archive.comment = std::move(comment);
  return Write(archive);
}

std::string LocalRecord(const Entry& entry) {
  // No archive is involved, so kAuto turns zip64 on only when a size needs it. The before bytes
  // are left out too.
  Resolved r = resolve(entry, "", false);
  return localHeader(entry, r) + r.stored;
}

std::string ExtraField(uint16_t id, std::string_view payload) {
  std::string f;
  put16(f, id);
  put16(f, payload.size());
  f += payload;
  return f;
}

std::string Zip64Extra(const std::vector<uint64_t>& values) {
  std::string payload;
  for (uint64_t v : values) put64(payload, v);
  return ExtraField(0x0001, payload);
}

std::string UnicodePath(std::string_view storedName, std::string_view utf8Name) {
  std::string payload(1, '\x01');  // version
  // The CRC-32 ties the field to the stored name; a reader ignores the field if the name was
  // changed without it.
  put32(payload, Crc32(storedName));
  payload += utf8Name;
  return ExtraField(0x7075, payload);
}

std::string Deflate(std::string_view data) {
  // One compressor per thread, reused by later calls and freed when the thread ends. A libdeflate
  // compressor must not be used by two threads at once.
  static thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> c(
      libdeflate_alloc_compressor(6));
  // The bound covers the worst case, so the compressor has enough room; the string is then cut to
  // the length really written.
  std::string out(libdeflate_deflate_compress_bound(c.get(), data.size()), '\0');
  out.resize(libdeflate_deflate_compress(c.get(), data.data(), data.size(), out.data(), out.size()));
  return out;
}

uint32_t Crc32(std::string_view data) {
  return static_cast<uint32_t>(libdeflate_crc32(0, data.data(), data.size()));
}

namespace {

// The fixed-Huffman length symbol of a copy length (3 to 258): its symbol,
// the first length it stands for and its number of extra bits.
struct LengthCode {
  uint32_t symbol;
  unsigned base;
  int extra;
};

LengthCode lengthCode(unsigned length) {
  static constexpr unsigned kBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                         31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static constexpr int kExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  // 258 has a symbol of its own without extra bits, although 227 plus five extra bits would reach
  // it as well.
  if (length == 258) return {285, 258, 0};
  // Starts below the entry for 258 and walks down to the last base not above length; lengths from
  // 3 up stop at index 0 at the latest. 171 stops at 163, index 25: symbol 282 with 5 extra bits,
  // which will hold 8.
  int i = 27;
  while (kBase[i] > length) --i;
  return {257 + static_cast<uint32_t>(i), kBase[i], kExtra[i]};
}

}  // namespace

std::string Repeat(std::string_view prefix, std::string_view pattern, uint64_t count,
                   std::string_view suffix, unsigned copyLength) {
  if (copyLength < 3) copyLength = 3;
  if (copyLength > 258) copyLength = 258;
  const LengthCode lc = lengthCode(copyLength);
  Bits b;
  b.put(1, 1);  // last block
  b.put(1, 2);  // fixed Huffman codes
  for (char c : prefix) literal(b, static_cast<unsigned char>(c));
  uint64_t done = 0;
  // Indexing by done keeps the pattern in step after copies of any length. With "abc", copies of 4
  // and a count of 8, three literals and one copy give 7 bytes, and the last literal is
  // pattern[1], 'b'. The first loop writes the pattern once, because a copy needs that many bytes
  // behind it. The pattern must not be empty when count is above 0.
  auto emitLiteral = [&] {
    literal(b, static_cast<unsigned char>(pattern[done % pattern.size()]));
    ++done;
  };
  while (done < count && done < pattern.size()) emitLiteral();
  while (count - done >= copyLength) {
    // Symbols 257 to 279 take 7 bits (0000000 up), 280 to 287 take 8
    // (11000000 up).
    if (lc.symbol < 280) {
      b.code(lc.symbol - 256, 7);
    } else {
      b.code(0xC0 + (lc.symbol - 280), 8);
    }
    // Extra bits are a plain number, so they go through put without reversal.
    if (lc.extra) b.put(copyLength - lc.base, lc.extra);
    // Distance codes 0 to 3 mean distances 1 to 4 with no extra bits, hence the limit on the
    // pattern's length. A copy longer than its distance rereads bytes it has just written, and so
    // repeats the pattern.
    b.code(static_cast<uint32_t>(pattern.size() - 1), 5);  // distance = pattern length
    done += copyLength;
  }
  while (done < count) emitLiteral();
  for (char c : suffix) literal(b, static_cast<unsigned char>(c));
  // End of block is symbol 256, the first of the 7-bit codes, so it is all zeros.
  b.code(0, 7);  // end of block
  return b.finish();
}

std::string Repeat(std::string_view prefix, std::string_view pattern, uint64_t count,
                   std::string_view suffix) {
  return Repeat(prefix, pattern, count, suffix, 258);
}

uint32_t RepeatCrc32(std::string_view prefix, std::string_view pattern, uint64_t count,
                     std::string_view suffix) {
  uint32_t crc = static_cast<uint32_t>(libdeflate_crc32(0, prefix.data(), prefix.size()));
  if (!pattern.empty() && count > 0) {
    // A piece that holds whole patterns, so every piece starts the pattern
    // over.
    std::string piece;
    // At least 1 MiB, rounded to whole patterns: 3 bytes give 349,526 repetitions, or 1,048,578
    // bytes.
    const size_t reps = (size_t{1} << 20) / pattern.size() + 1;
    piece.reserve(reps * pattern.size());
    for (size_t i = 0; i < reps; ++i) piece += pattern;
    for (uint64_t left = count; left > 0;) {
      // Only the last piece can be shorter, so a cut in the middle of a pattern comes just before
      // the suffix.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
      crc = static_cast<uint32_t>(libdeflate_crc32(crc, piece.data(), n));
      left -= n;
    }
  }
  return static_cast<uint32_t>(libdeflate_crc32(crc, suffix.data(), suffix.size()));
}

Entry Bomb(std::string name, std::string_view prefix, std::string_view pattern, uint64_t count,
           std::string_view suffix, uint64_t declared) {
  Entry e;
  e.name = std::move(name);
  // Entry's default method is already deflate, which this stream needs. The compressed size is the
  // stream's real length; only the uncompressed size is declared.
  e.raw = Repeat(prefix, pattern, count, suffix);
  e.size = declared;
  return e;
}

}  // namespace testkit::zip
