// The table of printable code points, generated at build time from the
// Unicode character database (tools/make_printable.cpp).
#pragma once

#include <cstddef>

namespace support::unicode {

struct RuneRange {
  char32_t first, last;
};

/// Printable code points (general category L*, M*, N*, P*, S*, and U+0020)
/// as ascending, disjoint, non-adjacent ranges.
extern const RuneRange kPrintable[];
extern const size_t kPrintableCount;

}  // namespace support::unicode
