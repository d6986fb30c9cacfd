// Boxed<T>: an optional part of an output record, held out of line (see
// support/out_of_line.h) where the record's other parts are: the calling
// thread's tree memory while a tree is converted, else the heap.
#pragma once

#include "output/tree_memory.h"
#include "support/out_of_line.h"

namespace sketch {

template <class T>
using Boxed = support::OutOfLine<T, TreeAlloc<T>>;

}  // namespace sketch
