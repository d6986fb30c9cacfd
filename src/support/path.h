// Lexical handling of "/"-separated paths (archive entry names and output
// paths); the file system is never consulted.
#pragma once

#include <string>
#include <string_view>

namespace support {

/// The shortest equivalent path: repeated slashes become one, "." elements
/// are dropped, a ".." element removes the element before it (a ".." at the
/// start of a relative path stays, one at the root is dropped) and a trailing
/// slash is removed. The empty path cleans to ".".
std::string Clean(std::string_view path);

/// a and b joined with "/" and cleaned; an empty element is left out, and two
/// empty elements give the empty text.
std::string Join(std::string_view a, std::string_view b);

}  // namespace support
