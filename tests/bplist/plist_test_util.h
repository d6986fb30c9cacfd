// Test helpers: a small binary property list writer, a keyed-archive builder
// on top of it, base64, and capturing standard output around a call.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plist_test {

inline void appendBE(std::string& out, uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
}

inline int log2Width(int width) {
  int n = 0;
  while ((1 << n) < width) ++n;
  return n;
}

/// Builds a property list object by object; each call returns the new
/// object's number. Object references inside containers take
/// objectRefSize bytes.
class Writer {
 public:
  explicit Writer(int objectRefSize = 1) : objectRefSize_(objectRefSize) {}

  /// An object given as its raw bytes, marker included.
  int Raw(std::string bytes) {
    objects_.push_back(std::move(bytes));
    return static_cast<int>(objects_.size() - 1);
  }
  int Bool(bool v) { return Raw(std::string(1, v ? '\x09' : '\x08')); }
  /// An integer of 1, 2, 4, 8 or 16 bytes (16: high half zero).
  int Int(uint64_t v, int width = 8) {
    std::string s(1, static_cast<char>(0x10 | log2Width(width)));
    if (width == 16) appendBE(s, 0, 8);
    appendBE(s, v, width == 16 ? 8 : width);
    return Raw(s);
  }
  int Real(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    std::string s(1, '\x23');
    appendBE(s, bits, 8);
    return Raw(s);
  }
  int Real32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    std::string s(1, '\x22');
    appendBE(s, bits, 4);
    return Raw(s);
  }
  int Date(double secondsSince2001) {
    uint64_t bits;
    std::memcpy(&bits, &secondsSince2001, 8);
    std::string s(1, '\x33');
    appendBE(s, bits, 8);
    return Raw(s);
  }
  int Data(std::string_view bytes) { return Raw(Count(0x40, bytes.size()) + std::string(bytes)); }
  int Ascii(std::string_view text) { return Raw(Count(0x50, text.size()) + std::string(text)); }
  /// One shared string object per text, as archivers write keys.
  int Key(const std::string& text) {
    auto it = keys_.find(text);
    if (it != keys_.end()) return it->second;
    return keys_[text] = Ascii(text);
  }
  int Utf16(std::u16string_view text) {
    std::string s = Count(0x60, text.size());
    for (char16_t c : text) appendBE(s, c, 2);
    return Raw(s);
  }
  /// A UID of 1, 2, 4 or 8 bytes.
  int Uid(uint64_t v, int width = 1) {
    std::string s(1, static_cast<char>(0x80 | (width - 1)));
    appendBE(s, v, width);
    return Raw(s);
  }
  int Array(const std::vector<int>& elements) {
    std::string s = Count(0xA0, elements.size());
    for (int e : elements) appendBE(s, static_cast<uint64_t>(e), objectRefSize_);
    return Raw(s);
  }
  int Dict(const std::vector<std::pair<int, int>>& entries) {
    std::string s = Count(0xD0, entries.size());
    for (const auto& kv : entries) appendBE(s, static_cast<uint64_t>(kv.first), objectRefSize_);
    for (const auto& kv : entries) appendBE(s, static_cast<uint64_t>(kv.second), objectRefSize_);
    return Raw(s);
  }
  /// A dictionary with string keys.
  int Dict(const std::vector<std::pair<std::string, int>>& entries) {
    std::vector<std::pair<int, int>> refs;
    for (const auto& kv : entries) refs.emplace_back(Key(kv.first), kv.second);
    return Dict(refs);
  }

  /// The marker (and count object) of a data, string, array or dictionary.
  static std::string Count(uint8_t kind, uint64_t n) {
    if (n < 15) return std::string(1, static_cast<char>(kind | n));
    std::string s(1, static_cast<char>(kind | 0x0F));
    int width = n < 0x100 ? 1 : n < 0x10000 ? 2 : n < 0x100000000 ? 4 : 8;
    s.push_back(static_cast<char>(0x10 | log2Width(width)));
    appendBE(s, n, width);
    return s;
  }

  /// The whole property list with top as the top object.
  std::string Finish(int top) const {
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    for (const auto& o : objects_) {
      offsets.push_back(out.size());
      out += o;
    }
    uint64_t tableOffset = out.size();
    int offsetSize = tableOffset < 0x100 ? 1 : tableOffset < 0x10000 ? 2 : 4;
    for (uint64_t off : offsets) appendBE(out, off, offsetSize);
    out.append(6, '\0');
    out.push_back(static_cast<char>(offsetSize));
    out.push_back(static_cast<char>(objectRefSize_));
    appendBE(out, objects_.size(), 8);
    appendBE(out, static_cast<uint64_t>(top), 8);
    appendBE(out, tableOffset, 8);
    return out;
  }

 private:
  int objectRefSize_;
  std::vector<std::string> objects_;
  std::map<std::string, int> keys_;
};

