// Part<T>: a larger optional per-kind part of an input record, held out of
// line (see support/out_of_line.h). Decoding makes it in the tree's arena;
// made otherwise (tests, copies), it goes to the heap.
#pragma once

#include <memory_resource>

#include "support/out_of_line.h"

namespace layer {

template <class T>
using Part = support::OutOfLine<T, std::pmr::polymorphic_allocator<T>>;

}  // namespace layer
