// Binary property list reader (format version 00) over bytes in memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bplist/errors.h"
#include "bplist/object.h"
#include "support/result.h"

namespace bplist {

/// Deepest nesting a decode or a resolution follows; in a resolution each
/// container and each reference followed counts as one level. Real archives
/// nest a few dozen levels at most; the cap keeps the recursion under a
/// megabyte of stack even in unoptimised builds.
inline constexpr int MaxDepth = 256;

/// The largest expanded size (Object::Weight) a decode or a resolution of
/// dataSize bytes may build: 1 MiB plus 16 per input byte. Shared objects
/// make a graph grow exponentially when expanded; the bound keeps String,
/// MarshalJSON, Compare and Eval proportionate to the input.
uint64_t MaxWeight(size_t dataSize);

/// Reads a binary property list held in memory.
class Decoder {
 public:
  /// data must outlive the decoder.
  explicit Decoder(std::string_view data) : data_(data) {}
  Decoder(std::string&&) = delete;  // would leave data_ dangling

  /// The top object. Every object listed in the offset table is read, in
  /// table order, reachable or not; an object referred to from several
  /// places is read once and shared. Errors, which end the decode:
  /// ErrInvalidHeader, ErrInvalidTrailer, ErrIllegalIntSize,
  /// ErrIllegalFloatSize, ErrUnknownMarker, ErrCountExceedsData, ErrEOF (an
  /// object position at or past the end), and ErrFault for broken references
  /// (an object number outside the table, a container that contains itself,
  /// nesting deeper than MaxDepth, an expansion beyond MaxWeight), with
  /// FaultDescription() saying which.
  support::Result<ObjectPtr> Decode();

  /// What the last ErrFault was about, e.g.
  /// "runtime error: index out of range [7] with length 3".
  const std::string& FaultDescription() const { return fault_; }

 private:
  std::string_view data_;
  std::string fault_;
};

}  // namespace bplist
