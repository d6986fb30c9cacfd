// Keyed archives: resolving the flat, UID-linked object list of an archive
// into a plain object tree, and evaluating the archive's collection classes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bplist/errors.h"
#include "bplist/object.h"
#include "support/result.h"

namespace bplist {

/// A keyed archive held in memory.
class BPlist {
 public:
  /// An archive without a byte source; Parse fails with ErrReaderNotSet.
  BPlist() = default;
  /// data must outlive the BPlist.
  explicit BPlist(std::string_view data) : data_(data) {}
  BPlist(std::string&&) = delete;  // would leave data_ dangling

  /// The archive's root object with every UID replaced by the object it
  /// names, "$class" references replaced by class names under "<class>" and
  /// "$classes" lists dropped. Several references to one object yield one
  /// shared resolved object.
  ///
  /// Errors: ErrReaderNotSet, the reader's errors (see Decoder::Decode)
  /// unchanged, ErrParsingObjectsFailed when "$objects" is missing or empty.
  ///
  /// Broken references end in the recovered outcome instead: the message
  /// "bplist: recovered from <description>" (no line feed) on standard
  /// output, and a null object with no error. They are: the reader's faults;
  /// a top object that is not a dictionary, a "$top" that is not a
  /// dictionary, a "root" that is not a UID, an "$objects" that is not an
  /// array; a root or UID number outside the object list; an object that
  /// refers back to itself through UIDs; nesting deeper than MaxDepth; a
  /// tree expanding beyond MaxWeight.
  support::Result<ObjectPtr> Parse() const;

 private:
  std::optional<std::string_view> data_;
};

/// A keyed archive over data (which must outlive the BPlist).
inline BPlist NewBPList(std::string_view data) { return BPlist(data); }
BPlist NewBPList(std::string&&) = delete;

/// The "$classname" value of a class dictionary; any other object unchanged.
ObjectPtr ClassNameEvaluator(const ObjectPtr& o);
/// The values under the keys beginning with "NS.object", evaluated, in
/// ascending byte order of the keys, as a new array. Non-dictionaries are
/// returned unchanged.
ObjectPtr NSArrayEvaluator(const ObjectPtr& o);
/// A copy with "NS.bytes" moved to "value" and "<class>" set to "NSData".
/// Non-dictionaries are returned unchanged.
ObjectPtr NSDataEvaluator(const ObjectPtr& o);
/// Pairs the "NS.key…" values (by their text) with the evaluated
/// "NS.object…" values, each group in ascending byte order of its keys;
/// other entries are kept evaluated under their own keys. Keys without an
/// object (and objects without a key) are left out. Non-dictionaries are
/// returned unchanged.
ObjectPtr NSDictionaryEvaluator(const ObjectPtr& o);

/// Eval of a dictionary: itself without a "<class>" entry; the evaluators
/// above for the NSData, NSArray and NSDictionary classes and their mutable
/// forms; otherwise a new dictionary of the evaluated values.
ObjectPtr EvalDictionary(const ObjectPtr& dict);

}  // namespace bplist
