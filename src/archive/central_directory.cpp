/*
 * Walks a zip file's central directory with plain reads and collects each entry's name bytes
 * unaltered. ReadRawNames opens the file and passes its size to readNames, which finds the end
 * record, follows it to the directory, and steps through the entries. A failure at any step gives
 * an empty list, never a partial one, so an archive with no entries looks the same as an
 * unreadable one.
 */
#include "archive/central_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace archive {
namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr uint32_t kEntrySignature = 0x02014b50;
constexpr size_t kEndSize = 22;
constexpr size_t kEntrySize = 46;

// Little-endian, for up to 8 bytes: 50 4b 05 06 is folded from the last byte down to 0x06054b50.
uint64_t le(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

bool readAt(int fd, uint64_t offset, size_t n, std::string& out) {
  out.resize(n);
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd, out.data() + done, n - done, static_cast<off_t>(offset + done));
    // pread may return less than asked, hence the loop; 0 means end of file and must fail, or the
    // loop would not end.
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

std::vector<std::string> readNames(int fd, uint64_t fileSize) {
  // The end record sits in the last 22 bytes plus at most a 64 KiB comment.
  uint64_t tailSize = std::min<uint64_t>(fileSize, kEndSize + 0xFFFF);
  std::string tail;
  if (tailSize < kEndSize || !readAt(fd, fileSize - tailSize, tailSize, tail)) return {};
  const auto* t = reinterpret_cast<const unsigned char*>(tail.data());
  size_t at = tailSize - kEndSize + 1;
  // Tests from the last place a whole record fits down to 0, so the match nearest the file's end
  // wins.
  do {
    --at;
    if (le(t + at, 4) == kEndSignature) break;
  } while (at > 0);
  if (le(t + at, 4) != kEndSignature) return {};
  uint64_t endOffset = fileSize - tailSize + at;
  uint64_t count = le(t + at + 10, 2);
  uint64_t dirSize = le(t + at + 12, 4);
  uint64_t dirOffset = le(t + at + 16, 4);
  // One marker is enough to take all three values from the zip64 record, whose locator is the 20
  // bytes just before the end record.
  if (count == 0xFFFF || dirSize == 0xFFFFFFFF || dirOffset == 0xFFFFFFFF) {
    std::string loc, end64;
    if (endOffset < 20 || !readAt(fd, endOffset - 20, 20, loc)) return {};
    const auto* l = reinterpret_cast<const unsigned char*>(loc.data());
    if (le(l, 4) != kEnd64LocatorSignature) return {};
    uint64_t end64Offset = le(l + 8, 8);
    if (end64Offset > fileSize || !readAt(fd, end64Offset, 56, end64)) return {};
    const auto* e = reinterpret_cast<const unsigned char*>(end64.data());
    if (le(e, 4) != kEnd64Signature) return {};
    count = le(e + 32, 8);
    dirSize = le(e + 40, 8);
    dirOffset = le(e + 48, 8);
  }
  // Every entry takes 46 bytes at least; the directory lies inside the file.
  if (dirOffset > fileSize || dirSize > fileSize - dirOffset || count > dirSize / kEntrySize) {
    return {};
  }
  std::string dir;
  if (!readAt(fd, dirOffset, static_cast<size_t>(dirSize), dir)) return {};
  const auto* d = reinterpret_cast<const unsigned char*>(dir.data());
  std::vector<std::string> names;
  // The check above bounds count by the directory's size, so this cannot reserve for an absurd
  // declared count.
  names.reserve(static_cast<size_t>(count));
  size_t pos = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (dirSize - pos < kEntrySize || le(d + pos, 4) != kEntrySignature) return {};
    size_t nameLen = static_cast<size_t>(le(d + pos + 28, 2));
    size_t rest = nameLen + static_cast<size_t>(le(d + pos + 30, 2)) +
                  static_cast<size_t>(le(d + pos + 32, 2));
    // The check above leaves at least 46 bytes after pos, so this subtraction cannot wrap.
    if (dirSize - pos - kEntrySize < rest) return {};
    // The explicit length keeps NUL bytes in the name.
    names.emplace_back(dir.data() + pos + kEntrySize, nameLen);
    pos += kEntrySize + rest;
  }
  return names;
}

}  // namespace

std::vector<std::string> ReadRawNames(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st;
  std::vector<std::string> names;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    names = readNames(fd, static_cast<uint64_t>(st.st_size));
  }
  ::close(fd);
  return names;
}

}  // namespace archive
