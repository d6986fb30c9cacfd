#include "archive/directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace archive {

const support::Error ErrNotZip = support::Sentinel("Not a zip archive");
const support::Error ErrInconsistent = support::Sentinel("Zip archive inconsistent");
const support::Error ErrMultiDisk = support::Sentinel("Multi-disk zip archives not supported");
const support::Error ErrEncrypted = support::Sentinel("Encryption method not supported");
const support::Error ErrMethod = support::Sentinel("Compression method not supported");

namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr uint32_t kLocatorSignature = 0x07064b50;
constexpr size_t kLocalSize = 30;
constexpr size_t kCentralSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kLocatorSize = 20;
constexpr size_t kEnd64Size = 56;
constexpr uint16_t kZip64Extra = 0x0001;
// The method of entries encrypted with AES.
constexpr uint16_t kAesMethod = 99;
constexpr uint16_t kFlagEncrypted = 1 << 0;
constexpr uint16_t kFlagDescriptor = 1 << 3;
constexpr uint16_t kFlagStrongEncryption = 1 << 6;
// A data descriptor: the CRC-32 and two 32-bit sizes, at least; a signature
// and 64-bit sizes, at most.
constexpr uint64_t kMinDescriptor = 12;
constexpr uint64_t kMaxDescriptor = 24;

