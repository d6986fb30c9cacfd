// The structure of a zip archive: its end record, its central directory and
// the local header of every entry, read and checked against each other.
//
// Written by hand rather than taken from a zip library: an archive must
// mean exactly one thing to this program, and that meaning must be one that
// other zip readers either share or refuse. No library offers rules that
// strict (they repair names, pick among several end records, accept entries
// that overlap), so the reader is this file's, and its rules are these:
//
//  - The end record is the last end-of-directory signature in the file, and
//    its comment reaches exactly to the end of the file.
//  - A zip64 end record, where a locator points at one, sits right before
//    the locator, and the 32-bit fields of the end record either agree with
//    it or hold the zip64 markers.
//  - The directory ends exactly where the (zip64) end record begins and
//    holds exactly the number of entries the end record declares.
//  - Every entry's local header is where the directory says, and the
//    entries (local header, data, data descriptor) and the directory fill
//    the file one after the other from its first byte: no bytes before the
//    first entry (no self-extracting stub), none between entries, no two
//    entries sharing a byte (so no entries that overlap, nor a second
//    directory hidden in a gap or in the comment).
//  - The archive is on one disk.
// An archive that breaks one of these fails as a whole. An entry whose local
// header disagrees with the directory on its name bytes, its method, its
// flags or (without a data descriptor) its sizes and CRC-32, an encrypted
// entry and one in another method than stored or deflated fail only when
// that entry is read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace archive {

/// "Not a zip archive": no end record at all.
extern const support::Error ErrNotZip;
/// "Zip archive inconsistent": the structure breaks one of the rules above;
/// wrapped with what is wrong.
extern const support::Error ErrInconsistent;
/// "Multi-disk zip archives not supported".
extern const support::Error ErrMultiDisk;
/// "Encryption method not supported".
extern const support::Error ErrEncrypted;
/// "Compression method not supported".
extern const support::Error ErrMethod;

inline constexpr uint16_t kStored = 0;
inline constexpr uint16_t kDeflated = 8;

/// An archive file opened for reading at any offset, from any thread.
class File {
 public:
  /// Opens path, which must be a regular file. Errors: "open PATH: " and the
  /// system's reason ("is a directory" for a directory).
  static support::Result<File> Open(const std::string& path);
  File(File&& o) noexcept;
  File& operator=(File&&) = delete;
  File(const File&) = delete;
  ~File();

  uint64_t size() const { return size_; }
  /// Reads exactly n bytes at offset; false when the file ends before or the
  /// system fails.
  bool readAt(uint64_t offset, char* dst, size_t n) const;

 private:
  File(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  uint64_t size_ = 0;
};

/// One entry as the directory describes it, checked against its local
/// header.
struct Record {
  std::string name;  // the bytes the directory stores, unchanged
  uint64_t localOffset = 0;
  uint64_t dataOffset = 0;  // the entry's first stored byte
  uint64_t compSize = 0;
  uint64_t size = 0;
  uint32_t crc = 0;
  uint16_t method = 0;
  /// Whether the directory record's extra fields parse as a sequence of
  /// blocks. Some writers pad them with bytes of their own, so the reader
  /// passes over what does not parse; other readers refuse such archives.
  bool extraParses = true;
  /// Why the entry cannot be read, reported when it is; null for a readable
  /// entry.
  support::Error fault;
};

/// The entries of the archive in directory order. Errors: ErrNotZip,
/// ErrInconsistent (wrapped with the broken rule), ErrMultiDisk, and a read
/// failure of the file.
support::Result<std::vector<Record>> ReadDirectory(const File& file);

}  // namespace archive
