// Checks shared by the fuzz targets. A broken invariant aborts, which both
// libFuzzer and the replay runner report as a crash with the input named.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz {

/// Aborts with what when ok is false.
inline void Require(bool ok, std::string_view what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz invariant broken: %.*s\n", static_cast<int>(what.size()),
               what.data());
  std::abort();
}

}  // namespace fuzz