/// Byte offsets of the trailer fields, counted from the end of the data.
inline constexpr size_t kTrailerOffsetIntSize = 26;
inline constexpr size_t kTrailerObjectRefSize = 25;
inline constexpr size_t kTrailerObjectCount = 24;
inline constexpr size_t kTrailerTopIndex = 16;
inline constexpr size_t kTrailerTableOffset = 8;

/// Overwrites one 8-byte trailer field (or one byte for the two sizes).
inline void PatchTrailer(std::string& plist, size_t fromEnd, uint64_t v) {
  size_t at = plist.size() - fromEnd;
  if (fromEnd == kTrailerOffsetIntSize || fromEnd == kTrailerObjectRefSize) {
    plist[at] = static_cast<char>(v);
    return;
  }
  std::string b;
  appendBE(b, v, 8);
  plist.replace(at, 8, b);
}

/// Builds a keyed archive: "$objects" entries are writer objects, and
/// archive objects refer to each other through UIDs (U).
class ArchiveBuilder {
 public:
  explicit ArchiveBuilder(Writer& w) : w_(w) { Add(w_.Ascii("$null")); }

  Writer& w() { return w_; }

  /// Appends a writer object to "$objects"; returns its UID number.
  int Add(int writerObject) {
    objects_.push_back(writerObject);
    return static_cast<int>(objects_.size() - 1);
  }
  /// A writer UID object naming "$objects" entry index.
  int U(int index) { return w_.Uid(static_cast<uint64_t>(index)); }

  /// The class dictionary of name, one per name.
  int Class(const std::string& name) {
    auto it = classes_.find(name);
    if (it != classes_.end()) return it->second;
    int cls = Add(w_.Dict(std::vector<std::pair<std::string, int>>{
        {"$classname", w_.Key(name)}, {"$classes", w_.Array({w_.Key(name), w_.Key("NSObject")})}}));
    return classes_[name] = cls;
  }
  /// An archived object of class name with the given entries.
  int Object(const std::string& name, std::vector<std::pair<std::string, int>> entries) {
    entries.emplace_back("$class", U(Class(name)));
    return Add(w_.Dict(entries));
  }
  /// An archived dictionary (NS.keys / NS.objects) with inline values.
  int NSDict(const std::vector<std::pair<std::string, int>>& entries,
             const std::string& name = "NSDictionary") {
    std::vector<int> keys, values;
    for (const auto& kv : entries) {
      keys.push_back(w_.Key(kv.first));
      values.push_back(kv.second);
    }
    return Object(name, {{"NS.keys", w_.Array(keys)}, {"NS.objects", w_.Array(values)}});
  }

  /// The archive with the given root ("$top" has no "root" when root < 0).
  std::string Finish(int root) {
    std::vector<int> objs;
    for (int o : objects_) objs.push_back(o);
    std::vector<std::pair<std::string, int>> top;
    if (root >= 0) top.emplace_back("root", U(root));
    int topDict = w_.Dict(top);
    int objectsArray = w_.Array(objs);
    int archive =
        w_.Dict(std::vector<std::pair<std::string, int>>{{"$archiver", w_.Key("NSKeyedArchiver")},
                                                         {"$objects", objectsArray},
                                                         {"$top", topDict},
                                                         {"$version", w_.Int(100000, 4)}});
    return w_.Finish(archive);
  }

 private:
  Writer& w_;
  std::vector<int> objects_;
  std::map<std::string, int> classes_;
};

inline std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(in[i]) << 16 | static_cast<uint8_t>(in[i + 1]) << 8 |
                 static_cast<uint8_t>(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[v >> s & 63]);
  }
  if (size_t left = in.size() - i; left > 0) {
    uint32_t v = static_cast<uint8_t>(in[i]) << 16;
    if (left == 2) v |= static_cast<uint8_t>(in[i + 1]) << 8;
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out.push_back(left == 2 ? kAlphabet[v >> 6 & 63] : '=');
    out.push_back('=');
  }
  return out;
}

/// Redirects file descriptor 1 into a temporary file until Finish.
class CaptureStdout {
 public:
  CaptureStdout() {
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_ = ::dup(1);
    ::dup2(::fileno(file_), 1);
  }
  ~CaptureStdout() { (void)Finish(); }
  CaptureStdout(const CaptureStdout&) = delete;
  CaptureStdout& operator=(const CaptureStdout&) = delete;

  /// Restores standard output and returns what was written meanwhile.
  std::string Finish() {
    if (file_ == nullptr) return text_;
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    std::rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text_.append(buf, n);
    std::fclose(file_);
    file_ = nullptr;
    return text_;
  }

 private:
  std::FILE* file_ = nullptr;
  int saved_ = -1;
  std::string text_;
};

}  // namespace plist_test
