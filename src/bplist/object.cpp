/*
 * Builds property-list values and turns them into text, JSON, plain values and evaluated trees.
 * The factories go through Object::make, which draws on Memory(), then fill int_ or content_ and
 * hand the object out as const. The kind in type_ afterwards decides which of those two fields a
 * method reads, so a factory and the switch cases for its kind must agree. Container weights are
 * summed from the children's stored weights, so children are finished first. Scratch redirects
 * Memory() for one thread, and its nesting count decides when the arena is reset.
 */
#include "bplist/object.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "bplist/keyed_archive.h"
#include "support/memory.h"
#include "support/numbers.h"
#include "support/quote.h"

namespace bplist {
namespace {

// Unix seconds of 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
constexpr int64_t kMinUnixSeconds = -62135596800;
constexpr int64_t kMaxUnixSeconds = 253402300799;

// Compares against the room left before adding, so the sum cannot wrap. A weight that reaches the
// maximum stays there and still exceeds a smaller limit, where a wrapped one would look small.
uint64_t addSaturating(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void appendDecimal(std::string& out, int64_t v) {
  char buf[24];
  int n = 0;
  // Negating in unsigned arithmetic also covers the smallest int64_t, whose magnitude does not fit
  // in an int64_t. The digits then come out lowest first and are copied back in reverse.
  uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  do {
    buf[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (v < 0) out.push_back('-');
  while (n > 0) out.push_back(buf[--n]);
}

// Writes exactly width digits, padded with zeros: 7 at width 2 gives 07. The value must not be
// negative, width may not exceed the 8-byte buffer, and higher digits that do not fit are dropped.
void appendDigits(std::string& out, int64_t v, int width) {
  char buf[8];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  out.append(buf, static_cast<size_t>(width));
}

// RFC 3339 in UTC with the zone written Z; dates are clamped to years
// 1..9999 when built, so the year always has four digits.
void appendRFC3339(std::string& out, int64_t unixSeconds) {
  int64_t days = unixSeconds / 86400;
  int64_t rem = unixSeconds % 86400;
  // Division truncates toward zero, so instants before 1970 need moving to the previous day. For
  // -1 the remainder becomes 86399 and the day -1, which is 1969-12-31T23:59:59Z.
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  // Civil date from a day count (proleptic Gregorian, eras of 400 years).
  int64_t z = days + 719468;
  // Here z counts days from 0000-03-01. Starting years in March puts the leap day last, so it
  // shifts no month within the year. For Unix second 0, z is 719468, era 4 and doe 135080.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // Takes out the leap days passed so far, so that dividing by 365 gives the year within the era.
  // With doe 135080 this is (135080 - 92 + 3 - 0) / 365 = 369, hence y = 1969 and doy = 306.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Five months from March on hold 153 days, which lets one linear formula find the month, with 0
  // for March. A doy of 306 gives mp 10, d 1 and m 1.
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year but belong to the next calendar year, so the
  // example's 1969 becomes 1970-01-01.
  if (m <= 2) y += 1;
  appendDigits(out, y, 4);
  out.push_back('-');
  appendDigits(out, m, 2);
  out.push_back('-');
  appendDigits(out, d, 2);
  out.push_back('T');
  appendDigits(out, rem / 3600, 2);
  out.push_back(':');
  appendDigits(out, rem / 60 % 60, 2);
  out.push_back(':');
  appendDigits(out, rem % 60, 2);
  out.push_back('Z');
}

void appendBase64(std::string& out, std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(in[i]) << 16 | static_cast<uint8_t>(in[i + 1]) << 8 |
                 static_cast<uint8_t>(in[i + 2]);
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out.push_back(kAlphabet[v >> 6 & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // One or two bytes are left over. The missing low bits are zero and padding fills the group to
  // four characters: the single byte M (0x4D) becomes TQ==.
  if (size_t left = in.size() - i; left > 0) {
    uint32_t v = static_cast<uint8_t>(in[i]) << 16;
    if (left == 2) v |= static_cast<uint8_t>(in[i + 1]) << 8;
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out.push_back(left == 2 ? kAlphabet[v >> 6 & 63] : '=');
    out.push_back('=');
  }
}

// Dictionary keys are written as JSON strings; keys holding quotes,
// backslashes or control bytes are escaped so the text stays valid JSON.
void appendJSONKey(std::string& out, std::string_view key) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : key) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20) {
      out.append("\\u00");
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    } else {
      // Bytes from 0x80 up are copied unchanged, which keeps multi-byte UTF-8 sequences whole. The
      // unsigned copy u matters here: as a signed char they would be negative and pass for control
      // bytes.
      out.push_back(c);
    }
  }
  out.push_back('"');
}

// The scratch memory of each thread (see Scratch), kept from archive to
// archive. It starts small: an archive's objects take tens of kilobytes,
// and a huge page per thread would cost more resident memory than it saves
// in faults. What one large archive took beyond kKeptScratch is given back
// when it is done.
constexpr std::size_t kFirstScratch = std::size_t{64} << 10;
constexpr std::size_t kKeptScratch = std::size_t{1} << 20;

struct ScratchMemory {
  support::Arena arena{kFirstScratch};
  int open = 0;  // Scratch objects open on the thread
};

// Both variables are per thread, so allocation needs no lock.
thread_local ScratchMemory tScratch;
thread_local std::pmr::memory_resource* tMemory = nullptr;  // null: the heap

}  // namespace

std::pmr::memory_resource* Memory() {
  return tMemory ? tMemory : std::pmr::new_delete_resource();
}

// A nested Scratch uses the same arena and saves the pointer the outer one set. Scratch objects
// must therefore close in reverse order of opening, on the thread that opened them.
Scratch::Scratch() : saved_(tMemory) {
  ++tScratch.open;
  tMemory = &tScratch.arena;
}

Scratch::~Scratch() {
  tMemory = saved_;
  // An inner close leaves the arena alone, since objects of the outer Scratch still live in it.
  if (--tScratch.open == 0) tScratch.arena.Reset(kKeptScratch);
}

// The object and its reference counts share one allocation. The control block keeps the allocator,
// so the memory goes back to the resource it came from even if Memory() has changed since.
std::shared_ptr<Object> Object::make(ObjType type, uint64_t weight) {
  return std::allocate_shared<Object>(std::pmr::polymorphic_allocator<Object>(Memory()), Key{},
                                      type, weight);
}

std::string_view KindName(const PlainValue& v) {
  // The order must follow the alternatives of PlainValue, because index() picks the name. A UID's
  // value is an int64_t, so it is named int64 as well.
  static constexpr std::string_view kNames[] = {"bool", "int64",  "float64", "date",
                                                "data", "string", "array",   "dictionary"};
  return kNames[v.index()];
}

ObjectPtr NewBooleanObj(bool v) {
  auto o = Object::make(BooleanType, 1);
  o->int_ = v ? 1 : 0;
  return o;
}

ObjectPtr NewIntegerObj(int64_t v) {
  auto o = Object::make(NumberType, 1);
  o->int_ = v;
  return o;
}

ObjectPtr NewRealObj(double v) {
  auto o = Object::make(NumberType, 1);
  // Marks the number as a double held in content_; without the flag, readers would take the
  // integer in int_.
  o->isReal_ = true;
  o->content_ = v;
  return o;
}

ObjectPtr NewDateObj(int64_t secondsSince2001) {
  auto o = Object::make(DateType, 1);
  // The bounds are shifted to the 2001 scale so that clamping comes before the offset is added; an
  // extreme input would otherwise overflow in that addition.
  int64_t s = std::clamp(secondsSince2001, kMinUnixSeconds - ReferenceDateOffset,
                         kMaxUnixSeconds - ReferenceDateOffset);
  o->int_ = s + ReferenceDateOffset;
  return o;
}

ObjectPtr NewDataObj(std::string_view bytes) {
  auto o = Object::make(DataType, addSaturating(1, bytes.size()));
  // The resource is passed explicitly because a pmr string made without one uses the default
  // resource instead of Memory().
  o->content_.emplace<std::pmr::string>(bytes, Memory());
  return o;
}

ObjectPtr NewStringObj(std::string_view text) {
  auto o = Object::make(StringType, addSaturating(1, text.size()));
  o->content_.emplace<std::pmr::string>(text, Memory());
  return o;
}

ObjectPtr NewUIDObj(int64_t v) {
  auto o = Object::make(UIDType, 1);
  o->int_ = v;
  return o;
}

// Adds up stored weights without walking the subtrees, and counts a null element as 1. An array
// holding one 5-byte string twice weighs 1 + 6 + 6 = 13.
ObjectPtr NewArrayObj(Array v) {
  uint64_t weight = 1;
  for (const auto& e : v) weight = addSaturating(weight, e ? e->Weight() : 1);
  auto o = Object::make(ArrayType, weight);
  o->int_ = nowSeconds();
  // Moving keeps the list's own memory resource, which is why the caller must have made it with
  // Memory().
  o->content_ = std::move(v);
  return o;
}

ObjectPtr NewDictionaryObj(Dictionary v) {
  uint64_t weight = 1;
  for (const auto& [k, e] : v) {
    // Key bytes count too: a dictionary with true under a two-byte key weighs 1 + 2 + 1 = 4.
    weight = addSaturating(weight, k.size());
    weight = addSaturating(weight, e ? e->Weight() : 1);
  }
  auto o = Object::make(DictionaryType, weight);
  o->int_ = nowSeconds();
  o->content_ = std::move(v);
  return o;
}

const Array* AsArray(const ObjectPtr& o) {
  if (!o || o->ObjectType() != ArrayType) return nullptr;
  return std::get<const Array*>(o->Value());
}

const Dictionary* AsDictionary(const ObjectPtr& o) {
  if (!o || o->ObjectType() != DictionaryType) return nullptr;
  return std::get<const Dictionary*>(o->Value());
}

// The map's transparent comparison searches by string_view without building a key. A null stored
// under the key looks the same as an absent key.
ObjectPtr Lookup(const Dictionary& d, std::string_view key) {
  auto it = d.find(key);
  return it == d.end() ? nullptr : it->second;
}

PlainValue Object::Value() const {
  switch (type_) {
    case BooleanType:
      return int_ != 0;
    case NumberType:
      if (isReal_) return std::get<double>(content_);
      return int_;
    case DateType:
      return Date{int_};
    case DataType:
      return Data{std::get<std::pmr::string>(content_)};
    case StringType:
      return std::string_view(std::get<std::pmr::string>(content_));
    case UIDType:
      return int_;
    case ArrayType:
      return &std::get<Array>(content_);
    default:
      return &std::get<Dictionary>(content_);
  }
}

ObjKey Object::ObjectKey() const {
  // Nearly every key is a string: copied straight into Memory().
  if (type_ == StringType) return MakeKey(std::get<std::pmr::string>(content_));
  std::string out;
  switch (type_) {
    // Containers are named by the creation time in int_, so their elements are not walked.
    case ArrayType:
      out = "a-";
      appendDecimal(out, int_);
      break;
    case DictionaryType:
      out = "d-";
      appendDecimal(out, int_);
      break;
    default:
      appendString(out);
      break;
  }
  return MakeKey(out);
}

std::string Object::String() const {
  std::string out;
  appendString(out);
  return out;
}

// Appends to one shared buffer throughout the recursion. Nothing separates elements or entries: a
// dictionary of a to 1 and b to 2 gives a=1b=2. A null array element adds nothing, while a null
// dictionary value leaves its key and equals sign.
void Object::appendString(std::string& out) const {
  switch (type_) {
    case BooleanType:
      out.append(int_ != 0 ? "true" : "false");
      return;
    case NumberType:
      if (isReal_) {
        support::AppendFloatPlain(out, std::get<double>(content_));
      } else {
        appendDecimal(out, int_);
      }
      return;
    case DateType:
      appendRFC3339(out, int_);
      return;
    case DataType:
    case StringType:
      out.append(std::get<std::pmr::string>(content_));
      return;
    case UIDType:
      appendDecimal(out, int_);
      return;
    case ArrayType:
      for (const auto& e : std::get<Array>(content_)) {
        if (e) e->appendString(out);
      }
      return;
    default:
      for (const auto& [k, e] : std::get<Dictionary>(content_)) {
        out.append(k);
        out.push_back('=');
        if (e) e->appendString(out);
      }
      return;
  }
}

std::string Object::MarshalJSON() const {
  std::string out;
  appendJSON(out);
  return out;
}

void Object::appendJSON(std::string& out) const {
  switch (type_) {
    case BooleanType:
      out.push_back(int_ != 0 ? '1' : '0');
      return;
    case NumberType:
      // JSON has no form for NaN or the infinities.
      if (isReal_ && !std::isfinite(std::get<double>(content_))) {
        out.append("null");
      } else {
        appendString(out);
      }
      return;
    case DateType:
      out.push_back('"');
      appendRFC3339(out, int_);
      out.push_back('"');
      return;
    case DataType:
      out.push_back('"');
      appendBase64(out, std::get<std::pmr::string>(content_));
      out.push_back('"');
      return;
    case StringType: {
      const auto& s = std::get<std::pmr::string>(content_);
      // The archive's null value.
      if (s == "$null") {
        out.append("null");
        return;
      }
      // Quoted twice: the ASCII-only form first, then its inside quoted
      // again, which doubles up every backslash and quote of the first form.
      std::string ascii = support::QuoteToASCII(s);
      // The first form always has its own outer quotes, so cutting one character at each end works
      // for an empty text too.
      out.append(support::Quote(std::string_view(ascii).substr(1, ascii.size() - 2)));
      return;
    }
    case UIDType:
      out.append("{\"CF$UID\":");
      appendDecimal(out, int_);
      out.push_back('}');
      return;
    case ArrayType: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : std::get<Array>(content_)) {
        if (!first) out.push_back(',');
        first = false;
        if (e) {
          e->appendJSON(out);
        } else {
          out.append("null");
        }
      }
      out.push_back(']');
      return;
    }
    default: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, e] : std::get<Dictionary>(content_)) {
        if (!first) out.push_back(',');
        first = false;
        appendJSONKey(out, k);
        out.push_back(':');
        if (e) {
          e->appendJSON(out);
        } else {
          out.append("null");
        }
      }
      out.push_back('}');
      return;
    }
  }
}

