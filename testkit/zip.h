// Zip archives written byte by byte, for tests, fuzz seeds and benchmarks:
// honest ones laid out as common zip tools write them, and lying ones, with
// any header field of any entry replaced, bytes where no reader expects
// them, entries that share their data, or a second directory hidden in the
// archive comment.
//
// Every field the format has is written from Entry and Archive below. By
// default an entry is honest: its CRC-32 and sizes are those of its data,
// the local header and the central record agree, offsets are where the
// bytes are. Each override replaces one field on one side and nothing else,
// so a test states exactly the lie it tells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testkit::zip {

/// Compression methods.
inline constexpr uint16_t kStored = 0;
inline constexpr uint16_t kDeflated = 8;

/// General-purpose flag bits.
inline constexpr uint16_t kFlagEncrypted = 0x0001;
inline constexpr uint16_t kFlagDescriptor = 0x0008;
inline constexpr uint16_t kFlagUtf8 = 0x0800;

/// Record signatures.
inline constexpr uint32_t kLocalSignature = 0x04034b50;
inline constexpr uint32_t kCentralSignature = 0x02014b50;
inline constexpr uint32_t kDescriptorSignature = 0x08074b50;
inline constexpr uint32_t kEndSignature = 0x06054b50;
inline constexpr uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr uint32_t kZip64LocatorSignature = 0x07064b50;

/// Sizes of the fixed parts of the records.
inline constexpr size_t kLocalHeaderSize = 30;
inline constexpr size_t kCentralHeaderSize = 46;
inline constexpr size_t kEndSize = 22;
inline constexpr size_t kZip64EndSize = 56;
inline constexpr size_t kZip64LocatorSize = 20;

/// Replacements for the fields of one header (local or central record).
/// An unset field is written honestly. Fields a side does not have (the
/// disk number, attributes, comment and offset of the central record) are
/// ignored on the local side.
struct Fields {
  std::optional<std::string> name;  // the name bytes (their length follows)
  std::optional<uint16_t> versionMadeBy;
  std::optional<uint16_t> versionNeeded;
  std::optional<uint16_t> flags;
  std::optional<uint16_t> method;
  std::optional<uint16_t> time;
  std::optional<uint16_t> date;
  std::optional<uint32_t> crc;
  std::optional<uint32_t> compressedSize;    // the 32-bit field
  std::optional<uint32_t> uncompressedSize;  // the 32-bit field
  std::optional<std::string> extra;  // the whole extra-field block, zip64 field included
  std::optional<std::string> comment;
  std::optional<uint16_t> disk;
  std::optional<uint16_t> internalAttributes;
  std::optional<uint32_t> externalAttributes;
  std::optional<uint32_t> localOffset;  // the 32-bit field
  // Values of the zip64 extra field, where the side has one.
  std::optional<uint64_t> zip64UncompressedSize;
  std::optional<uint64_t> zip64CompressedSize;
  std::optional<uint64_t> zip64LocalOffset;
};

/// The data descriptor of an entry written with flag bit 3, as streaming
/// writers put it after the data: the local header then holds zeros for
/// the CRC-32 and sizes.
struct Descriptor {
  bool signature = true;  // the optional 0x08074b50 in front
  bool wide = false;      // 64-bit sizes (automatic when the entry uses zip64)
  std::optional<uint32_t> crc;
  std::optional<uint64_t> compressedSize;
  std::optional<uint64_t> uncompressedSize;
};

/// Which headers of an entry carry a zip64 extra field (0x0001). The side's
/// 32-bit sizes (and the central offset) then hold 0xFFFFFFFF and the field
/// holds the real values.
enum class Zip64 { kAuto, kNone, kLocal, kCentral, kBoth };

/// One entry of the archive.
struct Entry {
  std::string name;
  std::string data;  // the content, before compression
  uint16_t method = kDeflated;
  /// The bytes stored for the entry, written verbatim instead of
  /// compressing data (a deflate stream that lies, say). The CRC-32 and
  /// uncompressed size still come from data unless crc and size are set.
  std::optional<std::string> raw;
  /// The declared CRC-32 and uncompressed size, on every side (headers,
  /// descriptor, zip64 fields), instead of those of data.
  std::optional<uint32_t> crc;
  std::optional<uint64_t> size;
  /// Flag bit 11. Unset: set when the name is non-ASCII valid UTF-8, as zip
  /// tools do.
  std::optional<bool> utf8;
  std::optional<Descriptor> descriptor;
  /// kAuto: on both sides when a size does not fit 32 bits, or when the
  /// archive is Archive::zip64 (where every entry carries one).
  Zip64 zip64 = Zip64::kAuto;
  std::string extra;  // extra fields after the zip64 one, in both headers
  Fields local;       // replacements in the local header
  Fields central;     // replacements in the central record
  /// Bytes written just before the local header (garbage between entries).
  std::string before;
  /// Index of an earlier entry whose local header this entry's central
  /// record points at; the entry writes no local header or data of its own.
  std::optional<size_t> sharesLocalOf;
  /// Index of an entry (a stored one, not itself inside another) whose
  /// data holds this entry's local header and data at its start: the
  /// host's stored bytes become the records of its guests, in order,
  /// followed by its own data, with the sizes and CRC-32 of the whole.
  std::optional<size_t> inside;
};

