// Part<T>: a larger optional per-kind part of an input record, held out of
// line (see support/out_of_line.h). Decoding makes it in the tree's arena;
// made otherwise (tests, copies), it goes to the heap.
#pragma once

#include <memory_resource>

#include "support/out_of_line.h"

namespace layer {

template <class T>
using Part = support::OutOfLine<T, std::pmr::polymorphic_allocator<T>>;

/// The part, or an empty one (every field absent or zero) when it is
/// absent: readers that treat both alike read one record.
template <class T>
const T& OrEmpty(const Part<T>& p) {
  static const T kEmpty{};
  return p ? *p : kEmpty;
}

}  // namespace layer
