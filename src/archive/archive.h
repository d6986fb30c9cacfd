// Zip extractor: opens a document archive once and hands its entries out by
// name.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace archive {

/// "unable to find a file handler in the archive": LoadContent of a name
/// that Payload did not record (never listed, or a preview).
extern const support::Error ErrNoFileHandler;
/// "archive is closed": LoadContent after Close.
extern const support::Error ErrClosed;

/// True: list the entry but leave its data unread (empty content).
using FilterFunc = std::function<bool(std::string_view name)>;

/// One archive entry as returned by Payload.
struct Entry {
  std::string name;  // exactly as stored: case-sensitive, not cleaned
  std::string content;
};

/// The entries of an archive in central-directory order, with a name index.
/// A name stored twice keeps its first position and the later content.
class Contents {
 public:
  const std::vector<Entry>& entries() const { return entries_; }
  /// The content stored under name, or nullptr.
  const std::string* find(std::string_view name) const;
  /// Adds an entry, replacing the content of an earlier one of that name.
  void put(std::string name, std::string content);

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
  /// The whole decompressed data of a recorded entry. Errors:
  /// ErrNoFileHandler, ErrClosed, and the archive's own read errors
  /// (unsupported method, data error, CRC mismatch).
  virtual support::Result<std::string> LoadContent(std::string_view name) = 0;
  /// Opens the archive and reads every entry whose name does not begin with
  /// "preview"; entries for which filter is true are listed with empty
  /// content. Errors: the archive's open and read errors, unchanged; a
  /// single unreadable entry fails the whole call.
  virtual support::Result<Contents> Payload(const FilterFunc& filter) = 0;
};

/// An extractor over the zip file at filePath. Nothing is opened yet.
std::unique_ptr<Extractor> NewZip(std::string filePath);

}  // namespace archive
