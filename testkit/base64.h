// Base64 text, as property lists and documents carry binary data.
#pragma once

#include <string>
#include <string_view>

namespace testkit {

/// The standard base64 alphabet, with '=' padding and no line breaks.
std::string Base64(std::string_view bytes);

}  // namespace testkit