uint64_t le(const char* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

support::Error inconsistent(std::string_view what) { return support::Wrap(ErrInconsistent, what); }

support::Error readFailed() { return support::Wrap(ErrInconsistent, "archive ends early"); }

// The values of a zip64 extended-information field: each one is present only
// where the fixed field holds its marker, in this order.
struct Zip64Values {
  uint64_t* size;
  uint64_t* compSize;
  uint64_t* offset;  // null in local headers
};

// Replaces the marked values from the zip64 field of an extra block. False
// when a marked value has no field to come from.
bool applyZip64(std::string_view extra, const Zip64Values& v) {
  bool needSize = *v.size == 0xFFFFFFFF;
  bool needComp = *v.compSize == 0xFFFFFFFF;
  bool needOffset = v.offset && *v.offset == 0xFFFFFFFF;
  if (!needSize && !needComp && !needOffset) return true;
  size_t pos = 0;
  // Blocks that do not parse end the walk: some writers pad the extra
  // block with bytes of their own.
  while (extra.size() - pos >= 4) {
    uint16_t id = static_cast<uint16_t>(le(extra.data() + pos, 2));
    size_t len = static_cast<size_t>(le(extra.data() + pos + 2, 2));
    pos += 4;
    if (extra.size() - pos < len) break;
    if (id == kZip64Extra) {
      std::string_view f = extra.substr(pos, len);
      size_t at = 0;
      auto take = [&](uint64_t* out) {
        if (f.size() - at < 8) return false;
        *out = le(f.data() + at, 8);
        at += 8;
        return true;
      };
      return (!needSize || take(v.size)) && (!needComp || take(v.compSize)) &&
             (!needOffset || take(v.offset));
    }
    pos += len;
  }
  return false;
}

// Whether an extra block is a sequence of whole fields.
bool parses(std::string_view extra) {
  size_t pos = 0;
  while (extra.size() - pos >= 4) {
    size_t len = static_cast<size_t>(le(extra.data() + pos + 2, 2));
    if (extra.size() - pos - 4 < len) return false;
    pos += 4 + len;
  }
  return pos == extra.size();
}

// Where the directory is, from the end record (and the zip64 one).
struct DirectoryPlace {
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t entries = 0;
  uint64_t end = 0;  // where the (zip64) end record begins
};

// Where the last end-record signature in tail[0, size) starts, among the
// places a whole end record fits; kNone when there is none.
constexpr size_t kNone = static_cast<size_t>(-1);
size_t lastEndSignature(const char* tail, size_t size) {
  for (size_t at = size - kEndSize + 1; at > 0;) {
    --at;
    if (le(tail + at, 4) == kEndSignature) return at;
  }
  return kNone;
}

support::Result<DirectoryPlace> findDirectory(const File& file) {
  uint64_t fileSize = file.size();
  if (fileSize < kEndSize) return ErrNotZip;
  // The end record sits in the last 22 bytes plus at most a 64 KiB comment.
  // Readers that scan from the end take the last signature they meet: that
  // one must be the end record, so a record hidden in the comment is never
  // read in place of the real one. Archives rarely carry a comment, so the
  // last few hundred bytes are searched first, on the stack; only when the
  // record is not among them is the whole 64 KiB read. Scanning backwards,
  // the first match in the short window is the first match in the long one.
  char shortTail[512];
  std::string longTail;
  const char* tail = shortTail;
  size_t tailSize = static_cast<size_t>(std::min<uint64_t>(fileSize, sizeof shortTail));
  uint64_t tailStart = fileSize - tailSize;
  if (!file.readAt(tailStart, shortTail, tailSize)) return readFailed();
  size_t at = lastEndSignature(tail, tailSize);
  if (at == kNone && tailSize < fileSize && tailSize < kEndSize + 0xFFFF) {
    tailSize = static_cast<size_t>(std::min<uint64_t>(fileSize, kEndSize + 0xFFFF));
    tailStart = fileSize - tailSize;
    longTail.resize(tailSize);
    if (!file.readAt(tailStart, longTail.data(), tailSize)) return readFailed();
    tail = longTail.data();
    at = lastEndSignature(tail, tailSize);
  }
  if (at == kNone) return ErrNotZip;
  const char* e = tail + at;
  uint64_t endOffset = tailStart + at;
  if (endOffset + kEndSize + le(e + 20, 2) != fileSize) {
    return inconsistent("the end record's comment does not reach the end of the file");
  }
  uint64_t disk = le(e + 4, 2), dirDisk = le(e + 6, 2);
  uint64_t diskEntries = le(e + 8, 2);
  DirectoryPlace place{le(e + 16, 4), le(e + 12, 4), le(e + 10, 2), endOffset};

  char loc[kLocatorSize];
  if (endOffset >= kLocatorSize && file.readAt(endOffset - kLocatorSize, loc, kLocatorSize) &&
      le(loc, 4) == kLocatorSignature) {
    uint64_t end64 = le(loc + 8, 8);
    if (le(loc + 4, 4) != 0 || le(loc + 16, 4) > 1) return ErrMultiDisk;
    char z[kEnd64Size];
    if (end64 > endOffset - kLocatorSize || endOffset - kLocatorSize - end64 < kEnd64Size ||
        !file.readAt(end64, z, kEnd64Size) || le(z, 4) != kEnd64Signature ||
        end64 + 12 + le(z + 4, 8) != endOffset - kLocatorSize) {
      return inconsistent("the zip64 end record is not where its locator points");
    }
    uint64_t disk64 = le(z + 16, 4), dirDisk64 = le(z + 20, 4);
    uint64_t diskEntries64 = le(z + 24, 8);
    DirectoryPlace place64{le(z + 48, 8), le(z + 40, 8), le(z + 32, 8), end64};
    // The 32-bit fields agree with the zip64 record or hold the marker.
    auto agrees = [](uint64_t v32, uint64_t marker, uint64_t v64) {
      return v32 == marker || v32 == v64;
    };
    if (!agrees(place.offset, 0xFFFFFFFF, place64.offset) ||
        !agrees(place.size, 0xFFFFFFFF, place64.size) ||
        !agrees(place.entries, 0xFFFF, place64.entries) ||
        !agrees(diskEntries, 0xFFFF, diskEntries64) || !agrees(disk, 0xFFFF, disk64) ||
        !agrees(dirDisk, 0xFFFF, dirDisk64)) {
      return inconsistent("the end record disagrees with the zip64 end record");
    }
    place = place64;
    disk = disk64;
    dirDisk = dirDisk64;
    diskEntries = diskEntries64;
  }
  if (disk != 0 || dirDisk != 0 || diskEntries != place.entries) return ErrMultiDisk;
  if (place.offset > place.end || place.end - place.offset != place.size) {
    return inconsistent("the directory does not end where the end record begins");
  }
  if (place.entries > place.size / kCentralSize) {
    return inconsistent("the directory is too small for its entries");
  }
  return place;
}

// Reads an entry's local header: sets where its data begins when the header
// is there at all, and returns the fault when it disagrees with the
// directory record.
support::Error checkLocal(const File& file, uint64_t dirOffset, Record& r, uint16_t flags,
                          bool& located) {
  located = false;
  char h[kLocalSize];
  if (r.localOffset > dirOffset || dirOffset - r.localOffset < kLocalSize ||
      !file.readAt(r.localOffset, h, kLocalSize)) {
    return inconsistent("local header outside the archive");
  }
  if (le(h, 4) != kLocalSignature) return inconsistent("no local header where the directory points");
  size_t nameLen = static_cast<size_t>(le(h + 26, 2));
  size_t extraLen = static_cast<size_t>(le(h + 28, 2));
  uint64_t dataOffset = r.localOffset + kLocalSize + nameLen + extraLen;
  if (dataOffset > dirOffset) return inconsistent("local header outside the archive");
  std::string rest(nameLen + extraLen, '\0');
  if (!file.readAt(r.localOffset + kLocalSize, rest.data(), rest.size())) return readFailed();
  r.dataOffset = dataOffset;
  located = true;
  if (std::string_view(rest).substr(0, nameLen) != r.name) {
    return inconsistent("local header names another entry");
  }
  uint16_t localFlags = static_cast<uint16_t>(le(h + 6, 2));
  constexpr uint16_t kCompared = kFlagEncrypted | kFlagDescriptor | kFlagStrongEncryption;
  if ((localFlags & kCompared) != (flags & kCompared)) {
    return inconsistent("local header flags differ from the directory's");
  }
  if (le(h + 8, 2) != r.method) return inconsistent("local header method differs from the directory's");
  uint32_t crc = static_cast<uint32_t>(le(h + 14, 4));
  uint64_t compSize = le(h + 18, 4), size = le(h + 22, 4);
  if (!applyZip64(std::string_view(rest).substr(nameLen), {&size, &compSize, nullptr})) {
    return inconsistent("local header lacks its zip64 sizes");
  }
  // With a data descriptor the local header may leave the CRC-32 and sizes
  // at zero; whatever it does state must agree.
  bool descriptor = flags & kFlagDescriptor;
  auto agrees = [&](uint64_t local, uint64_t central) {
    return local == central || (descriptor && local == 0);
  };
  if (!agrees(crc, r.crc) || !agrees(compSize, r.compSize) || !agrees(size, r.size)) {
    return inconsistent("local header sizes or CRC-32 differ from the directory's");
  }
  return {};
}

// Whether gap bytes between one entry's data (or the file's start) and the
// next structure are its data descriptor.
bool fits(uint64_t gap, bool descriptor) {
  return descriptor ? gap >= kMinDescriptor && gap <= kMaxDescriptor : gap == 0;
}

}  // namespace

