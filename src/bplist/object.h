// Property-list objects: the values read from a binary property list and the
// trees that keyed-archive resolution builds from them.
//
// An object is immutable once built and is shared through ObjectPtr, so one
// object can sit in several containers and be read by several workers. A
// container is built from objects that already exist, so the object graph is
// acyclic by construction.
//
// Dictionaries keep their entries sorted by key text in ascending byte order:
// every walk over a dictionary (String, MarshalJSON, the text conversion) is
// then reproducible from run to run.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace bplist {

/// The text under which an object is stored as a dictionary key.
using ObjKey = std::pmr::string;
/// The kind number of an object.
using ObjType = uint8_t;

inline constexpr ObjType BooleanType = 0;
inline constexpr ObjType NumberType = 1;
inline constexpr ObjType DateType = 2;
inline constexpr ObjType DataType = 3;
inline constexpr ObjType StringType = 4;
inline constexpr ObjType UIDType = 5;
inline constexpr ObjType ArrayType = 6;
inline constexpr ObjType DictionaryType = 7;

class Object;
using ObjectPtr = std::shared_ptr<const Object>;
using Array = std::pmr::vector<ObjectPtr>;
/// Key text to object, in ascending byte order of the keys (a
/// std::basic_string<char> compares its characters as unsigned bytes).
using Dictionary = std::pmr::map<ObjKey, ObjectPtr, std::less<>>;

/// Where the objects, texts and lists made on the calling thread go: its
/// scratch memory while a Scratch is open on the thread, else the heap.
/// Containers to be filled and handed to the factories below are made with
/// it, as in Array out(Memory()).
std::pmr::memory_resource* Memory();

/// Opens the calling thread's scratch memory for the objects made on it:
/// they are bump-allocated in memory that the thread keeps and reuses, and
/// freeing one costs nothing. When the outermost Scratch of the thread
/// closes, all of that memory is taken back at once, so every object made
/// inside it must be gone by then. An archive's objects are many, small and
/// short-lived, all dropped when its text is converted; on the heap they
/// were first touched 4 KiB at a time by each thread.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

 private:
  std::pmr::memory_resource* saved_;
};

/// A key text in Memory().
inline ObjKey MakeKey(std::string_view text) { return ObjKey(text, Memory()); }

/// An instant in UTC, whole seconds since 1970-01-01T00:00:00Z.
struct Date {
  int64_t unixSeconds = 0;
};
/// A byte block, viewed in the object that owns it.
struct Data {
  std::string_view bytes;
};

/// The plain content of an object: a truth value, an integer (numbers read
/// as integers and UIDs), a double, an instant, bytes, a text, or a view of
/// the container's own list or map. Views live as long as the object.
using PlainValue = std::variant<bool, int64_t, double, Date, Data, std::string_view, const Array*,
                                const Dictionary*>;

/// The kind name messages print for a value: "bool", "int64", "float64",
/// "date", "data", "string", "array" or "dictionary".
std::string_view KindName(const PlainValue& v);

class Object final : public std::enable_shared_from_this<Object> {
  struct Key {};  // only the factories below construct objects

 public:
  /// Deep equality: same kind and same content; an integer never equals a
  /// real, NaN never equals itself. False for a null other.
  bool Compare(const ObjectPtr& other) const;
  /// Evaluated form: scalars are themselves, an array evaluates its
  /// elements into a new array, a dictionary maps the archive's collection
  /// classes onto plain arrays and dictionaries (see keyed_archive.h).
  ObjectPtr Eval() const;
  /// JSON form. Never fails: a NaN or infinite real is written as null, and
  /// a dictionary key is escaped as a JSON string.
  std::string MarshalJSON() const;
  /// The text used when this object is a dictionary key; a container's
  /// creation key ("a-<seconds>" or "d-<seconds>").
  ObjKey ObjectKey() const;
  ObjType ObjectType() const { return type_; }
  /// Plain text form; containers concatenate their elements' texts.
  std::string String() const;
  PlainValue Value() const;

  /// The size of the object expanded as a tree: one per object plus the
  /// bytes of every text, data block and dictionary key, counting a shared
  /// object once per place it appears (saturating). String, MarshalJSON,
  /// Compare and Eval do work in proportion to it, so readers bound it.
  uint64_t Weight() const { return weight_; }

  // The factories' constructor; use the New…Obj functions.
  Object(Key, ObjType type, uint64_t weight) : type_(type), weight_(weight) {}

 private:
  friend ObjectPtr NewBooleanObj(bool v);
  friend ObjectPtr NewIntegerObj(int64_t v);
  friend ObjectPtr NewRealObj(double v);
  friend ObjectPtr NewDateObj(int64_t secondsSince2001);
  friend ObjectPtr NewDataObj(std::string_view bytes);
  friend ObjectPtr NewStringObj(std::string_view text);
  friend ObjectPtr NewUIDObj(int64_t v);
  friend ObjectPtr NewArrayObj(Array v);
  friend ObjectPtr NewDictionaryObj(Dictionary v);

  // A new object in Memory().
  static std::shared_ptr<Object> make(ObjType type, uint64_t weight);

  void appendString(std::string& out) const;
  void appendJSON(std::string& out) const;

  ObjType type_;
  bool isReal_ = false;  // numbers: read as a real
  uint64_t weight_;
  // Truth value (0 or 1), integer, UID, Unix seconds of a date, or the
  // creation time of a container.
  int64_t int_ = 0;
  std::variant<std::monostate, double, std::pmr::string, Array, Dictionary> content_;
};

ObjectPtr NewBooleanObj(bool v);
ObjectPtr NewIntegerObj(int64_t v);
ObjectPtr NewRealObj(double v);
/// A date from whole seconds since 2001-01-01T00:00:00Z. Instants outside
/// the years 1 to 9999 are clamped to those bounds so that every date has
/// its four-digit RFC 3339 form.
ObjectPtr NewDateObj(int64_t secondsSince2001);
ObjectPtr NewDataObj(std::string_view bytes);
ObjectPtr NewStringObj(std::string_view text);
ObjectPtr NewUIDObj(int64_t v);
/// An array with creation key "a-<current Unix seconds>".
ObjectPtr NewArrayObj(Array v);
/// A dictionary with creation key "d-<current Unix seconds>".
ObjectPtr NewDictionaryObj(Dictionary v);

/// The list of an array object, or nullptr for any other object (or null).
const Array* AsArray(const ObjectPtr& o);
/// The map of a dictionary object, or nullptr for any other object (or null).
const Dictionary* AsDictionary(const ObjectPtr& o);
/// The entry of a dictionary under key, or null when absent.
ObjectPtr Lookup(const Dictionary& d, std::string_view key);

/// Seconds between 1970-01-01T00:00:00Z and 2001-01-01T00:00:00Z.
inline constexpr int64_t ReferenceDateOffset = 978307200;

}  // namespace bplist
