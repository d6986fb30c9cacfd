// Double-quoted, escaped forms of texts for diagnostics that name a value
// ("unknown text style key: %q" and the like).
#pragma once

#include <string>
#include <string_view>

namespace support {

/// s in double quotes with \a \b \f \n \r \t \v \\ \" escapes, other control
/// bytes and invalid UTF-8 bytes as \xHH, non-printable runes as \uHHHH or
/// \UHHHHHHHH; printable runes are kept as they are.
std::string Quote(std::string_view s);

/// Like Quote, but every rune outside printable ASCII is escaped, so the
/// result is plain ASCII.
std::string QuoteToASCII(std::string_view s);

}  // namespace support