/// Replacements for the end-of-central-directory record.
struct End {
  std::optional<uint16_t> disk;
  std::optional<uint16_t> directoryDisk;
  std::optional<uint16_t> entriesOnDisk;
  std::optional<uint16_t> entries;
  std::optional<uint32_t> directorySize;
  std::optional<uint32_t> directoryOffset;
  std::optional<uint16_t> commentLength;
};

/// Replacements for the zip64 end record and its locator.
struct Zip64End {
  std::optional<uint64_t> recordSize;  // the field (44 when honest)
  std::optional<uint32_t> disk;
  std::optional<uint32_t> directoryDisk;
  std::optional<uint64_t> entriesOnDisk;
  std::optional<uint64_t> entries;
  std::optional<uint64_t> directorySize;
  std::optional<uint64_t> directoryOffset;
  std::optional<uint32_t> locatorDisk;  // disk holding the zip64 end record
  std::optional<uint64_t> recordOffset;  // where the locator says the record is
  std::optional<uint32_t> totalDisks;
};

struct Archive {
  std::vector<Entry> entries;
  std::string prefix;           // before the first entry (a self-extracting stub)
  std::string beforeDirectory;  // between the last entry and the directory
  std::string comment;          // the archive comment, any bytes
  /// Writes the zip64 end record and locator, marks every field of the end
  /// record (0xFFFF, 0xFFFFFFFF), and gives every kAuto entry zip64 fields
  /// on both sides. The records are also written, without the rest, for
  /// 65,535 entries or more, where the count no longer fits the end record.
  bool zip64 = false;
  End end;
  Zip64End end64;
};

/// Where each structure of a written archive lies, as byte offsets.
struct Layout {
  struct EntryAt {
    size_t local;       // the local header; of the shared entry for sharesLocalOf
    size_t data;        // the stored bytes
    size_t dataEnd;     // one past them
    size_t descriptor;  // the data descriptor; dataEnd when there is none
    size_t central;     // the central record
  };
  std::vector<EntryAt> entries;
  size_t directory = 0;                 // the first central record
  size_t directoryEnd = 0;              // one past the last one
  std::optional<size_t> zip64End;       // the zip64 end record
  std::optional<size_t> zip64Locator;   // its locator
  size_t end = 0;                       // the end record
  size_t comment = 0;                   // the archive comment
};

struct Written {
  std::string bytes;
  Layout layout;
};

/// The archive and where its parts are.
Written Write(const Archive& archive);

/// Just the bytes.
std::string Bytes(const Archive& archive);
std::string Bytes(std::vector<Entry> entries);

/// Entries whose data is stored (method 0) or deflated (method 8).
Entry Stored(std::string name, std::string data);
Entry Deflated(std::string name, std::string data);

/// A directory entry ("name/", stored, empty), as zip tools write one.
Entry Directory(std::string name);

/// The archive with a second end record and a second directory hidden in
/// its comment: the hidden directory lists the same entries at the same
/// local headers, in the same order, but under names[i]; with the same set
/// of names (two swapped, say) it has the same length as the real one. The
/// hidden end record ends the file, so a reader that searches backwards for
/// the last end signature reads the hidden directory; one that takes the
/// end record whose comment reaches the end of the file may take either.
/// archive.comment is replaced.
Written HiddenDirectory(Archive archive, const std::vector<std::string>& names);

/// The local header and stored bytes of entry as it would be written (no
/// descriptor), to place by hand.
std::string LocalRecord(const Entry& entry);

/// A zip64 extra field (0x0001) holding values, in order, 8 bytes each.
std::string Zip64Extra(const std::vector<uint64_t>& values);

/// A Unicode Path extra field (0x7075) naming the entry utf8Name, valid for
/// an entry whose stored name is storedName.
std::string UnicodePath(std::string_view storedName, std::string_view utf8Name);

/// An extra field of the given id and payload.
std::string ExtraField(uint16_t id, std::string_view payload);

/// The raw deflate stream of data (libdeflate, level 6).
std::string Deflate(std::string_view data);

/// The CRC-32 of data.
uint32_t Crc32(std::string_view data);

/// A deflate stream of prefix, then count bytes repeating pattern (1 to 4
/// bytes), then suffix, made without the bytes it stands for: one
/// fixed-Huffman block of 258-byte copies, 13 bits for every 258 bytes.
std::string Repeat(std::string_view prefix, std::string_view pattern, uint64_t count,
                   std::string_view suffix);

/// The same stream built from copies of copyLength bytes (3 to 258) instead
/// of 258: a copy costs the bits of its length symbol (7 or 8), the length's
/// extra bits (0 to 5) and 5 for the distance, so the length sets how far
/// the stream expands, from about 4 times (3-byte copies) to about 159
/// times (258-byte ones); 171-byte copies take 18 bits, 76 times. For
/// large entries that must stay below a reader's limit on expansion.
std::string Repeat(std::string_view prefix, std::string_view pattern, uint64_t count,
                   std::string_view suffix, unsigned copyLength);

/// The CRC-32 of prefix, then count bytes repeating pattern, then suffix,
/// computed a piece at a time without holding the bytes.
uint32_t RepeatCrc32(std::string_view prefix, std::string_view pattern, uint64_t count,
                     std::string_view suffix);

/// A deflated entry holding such a stream and declaring declared bytes, with
/// the CRC-32 of nothing (set Entry::crc for another).
Entry Bomb(std::string name, std::string_view prefix, std::string_view pattern, uint64_t count,
           std::string_view suffix, uint64_t declared);

}  // namespace testkit::zip
