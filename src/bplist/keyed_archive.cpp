/*
 * Turns a decoded keyed archive into a plain object tree. Parse takes the root reference and the
 * object list from the top dictionary and lets a CachingDereferencer replace references by the
 * objects they name, within limits on depth and weight. Broken references and values of the wrong
 * kind end in a log line and a null object, not an error. The evaluators work on resolved
 * dictionaries: EvalDictionary reads the class name that resolving left there and picks the
 * conversion for it.
 */
#include "bplist/keyed_archive.h"

#include <unordered_map>
#include <vector>

#include "bplist/reader.h"
#include "support/stdout.h"

namespace bplist {
namespace {

// Resolving writes this key in place of "$class" and EvalDictionary selects by it, so both must
// use the same spelling.
constexpr std::string_view kClassKey = "<class>";

// Indexed by the numeric value of ObjType, so the names must stand in the enum's order; a value
// past the table gives "Object".
std::string_view recordName(ObjType t) {
  static constexpr std::string_view kNames[] = {"booleanObj", "numberObj",    "dateObj",
                                                "dataObj",    "stringObj",    "uidObj",
                                                "arrayObj",   "dictionaryObj"};
  return t < std::size(kNames) ? kNames[t] : "Object";
}

// Worded like the type assertion it stands for: which kind was found where
// another was required.
std::string kindFault(const ObjectPtr& found, ObjType want) {
  std::string s = "interface conversion: bplist.Object is ";
  if (found) {
    s.append("*bplist.").append(recordName(found->ObjectType()));
  } else {
    s.append("nil");
  }
  s.append(", not *bplist.").append(recordName(want));
  return s;
}

std::string indexFault(int64_t index, size_t length) {
  return "runtime error: index out of range [" + std::to_string(index) + "] with length " +
         std::to_string(length);
}

// A string shorter than the prefix does not match. "NS.objects" and "NS.object.0" both match
// "NS.object".
bool hasPrefix(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Resolves UIDs against the archive's object list. Each object is resolved
// once: by UID number for references, by identity for containers reached
// directly, so shared parts of the decoded graph stay shared.
class CachingDereferencer {
 public:
  CachingDereferencer(const Array& objects, uint64_t maxWeight, std::string& fault)
      : objects_(objects),
        cache_(objects.size(), Memory()),
        inProgress_(objects.size(), Memory()),
        maxWeight_(maxWeight),
        fault_(fault) {}

  support::Result<ObjectPtr> dereference(const ObjectPtr& o);
  /// The resolved form of object n of the list.
  support::Result<ObjectPtr> resolve(int64_t n);

  support::Error fault(std::string description) {
    fault_ = std::move(description);
    return ErrFault;
  }

 private:
  support::Error depthFault() {
    return fault("objects nested deeper than " + std::to_string(MaxDepth) + " levels");
  }
  support::Result<ObjectPtr> dereferenceContainer(const ObjectPtr& o);
  // Runs on each container as it is finished, so inner ones are checked before the outer one; a
  // weight equal to the limit still passes.
  support::Result<ObjectPtr> checkWeight(ObjectPtr o) {
    if (o->Weight() > maxWeight_) {
      return fault("resolved tree expands beyond " + std::to_string(maxWeight_) + " bytes");
    }
    return o;
  }

  const Array& objects_;
  // In Memory(), with the objects.
  std::pmr::vector<ObjectPtr> cache_;     // by UID number
  std::pmr::vector<uint8_t> inProgress_;  // by UID number: a reference back is a cycle
  std::pmr::unordered_map<const Object*, ObjectPtr> resolved_{Memory()};  // containers by identity
  uint64_t maxWeight_;
  std::string& fault_;
  // Counted by both dereference and resolve, so a reference to a container uses two levels. A
  // failure can leave it raised, which works because callers pass the error straight up and Parse
  // resolves a single root.
  int depth_ = 0;
};

support::Result<ObjectPtr> CachingDereferencer::dereference(const ObjectPtr& o) {
  if (!o) return o;
  switch (o->ObjectType()) {
    case UIDType:
      return resolve(std::get<int64_t>(o->Value()));
    case ArrayType:
    case DictionaryType: {
      if (auto it = resolved_.find(o.get()); it != resolved_.end()) return it->second;
      if (++depth_ > MaxDepth) return depthFault();
      auto r = dereferenceContainer(o);
      --depth_;
      if (!r.ok()) return r;
      resolved_.emplace(o.get(), *r);
      return r;
    }
    default:
      return o;
  }
}

support::Result<ObjectPtr> CachingDereferencer::resolve(int64_t n) {
  if (n < 0 || static_cast<uint64_t>(n) >= objects_.size()) {
    return fault(indexFault(n, objects_.size()));
  }
  auto i = static_cast<size_t>(n);
  if (cache_[i]) return cache_[i];
  // An object still being resolved: following it again would never end.
  if (inProgress_[i]) return fault("object " + std::to_string(n) + " refers to itself");
  // A chain of references nests as deep as containers do.
  if (++depth_ > MaxDepth) return depthFault();
  // Set before descending: if object 1 is an array holding a reference to 1, the inner resolve(1)
  // finds the mark and fails.
  inProgress_[i] = 1;
  auto r = dereference(objects_[i]);
  if (!r.ok()) return r;
  // Needed for null results, which leave the cache slot empty: with the mark still set, a second
  // reference would count as a cycle.
  inProgress_[i] = 0;
  --depth_;
  cache_[i] = *r;
  return r;
}

// Builds a new container and leaves the source unchanged. o must be an array or a dictionary, as
// the dictionary pointer is used without a check.
support::Result<ObjectPtr> CachingDereferencer::dereferenceContainer(const ObjectPtr& o) {
  if (const Array* a = AsArray(o)) {
    Array out(Memory());
    out.reserve(a->size());
    for (const auto& e : *a) {
      auto r = dereference(e);
      if (!r.ok()) return r;
      out.push_back(std::move(*r));
    }
    return checkWeight(NewArrayObj(std::move(out)));
  }
  Dictionary out(Memory());
  for (const auto& [k, v] : *AsDictionary(o)) {
    // The class hierarchy lists are of no use once classes are resolved to
    // their names.
    if (k == "$classes") continue;
    auto r = dereference(v);
    if (!r.ok()) return r;
    // A class object {"$classname": "NSArray"} is stored as "<class>": "NSArray".
    if (k == "$class") {
      out.insert_or_assign(MakeKey(kClassKey), ClassNameEvaluator(*r));
    } else {
      out.insert_or_assign(k, std::move(*r));
    }
  }
  return checkWeight(NewDictionaryObj(std::move(out)));
}

}  // namespace

support::Result<ObjectPtr> BPlist::Parse() const {
  if (!data_) return ErrReaderNotSet;
  std::string fault;
  auto recovered = [&fault]() -> support::Result<ObjectPtr> {
    support::Stdout("bplist: recovered from " + fault);
    return ObjectPtr();
  };

  Decoder decoder(*data_);
  auto top = decoder.Decode();
  if (!top.ok()) {
    if (!support::Is(top.error(), ErrFault)) return top.error();
    fault = decoder.FaultDescription();
    return recovered();
  }

  const Dictionary* topDict = AsDictionary(*top);
  if (topDict == nullptr) {
    fault = kindFault(*top, DictionaryType);
    return recovered();
  }
  // Stays 0 when "$top" or its "root" is missing, so object 0 is then resolved as the root.
  int64_t rootIndex = 0;
  const Array* objects = nullptr;
  for (const auto& [k, v] : *topDict) {
    if (k == "$top") {
      const Dictionary* topEntry = AsDictionary(v);
      if (topEntry == nullptr) {
        fault = kindFault(v, DictionaryType);
        return recovered();
      }
      if (ObjectPtr root = Lookup(*topEntry, "root")) {
        if (root->ObjectType() != UIDType) {
          fault = kindFault(root, UIDType);
          return recovered();
        }
        rootIndex = std::get<int64_t>(root->Value());
      }
    } else if (k == "$objects") {
      objects = AsArray(v);
      if (objects == nullptr) {
        fault = kindFault(v, ArrayType);
        return recovered();
      }
    }
  }
  if (objects == nullptr || objects->empty()) return ErrParsingObjectsFailed;

  CachingDereferencer d(*objects, MaxWeight(data_->size()), fault);
  auto root = d.resolve(rootIndex);
  // The error's kind needs no check: the resolver fails only through fault(), which has filled the
  // string that recovered() logs.
  if (!root.ok()) return recovered();
  return root;
}

ObjectPtr ClassNameEvaluator(const ObjectPtr& o) {
  if (const Dictionary* d = AsDictionary(o)) {
    if (ObjectPtr name = Lookup(*d, "$classname")) return name;
  }
  return o;
}

// Drops every key that lacks the prefix, the class included. {"NS.objects": [a, b]} gives an array
// of one element, the evaluated list.
ObjectPtr NSArrayEvaluator(const ObjectPtr& o) {
  const Dictionary* d = AsDictionary(o);
  if (d == nullptr) return o;
  // The map is already in ascending byte order of its keys.
  Array out(Memory());
  for (const auto& [k, v] : *d) {
    if (hasPrefix(k, "NS.object")) out.push_back(v ? v->Eval() : v);
  }
  return NewArrayObj(std::move(out));
}

// Keeps the other entries without evaluating them, and sets the class to NSData even for
// NSMutableData.
ObjectPtr NSDataEvaluator(const ObjectPtr& o) {
  const Dictionary* d = AsDictionary(o);
  if (d == nullptr) return o;
  Dictionary out(Memory());
  for (const auto& [k, v] : *d) {
    out.insert_or_assign(k == "NS.bytes" ? MakeKey("value") : k, v);
  }
  out.insert_or_assign(MakeKey(kClassKey), NewStringObj("NSData"));
  return NewDictionaryObj(std::move(out));
}

// Pairs keys and values by their position in map order: "NS.key.0": a, "NS.key.1": b,
// "NS.object.0": x, "NS.object.1": y gives a: x, b: y. Other entries, the class among them, are
// kept.
ObjectPtr NSDictionaryEvaluator(const ObjectPtr& o) {
  const Dictionary* d = AsDictionary(o);
  if (d == nullptr) return o;
  Array keys(Memory());
  Array objects(Memory());
  Dictionary out(Memory());
  for (const auto& [k, v] : *d) {
    if (hasPrefix(k, "NS.key")) {
      keys.push_back(v);
    } else if (hasPrefix(k, "NS.object")) {
      objects.push_back(v ? v->Eval() : v);
    } else {
      out.insert_or_assign(k, v ? v->Eval() : v);
    }
  }
  // Stops at the shorter list, so a key or value without a partner is dropped.
  for (size_t i = 0; i < keys.size() && i < objects.size(); ++i) {
    // A pair replaces an entry already stored under the same name, and a null key becomes the
    // empty string.
    out.insert_or_assign(MakeKey(keys[i] ? keys[i]->String() : std::string()), objects[i]);
  }
  return NewDictionaryObj(std::move(out));
}

// A dictionary without a class comes back as it is, its values not evaluated here; one of an
// unlisted class keeps its keys and gets evaluated values.
ObjectPtr EvalDictionary(const ObjectPtr& dict) {
  const Dictionary* d = AsDictionary(dict);
  if (d == nullptr) return dict;
  ObjectPtr cls = Lookup(*d, kClassKey);
  if (!cls) return dict;
  std::string name = cls->String();
  if (name == "NSData" || name == "NSMutableData") return NSDataEvaluator(dict);
  if (name == "NSArray" || name == "NSMutableArray") return NSArrayEvaluator(dict);
  if (name == "NSDictionary" || name == "NSMutableDictionary") {
    return NSDictionaryEvaluator(dict);
  }
  Dictionary out(Memory());
  for (const auto& [k, v] : *d) out.insert_or_assign(k, v ? v->Eval() : v);
  return NewDictionaryObj(std::move(out));
}

}  // namespace bplist
