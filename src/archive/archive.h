// Zip extractor: opens a document archive once and hands its entries out by
// name. The archive's structure is read and checked by directory.h; this
// file's reader serves the entries' bytes from it, with no lock, so page
// workers read and inflate their pages at the same time.
//
// What an entry may cost is bounded by the archive itself, not by what its
// headers claim: an entry must inflate to exactly its declared size (checked
// while inflating, never past it), and may not expand more than
// kMaxExpansion times (entries held in memory and parsed, read by Payload)
// or kMaxCopyExpansion times (entries only copied, read by LoadContent) once
// past kExpansionFloor bytes; the entries held in memory may not add up to
// more than Limits::maxInflatedBytes. No buffer is sized from a declared
// size before these checks have passed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/data.h"
#include "support/bytes.h"
#include "support/memory.h"
#include "support/result.h"

namespace archive {

/// "unable to find a file handler in the archive": LoadContent of a name
/// that Payload did not record (never listed, or a preview).
extern const support::Error ErrNoFileHandler;
/// "archive is closed": LoadContent after Close.
extern const support::Error ErrClosed;
/// "entry data does not match its declared size": the data inflates to more
/// or fewer bytes than the archive's directory declares.
extern const support::Error ErrSizeMismatch;
/// "entry expands too much to be genuine": declared size above
/// kExpansionFloor and more than kMaxExpansion times the compressed size.
extern const support::Error ErrExpansion;
/// "entries exceed the limit on inflated bytes held in memory".
extern const support::Error ErrInflatedLimit;
/// "not enough memory for entry data".
extern const support::Error ErrNoMemory;
/// "CRC error": the data's CRC-32 is not the one the directory declares.
extern const support::Error ErrCRC;
/// "Compressed data invalid": the deflate stream is broken.
extern const support::Error ErrCompressedData;

/// No real page comes near this (63 real documents reach 21 times at most).
inline constexpr uint64_t kMaxExpansion = 100;
/// A little above what deflate can produce at all (about 1,032 times), so
/// that no honest entry that is only copied is refused.
inline constexpr uint64_t kMaxCopyExpansion = 1040;
inline constexpr uint64_t kExpansionFloor = uint64_t{1} << 20;
inline constexpr uint64_t kDefaultMaxInflatedBytes = uint64_t{1} << 30;

struct Limits {
  /// The most inflated bytes that the entries read into memory (at once or
  /// deferred) may add up to; also the most one entry read on demand may
  /// hold.
  uint64_t maxInflatedBytes = kDefaultMaxInflatedBytes;
};

/// True: list the entry but leave its data unread (empty content).
using FilterFunc = std::function<bool(std::string_view name)>;

/// Where a deferred entry's compressed bytes are (see Payload).
struct Packed;

/// One archive entry as returned by Payload.
struct Entry {
  std::string name;  // exactly as stored: case-sensitive, not cleaned
  support::Bytes content;
  /// Set for a deferred entry (see Payload); content is then empty until
  /// Inflate is called.
  std::shared_ptr<Packed> packed;
  /// The declared inflated size of a deferred entry.
  uint64_t deferredSize = 0;
  /// The inflated size: content's size, or the declared size of a deferred
  /// entry.
  uint64_t size() const { return packed ? deferredSize : content.size(); }
};

/// The data of a deferred entry, read from the archive, inflated and
/// checked (size and CRC-32); the entry is deferred no more, so it can be
/// inflated once. (An entry that was read at once gives a copy of its
/// content.) Safe to call from any thread for different entries, also after
/// the extractor was closed: the archive file stays open until no deferred
/// entry is left. Errors: those of reading an entry (see
/// Extractor::LoadContent).
support::Result<support::Bytes> Inflate(Entry& entry);
/// The same, into memory taken from into (which must outlive the view).
support::Result<std::string_view> Inflate(Entry& entry, support::Arena& into);

/// The entries of an archive in central-directory order, with a name index.
/// A name stored twice keeps its first position and the later content.
class Contents {
 public:
  const std::vector<Entry>& entries() const { return entries_; }
  /// The entries, for inflating deferred ones in place. Names must not be
  /// changed.
  std::vector<Entry>& entries() { return entries_; }
  /// The content stored under name, or nullptr.
  const support::Bytes* find(std::string_view name) const;
  /// The entry stored under name, or nullptr.
  Entry* entry(std::string_view name);
  /// Adds an entry, replacing the content of an earlier one of that name.
  void put(Entry entry);

 private:
  std::vector<Entry> entries_;
  std::map<std::string, size_t, std::less<>> index_;
};

/// An archive reader. Calling order: Payload once, any number of
/// LoadContent, then Close. Used by one thread.
class Extractor {
 public:
  virtual ~Extractor() = default;
  /// Closes the archive file; the returned payload stays valid. Closing
  /// twice, or before Payload, does nothing.
  virtual void Close() = 0;
  /// The whole decompressed data of a recorded entry, which is to be copied
  /// (see kMaxCopyExpansion). Errors: ErrNoFileHandler, ErrClosed,
  /// ErrSizeMismatch, ErrExpansion, ErrInflatedLimit (an entry larger than
  /// the limit), ErrNoMemory, ErrCRC, ErrCompressedData and the entry's
  /// faults (see directory.h), all but the first two wrapped with the entry
  /// name.
  virtual support::Result<support::Bytes> LoadContent(std::string_view name) = 0;
  /// The declared size of a recorded entry. Errors: ErrNoFileHandler,
  /// ErrClosed.
  virtual support::Result<uint64_t> ContentSize(std::string_view name) = 0;
  /// Copies the decompressed data of a recorded entry to sink in pieces,
  /// holding about kCopyPiece bytes of it at a time (see CopyData): the
  /// same checks as LoadContent, but the CRC-32 is known only after the
  /// last piece, so a caller keeps what it wrote only when this returns no
  /// error. Errors: those of LoadContent, and the sink's own, unchanged.
  virtual support::Error CopyContent(std::string_view name, const Sink& sink) = 0;
  /// Opens the archive and reads every entry whose name does not begin with
  /// "preview"; entries for which filter is true are listed with empty
  /// content; deflated entries for which defer is true are checked but left
  /// unread (see Inflate), so that reading and inflating them can happen
  /// elsewhere and later.
  /// Every entry that is read is checked, also one that a later entry of
  /// the same name replaces (a deferred one is inflated for that).
  /// Errors: the archive's open errors (see directory.h) wrapped with
  /// "open PATH"; a single unreadable entry fails the whole call, and so do
  /// the checks on sizes (of deferred entries too, except the ones that
  /// need inflating).
  virtual support::Result<Contents> Payload(const FilterFunc& filter,
                                            const FilterFunc& defer = {}) = 0;
};

/// An extractor over the zip file at filePath. Nothing is opened yet.
std::unique_ptr<Extractor> NewZip(std::string filePath, Limits limits = {});

}  // namespace archive
