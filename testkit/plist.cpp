/*
 * Serialises binary property lists and keyed archives into strings. Each Writer call encodes one
 * object at once and returns its index in objects_; containers hold such indexes, and Finish turns
 * them into references once the layout is known. ArchiveBuilder works on a borrowed Writer and
 * keeps a second numbering, positions in "$objects": Add maps a writer number to an archive
 * number, and U makes a writer object that names an archive number. Both are plain ints, so the
 * compiler does not notice when one is passed for the other.
 */
#include "testkit/plist.h"

#include <cstring>

namespace testkit::plist {

namespace {

// Markers store a width as its exponent: 1, 2, 4, 8 and 16 give 0 to 4.
int log2Width(int width) {
  int n = 0;
  while ((1 << n) < width) ++n;
  return n;
}

// UTF-8 to UTF-16, without checks: the writer's input is the test's own.
std::u16string utf16(std::string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    int n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if (c < 0xE0) {
      cp = c & 0x1F;
      n = 2;
    } else if (c < 0xF0) {
      cp = c & 0x0F;
      n = 3;
    } else {
      cp = c & 0x07;
      n = 4;
    }
    // The bound on i + k ends a sequence cut short by the end of the text. E2 82 AC goes 0x2,
    // 0x82, 0x20AC.
    for (int k = 1; k < n && i + k < s.size(); ++k) cp = cp << 6 | (s[i + k] & 0x3F);
    i += n;
    // Code points past 16 bits become a surrogate pair: U+1F600 leaves 0xF600, which gives D83D
    // and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

}  // namespace

void AppendBE(std::string& out, uint64_t v, int width) {
  // Bytes of v above width are dropped: 0x12345 at width 2 writes 23 45.
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
}

int Writer::Raw(std::string bytes) {
  objects_.push_back({std::move(bytes), {}});
  return static_cast<int>(objects_.size() - 1);
}

int Writer::Bool(bool v) { return Raw(std::string(1, v ? '\x09' : '\x08')); }

int Writer::Int(uint64_t v, int width) {
  std::string s(1, static_cast<char>(0x10 | log2Width(width)));
  // The high half is written on its own because shifting a 64-bit value by 64 bits or more is
  // undefined.
  if (width == 16) AppendBE(s, 0, 8);
  AppendBE(s, v, width == 16 ? 8 : width);
  return Raw(s);
}

int Writer::Real(double v) {
  uint64_t bits;
  // Copies the bit pattern; AppendBE then fixes the byte order whatever the host's is.
  std::memcpy(&bits, &v, 8);
  std::string s(1, '\x23');
  AppendBE(s, bits, 8);
  return Raw(s);
}

int Writer::Real32(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  std::string s(1, '\x22');
  AppendBE(s, bits, 4);
  return Raw(s);
}

int Writer::Date(double secondsSince2001) {
  uint64_t bits;
  std::memcpy(&bits, &secondsSince2001, 8);
  std::string s(1, '\x33');
  AppendBE(s, bits, 8);
  return Raw(s);
}

int Writer::Data(std::string_view bytes) { return Raw(Count(0x40, bytes.size()) + std::string(bytes)); }

int Writer::Ascii(std::string_view text) { return Raw(Count(0x50, text.size()) + std::string(text)); }

int Writer::Utf16(std::u16string_view text) {
  // The count is in UTF-16 units, so a surrogate pair counts as two.
  std::string s = Count(0x60, text.size());
  for (char16_t c : text) AppendBE(s, c, 2);
  return Raw(s);
}

int Writer::String(std::string_view utf8) {
  for (unsigned char c : utf8) {
    if (c >= 0x80) return Utf16(utf16(utf8));
  }
  return Ascii(utf8);
}

int Writer::Key(const std::string& text) {
  auto it = keys_.find(text);
  if (it != keys_.end()) return it->second;
  // Only strings made through here are shared; a direct String call adds a new object even for
  // equal text.
  return keys_[text] = String(text);
}

int Writer::Uid(uint64_t v, int width) {
  // Unlike Int, a UID marker holds the width minus one: 4 bytes give 0x83, not an exponent.
  std::string s(1, static_cast<char>(0x80 | (width - 1)));
  AppendBE(s, v, width);
  return Raw(s);
}

int Writer::Array(const std::vector<int>& elements) {
  objects_.push_back({Count(0xA0, elements.size()), elements});
  return static_cast<int>(objects_.size() - 1);
}

int Writer::Dict(const std::vector<std::pair<int, int>>& entries) {
  // The format wants all keys before all values: pairs (1,2), (3,4) are stored as 1, 3, 2, 4,
  // while the count stays 2.
  std::vector<int> refs;
  for (const auto& kv : entries) refs.push_back(kv.first);
  for (const auto& kv : entries) refs.push_back(kv.second);
  objects_.push_back({Count(0xD0, entries.size()), std::move(refs)});
  return static_cast<int>(objects_.size() - 1);
}

int Writer::Dict(const std::vector<std::pair<std::string, int>>& entries) {
  std::vector<std::pair<int, int>> refs;
  for (const auto& kv : entries) refs.emplace_back(Key(kv.first), kv.second);
  return Dict(refs);
}

std::string Writer::Count(uint8_t kind, uint64_t n) {
  // The low four bits hold counts up to 14; 15 says an integer object with the count follows. 300
  // ASCII characters start 5F 11 01 2C.
  if (n < 15) return std::string(1, static_cast<char>(kind | n));
  std::string s(1, static_cast<char>(kind | 0x0F));
  int width = n < 0x100 ? 1 : n < 0x10000 ? 2 : n < 0x100000000 ? 4 : 8;
  s.push_back(static_cast<char>(0x10 | log2Width(width)));
  AppendBE(s, n, width);
  return s;
}

std::string Writer::Finish(int top) const {
  // A set size is used as it is, so with the default of 1 object numbers must stay below 256.
  const int refSize = objectRefSize_ > 0 ? objectRefSize_ : objects_.size() < 0x100 ? 1 : 2;
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  offsets.reserve(objects_.size());
  for (const auto& o : objects_) {
    offsets.push_back(out.size());
    out += o.head;
    for (int r : o.refs) AppendBE(out, static_cast<uint64_t>(r), refSize);
  }
  uint64_t tableOffset = out.size();
  // The table lies after every object, so a width that holds its offset holds theirs too.
  int offsetSize = tableOffset < 0x100 ? 1 : tableOffset < 0x10000 ? 2 : 4;
  for (uint64_t off : offsets) AppendBE(out, off, offsetSize);
  // Six unused bytes, two size bytes and three 8-byte numbers make the 32-byte trailer that the
  // kTrailer offsets count back from.
  out.append(6, '\0');
  out.push_back(static_cast<char>(offsetSize));
  out.push_back(static_cast<char>(refSize));
  AppendBE(out, objects_.size(), 8);
  AppendBE(out, static_cast<uint64_t>(top), 8);
  AppendBE(out, tableOffset, 8);
  return out;
}

void PatchTrailer(std::string& plist, size_t fromEnd, uint64_t v) {
  size_t at = plist.size() - fromEnd;
  if (fromEnd == kTrailerOffsetIntSize || fromEnd == kTrailerObjectRefSize) {
    plist[at] = static_cast<char>(v);
    return;
  }
  std::string b;
  AppendBE(b, v, 8);
  plist.replace(at, 8, b);
}

// Keyed archives use UID 0 for nil, so "$null" must be added first; the caller's first Add returns
// 1.
ArchiveBuilder::ArchiveBuilder(Writer& w) : w_(w) { Add(w_.Ascii("$null")); }

int ArchiveBuilder::Add(int writerObject) {
  objects_.push_back(writerObject);
  return static_cast<int>(objects_.size() - 1);
}

int ArchiveBuilder::Class(const std::string& name) {
  auto it = classes_.find(name);
  if (it != classes_.end()) return it->second;
  int cls = Add(w_.Dict(std::vector<std::pair<std::string, int>>{
      {"$classname", w_.Key(name)}, {"$classes", w_.Array({w_.Key(name), w_.Key("NSObject")})}}));
  return classes_[name] = cls;
}

int ArchiveBuilder::Object(const std::string& name, std::vector<std::pair<std::string, int>> entries) {
  entries.emplace_back("$class", U(Class(name)));
  return Add(w_.Dict(entries));
}

int ArchiveBuilder::NSDict(const std::vector<std::pair<std::string, int>>& entries,
                           const std::string& name) {
  // The arrays run in parallel, and keys are strings placed directly, without UIDs. A value that
  // is an archived object must be passed as U(index), not as the bare index.
  std::vector<int> keys, values;
  for (const auto& kv : entries) {
    keys.push_back(w_.Key(kv.first));
    values.push_back(kv.second);
  }
  return Object(name, {{"NS.keys", w_.Array(keys)}, {"NS.objects", w_.Array(values)}});
}

std::string ArchiveBuilder::Finish(int root) {
  std::vector<std::pair<std::string, int>> top;
  if (root >= 0) top.emplace_back("root", U(root));
  int topDict = w_.Dict(top);
  // Takes objects_ as it stands, so every Add, including those made by Class and Object, must come
  // before Finish.
  int objectsArray = w_.Array(objects_);
  int archive =
      w_.Dict(std::vector<std::pair<std::string, int>>{{"$archiver", w_.Key("NSKeyedArchiver")},
                                                       {"$objects", objectsArray},
                                                       {"$top", topDict},
                                                       {"$version", w_.Int(100000, 4)}});
  return w_.Finish(archive);
}

}  // namespace testkit::plist
