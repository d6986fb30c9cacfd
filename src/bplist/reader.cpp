// Binary property list reader.
//
// The reader keeps the forgiving read rules of the format's usual readers:
// a fixed-width value that runs past the end of the data reads as zero, and
// only a marker read reports the end of the data. It is strict where
// trusting the data would cost memory or stack: every count is checked
// against the bytes left before anything is allocated, containers that
// contain themselves are refused, and nesting and expansion are capped.
#include "bplist/reader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace bplist {
namespace {

constexpr std::string_view kMagic = "bplist";
constexpr size_t kTrailerSize = 32;

// Seconds since 2001-01-01 of the first and last instants that have a
// four-digit year (0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z).
constexpr double kMinDateSeconds = -62135596800.0 - ReferenceDateOffset;
constexpr double kMaxDateSeconds = 253402300799.0 - ReferenceDateOffset;

bool validRefSize(uint64_t size) {
  return size == 1 || size == 2 || size == 4 || size == 8 || size == 16;
}

std::string indexFault(uint64_t index, uint64_t length) {
  return "runtime error: index out of range [" + std::to_string(index) + "] with length " +
         std::to_string(length);
}

class Parser {
 public:
  Parser(std::string_view data, std::string& fault)
      : data_(data), fault_(fault), maxWeight_(MaxWeight(data.size())) {}

  support::Result<ObjectPtr> decode();

 private:
  // ---- cursor ----

  // Reads n bytes at the cursor. A read that would run past the end
  // consumes what is left and yields nullptr: the caller's value stays zero.
  const char* read(uint64_t n) {
    if (pos_ > data_.size() || n > data_.size() - pos_) {
      pos_ = std::max<uint64_t>(pos_, data_.size());
      return nullptr;
    }
    const char* p = data_.data() + pos_;
    pos_ += n;
    return p;
  }

  uint64_t readUint(unsigned n) {
    const char* p = read(n);
    if (p == nullptr) return 0;
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = v << 8 | static_cast<uint8_t>(p[i]);
    return v;
  }

  uint64_t remaining() const { return pos_ < data_.size() ? data_.size() - pos_ : 0; }

  // An unsigned big-endian number of 1, 2, 4, 8 or 16 bytes; of 16 bytes
  // only the low half is kept.
  support::Result<uint64_t> readRef(uint64_t size) {
    switch (size) {
      case 1:
      case 2:
      case 4:
      case 8:
        return readUint(static_cast<unsigned>(size));
      case 16:
        (void)readUint(8);
        return readUint(8);
      default:
        return ErrIllegalIntSize;
    }
  }

  // The count of a data, string, array or dictionary: the marker's low four
  // bits, or with 15 there a following integer object's value.
  support::Result<uint64_t> readRefSize(uint8_t marker) {
    if ((marker & 0x0F) != 0x0F) return uint64_t{marker & 0x0Fu};
    uint64_t b = readUint(1);
    return readRef(uint64_t{1} << (b & 0x0F));
  }

  // ---- objects ----

  support::Error fault(std::string description) {
    fault_ = std::move(description);
    return ErrFault;
  }

  // The object of offset-table entry `index` (checked by the caller).
  support::Result<ObjectPtr> readObject(uint64_t index);
  support::Result<ObjectPtr> parseObject(uint64_t position);
  support::Result<ObjectPtr> parseBytes(uint8_t marker, ObjType type);
  support::Result<ObjectPtr> parseUTF16(uint8_t marker);
  support::Result<ObjectPtr> parseArray(uint8_t marker);
  support::Result<ObjectPtr> parseDictionary(uint8_t marker);
  // Reads count object numbers onto refs_ and checks each against the
  // offset table. The caller reads them from refs_ at the returned start
  // and pops them once done: nested containers push theirs above.
  support::Result<size_t> parseRefs(uint64_t count);
  // Which entry of the table stands for each entry's position (see cache_).
  void indexPositions();
  // Objects may overlap in the data (an offset can point into another
  // object's bytes), so while each string, data block or container is
  // bounded by the data's size, their total is not: a few hundred kilobytes
  // of nested long-string headers would decode into gigabytes. Every byte
  // and container slot read is therefore charged against the same bound as
  // the expanded graph before it is allocated.
  support::Error charge(uint64_t units) {
    if (units > maxWeight_ - charged_) {
      return fault("objects read expand beyond " + std::to_string(maxWeight_) + " bytes");
    }
    charged_ += units;
    return {};
  }
  support::Result<ObjectPtr> checkWeight(ObjectPtr o) {
    if (o->Weight() > maxWeight_) {
      return fault("object graph expands beyond " + std::to_string(maxWeight_) + " bytes");
    }
    return o;
  }