support::Result<File> File::Open(const std::string& path) {
  auto failed = [&](int errnum) {
    return support::New("open " + path + ": " + support::SystemReason(errnum));
  };
  // Non-blocking, so that a FIFO given as the document does not hang the
  // open; it is refused below like anything that is not a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return failed(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int errnum = errno;
    ::close(fd);
    return failed(errnum);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return failed(EISDIR);
    return support::New("open " + path + ": not a regular file");
  }
  return File(fd, static_cast<uint64_t>(st.st_size));
}

File::File(File&& o) noexcept : fd_(std::exchange(o.fd_, -1)), size_(o.size_) {}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

bool File::readAt(uint64_t offset, char* dst, size_t n) const {
  if (offset > size_ || n > size_ - offset) return false;
  while (n > 0) {
    ssize_t got = ::pread(fd_, dst, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    dst += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

support::Result<std::vector<Record>> ReadDirectory(const File& file) {
  auto place = findDirectory(file);
  if (!place.ok()) return place.error();
  std::string dir(static_cast<size_t>(place->size), '\0');
  if (!file.readAt(place->offset, dir.data(), dir.size())) return readFailed();

  std::vector<Record> records;
  records.reserve(static_cast<size_t>(place->entries));
  // Every entry's span in the file: its local header and its data, and
  // whether a data descriptor follows.
  struct Span {
    uint64_t begin, end;
    bool descriptor;
  };
  std::vector<Span> spans;
  spans.reserve(records.capacity());
  size_t pos = 0;
  for (uint64_t i = 0; i < place->entries; ++i) {
    const char* c = dir.data() + pos;
    if (dir.size() - pos < kCentralSize || le(c, 4) != kCentralSignature) {
      return inconsistent("the directory holds fewer entries than the end record declares");
    }
    size_t nameLen = static_cast<size_t>(le(c + 28, 2));
    size_t extraLen = static_cast<size_t>(le(c + 30, 2));
    size_t commentLen = static_cast<size_t>(le(c + 32, 2));
    if (dir.size() - pos - kCentralSize < nameLen + extraLen + commentLen) {
      return inconsistent("a directory entry runs past the directory");
    }
    Record r;
    r.name.assign(c + kCentralSize, nameLen);
    uint16_t flags = static_cast<uint16_t>(le(c + 8, 2));
    r.method = static_cast<uint16_t>(le(c + 10, 2));
    r.crc = static_cast<uint32_t>(le(c + 16, 4));
    r.compSize = le(c + 20, 4);
    r.size = le(c + 24, 4);
    uint64_t diskStart = le(c + 34, 2);
    r.localOffset = le(c + 42, 4);
    std::string_view extra(c + kCentralSize + nameLen, extraLen);
    r.extraParses = parses(extra);
    if (!applyZip64(extra, {&r.size, &r.compSize, &r.localOffset})) {
      return inconsistent("a directory entry lacks its zip64 values");
    }
    // A disk number of 0xFFFF would have its own zip64 field; an archive on
    // one disk never needs it.
    if (diskStart != 0) return ErrMultiDisk;
    pos += kCentralSize + nameLen + extraLen + commentLen;

    bool located = false;
    r.fault = checkLocal(file, place->offset, r, flags, located);
    if (!located) return r.fault;
    if (r.compSize > place->offset - r.dataOffset) {
      return inconsistent("an entry's data reaches into the directory");
    }
    bool descriptor = flags & kFlagDescriptor;
    Span span{r.localOffset, r.dataOffset + r.compSize, descriptor};
    if (!r.fault && ((flags & (kFlagEncrypted | kFlagStrongEncryption)) || r.method == kAesMethod)) {
      r.fault = ErrEncrypted;
    }
    if (!r.fault && r.method != kStored && r.method != kDeflated) r.fault = ErrMethod;
    spans.push_back(span);
    records.push_back(std::move(r));
  }
  if (pos != dir.size()) return inconsistent("the directory holds more than its entries");

  // The entries and the directory fill the file from its first byte, one
  // after the other: no two entries share a byte, and there is no byte that
  // no entry accounts for, where another reader could find a header of its
  // own. After an entry with a data descriptor come 12 to 24 bytes of it.
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  uint64_t at = 0;
  bool descriptor = false;
  for (const Span& span : spans) {
    if (span.begin < at) return inconsistent("entries overlap");
    if (!fits(span.begin - at, descriptor)) return inconsistent("bytes outside every entry");
    at = span.end;
    descriptor = span.descriptor;
  }
  if (!fits(place->offset - at, descriptor)) return inconsistent("bytes outside every entry");
  return records;
}

}  // namespace archive