// Kinds are compared first, so the std::get calls on other read the alternative it really holds. A
// null element equals nothing, not even another null.
bool Object::Compare(const ObjectPtr& other) const {
  if (!other || other->type_ != type_) return false;
  switch (type_) {
    case BooleanType:
    case DateType:
    case UIDType:
      return int_ == other->int_;
    case NumberType:
      if (isReal_ != other->isReal_) return false;
      if (isReal_) return std::get<double>(content_) == std::get<double>(other->content_);
      return int_ == other->int_;
    case DataType:
    case StringType:
      return std::get<std::pmr::string>(content_) == std::get<std::pmr::string>(other->content_);
    case ArrayType: {
      const auto& a = std::get<Array>(content_);
      const auto& b = std::get<Array>(other->content_);
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i) {
        if (!a[i] || !a[i]->Compare(b[i])) return false;
      }
      return true;
    }
    default: {
      const auto& a = std::get<Dictionary>(content_);
      const auto& b = std::get<Dictionary>(other->content_);
      if (a.size() != b.size()) return false;
      for (const auto& [k, v] : a) {
        // With equal sizes, finding each key of a in b proves the key sets match, so b needs no
        // walk of its own.
        auto it = b.find(k);
        if (it == b.end() || !v || !v->Compare(it->second)) return false;
      }
      return true;
    }
  }
}

// Returning the object itself relies on shared_from_this, which works because make puts every
// factory-built object under a shared_ptr.
ObjectPtr Object::Eval() const {
  switch (type_) {
    case ArrayType: {
      const auto& a = std::get<Array>(content_);
      Array out(Memory());
      // Reserving up front avoids regrowth, whose outgrown blocks would stay in the arena until it
      // is reset.
      out.reserve(a.size());
      for (const auto& e : a) out.push_back(e ? e->Eval() : e);
      return NewArrayObj(std::move(out));
    }
    case DictionaryType:
      return EvalDictionary(shared_from_this());
    default:
      return shared_from_this();
  }
}

}  // namespace bplist
