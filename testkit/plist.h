// Binary property lists written object by object, and keyed archives on
// top of them: the archived attributed strings of text layers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testkit::plist {

/// Appends v as width big-endian bytes.
void AppendBE(std::string& out, uint64_t v, int width);

/// Builds a property list object by object; each call returns the new
/// object's number. Containers keep their references as numbers and write
/// them at Finish, objectRefSize bytes each; with objectRefSize 0, the
/// width fits the object count (1 byte below 256 objects, else 2), as
/// archivers write them.
class Writer {
 public:
  explicit Writer(int objectRefSize = 1) : objectRefSize_(objectRefSize) {}

  /// An object given as its raw bytes, marker included.
  int Raw(std::string bytes);
  int Bool(bool v);
  /// An integer of 1, 2, 4, 8 or 16 bytes (16: high half zero).
  int Int(uint64_t v, int width = 8);
  int Real(double v);
  int Real32(float v);
  int Date(double secondsSince2001);
  int Data(std::string_view bytes);
  int Ascii(std::string_view text);
  int Utf16(std::u16string_view text);
  /// ASCII text as an ASCII string, anything else (UTF-8) as UTF-16.
  int String(std::string_view utf8);
  /// One shared string object per text, as archivers write keys.
  int Key(const std::string& text);
  /// A UID of 1, 2, 4 or 8 bytes.
  int Uid(uint64_t v, int width = 1);
  int Array(const std::vector<int>& elements);
  int Dict(const std::vector<std::pair<int, int>>& entries);
  /// A dictionary with string keys.
  int Dict(const std::vector<std::pair<std::string, int>>& entries);

  /// The marker (and count object) of a data, string, array or dictionary.
  static std::string Count(uint8_t kind, uint64_t n);

  /// The whole property list with top as the top object.
  std::string Finish(int top) const;

 private:
  struct Object {
    std::string head;
    std::vector<int> refs;
  };
  int objectRefSize_;
  std::vector<Object> objects_;
  std::map<std::string, int> keys_;
};

/// Byte offsets of the trailer fields, counted from the end of the data.
inline constexpr size_t kTrailerOffsetIntSize = 26;
inline constexpr size_t kTrailerObjectRefSize = 25;
inline constexpr size_t kTrailerObjectCount = 24;
inline constexpr size_t kTrailerTopIndex = 16;
inline constexpr size_t kTrailerTableOffset = 8;

/// Overwrites one 8-byte trailer field (or one byte for the two sizes).
void PatchTrailer(std::string& plist, size_t fromEnd, uint64_t v);

/// Builds a keyed archive: "$objects" entries are writer objects, and
/// archive objects refer to each other through UIDs (U).
class ArchiveBuilder {
 public:
  explicit ArchiveBuilder(Writer& w);

  Writer& w() { return w_; }

  /// Appends a writer object to "$objects"; returns its UID number.
  int Add(int writerObject);
  /// A writer UID object naming "$objects" entry index.
  int U(int index) { return w_.Uid(static_cast<uint64_t>(index)); }

  /// The class dictionary of name, one per name.
  int Class(const std::string& name);
  /// An archived object of class name with the given entries.
  int Object(const std::string& name, std::vector<std::pair<std::string, int>> entries);
  /// An archived dictionary (NS.keys / NS.objects) with inline values.
  int NSDict(const std::vector<std::pair<std::string, int>>& entries,
             const std::string& name = "NSDictionary");

  /// The archive with the given root ("$top" has no "root" when root < 0).
  std::string Finish(int root);

 private:
  Writer& w_;
  std::vector<int> objects_;
  std::map<std::string, int> classes_;
};

}  // namespace testkit::plist