  std::string_view data_;
  std::string& fault_;
  uint64_t maxWeight_;
  uint64_t charged_ = 0;  // see charge()
  uint64_t pos_ = 0;
  uint64_t objectRefSize_ = 0;
  // The tables below are sized once per decode and go where its objects
  // go (see Memory()); the reference stack, which grows and shrinks, stays
  // on the heap.
  std::pmr::vector<uint64_t> refTable_{Memory()};
  // Objects are read once per position and shared: two entries of the
  // table at one position are one object. same_[i] is the first entry at
  // entry i's position; cache_ and state_ are kept under that entry. A
  // reference met while its entry is still kReading is a container that
  // contains itself.
  enum State : uint8_t { kUnread, kReading, kRead };
  std::pmr::vector<size_t> same_{Memory()};
  std::pmr::vector<ObjectPtr> cache_{Memory()};
  std::pmr::vector<State> state_{Memory()};
  std::vector<uint64_t> refs_;  // see parseRefs
  std::string utf8_;            // see parseUTF16
  int depth_ = 0;
};

support::Result<ObjectPtr> Parser::decode() {
  // Header: a short read leaves it zero, which fails the check below.
  char header[8] = {};
  if (data_.size() >= sizeof header) std::memcpy(header, data_.data(), sizeof header);
  if (std::string_view(header, 6) != kMagic || header[6] != '0' || header[7] != '0') {
    return ErrInvalidHeader;
  }

  // Trailer: data too short to hold one cannot be positioned at all.
  if (data_.size() < kTrailerSize) return ErrInvalidTrailer;
  pos_ = data_.size() - kTrailerSize + 6;  // reserved bytes and sort version skipped
  uint64_t offsetIntSize = readUint(1);
  objectRefSize_ = readUint(1);
  uint64_t objectCount = readUint(8);
  uint64_t topIndex = readUint(8);
  uint64_t offsetTableOffset = readUint(8);

  // The offset table must lie inside the data before it is allocated.
  if (objectCount > 0) {
    if (!validRefSize(offsetIntSize)) return ErrIllegalIntSize;
    if (offsetTableOffset > data_.size() ||
        objectCount > (data_.size() - offsetTableOffset) / offsetIntSize) {
      return ErrInvalidTrailer;
    }
  }
  pos_ = offsetTableOffset;
  refTable_.reserve(objectCount);
  for (uint64_t i = 0; i < objectCount; ++i) {
    auto ref = readRef(offsetIntSize);
    if (!ref.ok()) return ref.error();
    refTable_.push_back(*ref);
  }

  indexPositions();
  for (uint64_t i = 0; i < objectCount; ++i) {
    auto o = readObject(i);
    if (!o.ok()) return o.error();
  }
  if (topIndex >= objectCount) return fault(indexFault(topIndex, objectCount));
  return readObject(topIndex);
}

void Parser::indexPositions() {
  const size_t n = refTable_.size();
  same_.resize(n);
  cache_.assign(n, nullptr);
  state_.assign(n, kUnread);
  // Writers put objects in table order, so positions usually rise and no
  // two entries share one; otherwise entries are grouped by position.
  bool rising = true;
  for (size_t i = 0; i < n; ++i) {
    same_[i] = i;
    if (i > 0 && refTable_[i] <= refTable_[i - 1]) rising = false;
  }
  if (rising) return;
  std::pmr::vector<size_t> order(same_, Memory());
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return refTable_[a] < refTable_[b]; });
  for (size_t k = 1; k < n; ++k) {
    if (refTable_[order[k]] == refTable_[order[k - 1]]) same_[order[k]] = same_[order[k - 1]];
  }
}

