// The entry names of a zip archive exactly as its central directory stores
// them. The zip library gives names after its own repairs (a NUL byte turned
// into a space, the name of a Unicode Path extra field put in place of the
// stored one), and an entry is looked up by the bytes its directory holds.
#pragma once

#include <string>
#include <vector>

namespace archive {

/// The names in directory order, or an empty list when the directory cannot
/// be walked from the end-of-directory record as it stands (the caller then
/// keeps the zip library's names).
std::vector<std::string> ReadRawNames(const std::string& path);

}  // namespace archive