support::Result<ObjectPtr> Parser::readObject(uint64_t index) {
  const size_t slot = same_[index];
  if (state_[slot] == kRead) return cache_[slot];
  const uint64_t position = refTable_[index];
  if (state_[slot] == kReading) {
    return fault("container at offset " + std::to_string(position) + " contains itself");
  }
  state_[slot] = kReading;
  auto o = parseObject(position);
  if (!o.ok()) return o;
  state_[slot] = kRead;
  cache_[slot] = *o;
  return o;
}

support::Result<ObjectPtr> Parser::parseObject(uint64_t position) {
  // Marker: unlike any other read, running out of data here is an error.
  if (position >= data_.size()) return ErrEOF;
  pos_ = position;
  auto marker = static_cast<uint8_t>(data_[pos_++]);
  uint8_t low = marker & 0x0F;
  switch (marker >> 4) {
    case 0x0:
      if (marker == 0x08) return NewBooleanObj(false);
      if (marker == 0x09) return NewBooleanObj(true);
      return ErrUnknownMarker;
    case 0x1: {
      if (low >= 5) return ErrIllegalIntSize;
      auto v = readRef(uint64_t{1} << low);
      if (!v.ok()) return v.error();
      // Widths below 8 are unsigned; 8 bytes (and the low half of 16) are
      // two's complement.
      return NewIntegerObj(static_cast<int64_t>(*v));
    }
    case 0x2:
      if (low == 2) return NewRealObj(std::bit_cast<float>(static_cast<uint32_t>(readUint(4))));
      if (low == 3) return NewRealObj(std::bit_cast<double>(readUint(8)));
      return ErrIllegalFloatSize;
    case 0x3: {
      double seconds = std::bit_cast<double>(readUint(8));
      // Truncated toward zero. NaN reads as the reference date itself and
      // anything outside the years 1 to 9999 as the nearest bound, so that
      // every date keeps its four-digit RFC 3339 form.
      if (std::isnan(seconds)) seconds = 0;
      seconds = std::clamp(std::trunc(seconds), kMinDateSeconds, kMaxDateSeconds);
      return NewDateObj(static_cast<int64_t>(seconds));
    }
    case 0x4:
      return parseBytes(marker, DataType);
    case 0x5:
      return parseBytes(marker, StringType);
    case 0x6:
      return parseUTF16(marker);
    case 0x8: {
      if (low != 0 && low != 1 && low != 3 && low != 7 && low != 15) return ErrIllegalIntSize;
      auto v = readRef(uint64_t{low} + 1);
      if (!v.ok()) return v.error();
      return NewUIDObj(static_cast<int64_t>(*v));
    }
    case 0xA:
      return parseArray(marker);
    case 0xD:
      return parseDictionary(marker);
    default:
      return ErrUnknownMarker;
  }
}

support::Result<ObjectPtr> Parser::parseBytes(uint8_t marker, ObjType type) {
  auto count = readRefSize(marker);
  if (!count.ok()) return count.error();
  if (*count > remaining()) return ErrCountExceedsData;
  if (support::Error err = charge(*count)) return err;
  std::string_view bytes(read(*count), *count);
  if (type == DataType) return NewDataObj(bytes);
  return NewStringObj(bytes);
}

void appendUTF8(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | r >> 6));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | r >> 12));
    out.push_back(static_cast<char>(0x80 | (r >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | r >> 18));
    out.push_back(static_cast<char>(0x80 | (r >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

support::Result<ObjectPtr> Parser::parseUTF16(uint8_t marker) {
  auto count = readRefSize(marker);
  if (!count.ok()) return count.error();
  if (*count > remaining() / 2) return ErrCountExceedsData;
  // Up to three UTF-8 bytes per unit.
  if (support::Error err = charge(*count * 3)) return err;
  const char* p = read(*count * 2);
  auto unit = [p](uint64_t i) -> uint32_t {
    return static_cast<uint32_t>(static_cast<uint8_t>(p[2 * i]) << 8 |
                                 static_cast<uint8_t>(p[2 * i + 1]));
  };
  // Built in a buffer kept for the decode, then copied into the object.
  std::string& text = utf8_;
  text.clear();
  text.reserve(*count * 3);
  constexpr uint32_t kReplacement = 0xFFFD;
  for (uint64_t i = 0; i < *count; ++i) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < *count) {
      uint32_t next = unit(i + 1);
      if (next >= 0xDC00 && next < 0xE000) {
        appendUTF8(text, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    appendUTF8(text, u >= 0xD800 && u < 0xE000 ? kReplacement : u);
  }
  return NewStringObj(text);
}

support::Result<size_t> Parser::parseRefs(uint64_t count) {
  const size_t start = refs_.size();
  refs_.reserve(start + count);
  for (uint64_t i = 0; i < count; ++i) {
    auto n = readRef(objectRefSize_);
    if (!n.ok()) return n.error();
    refs_.push_back(*n);
  }
  for (size_t i = start; i < refs_.size(); ++i) {
    if (refs_[i] >= refTable_.size()) return fault(indexFault(refs_[i], refTable_.size()));
  }
  return start;
}

support::Result<ObjectPtr> Parser::parseArray(uint8_t marker) {
  auto count = readRefSize(marker);
  if (!count.ok()) return count.error();
  if (*count > 0) {
    if (!validRefSize(objectRefSize_)) return ErrIllegalIntSize;
    if (*count > remaining() / objectRefSize_) return ErrCountExceedsData;
  }
  if (support::Error err = charge(*count)) return err;
  auto refs = parseRefs(*count);
  if (!refs.ok()) return refs.error();
  if (++depth_ > MaxDepth)
    return fault("containers nested deeper than " + std::to_string(MaxDepth) + " levels");
  const size_t start = *refs;
  Array elements(Memory());
  elements.reserve(*count);
  for (uint64_t i = 0; i < *count; ++i) {
    auto e = readObject(refs_[start + i]);
    if (!e.ok()) return e;
    elements.push_back(std::move(*e));
  }
  refs_.resize(start);
  --depth_;
  return checkWeight(NewArrayObj(std::move(elements)));
}

support::Result<ObjectPtr> Parser::parseDictionary(uint8_t marker) {
  auto count = readRefSize(marker);
  if (!count.ok()) return count.error();
  if (*count > 0) {
    if (!validRefSize(objectRefSize_)) return ErrIllegalIntSize;
    if (*count > remaining() / objectRefSize_ / 2) return ErrCountExceedsData;
  }
  if (support::Error err = charge(*count * 2)) return err;
  auto refs = parseRefs(*count * 2);
  if (!refs.ok()) return refs.error();
  if (++depth_ > MaxDepth)
    return fault("containers nested deeper than " + std::to_string(MaxDepth) + " levels");
  const size_t start = *refs;
  Dictionary entries(Memory());
  for (uint64_t i = 0; i < *count; ++i) {
    auto key = readObject(refs_[start + i]);
    if (!key.ok()) return key;
    auto value = readObject(refs_[start + *count + i]);
    if (!value.ok()) return value;
    entries.insert_or_assign((*key)->ObjectKey(), std::move(*value));
  }
  refs_.resize(start);
  --depth_;
  return checkWeight(NewDictionaryObj(std::move(entries)));
}

}  // namespace

uint64_t MaxWeight(size_t dataSize) {
  constexpr uint64_t kBase = uint64_t{1} << 20;
  constexpr uint64_t kPerByte = 16;
  uint64_t size = dataSize;
  if (size > (std::numeric_limits<uint64_t>::max() - kBase) / kPerByte) {
    return std::numeric_limits<uint64_t>::max();
  }
  return kBase + kPerByte * size;
}

support::Result<ObjectPtr> Decoder::Decode() {
  fault_.clear();
  Parser p(data_, fault_);
  return p.decode();
}

}  // namespace bplist
