// Default fill patterns: documents that use one of the application's
// built-in patterns carry it as a PDF among their images; the output holds a
// small PNG picture of the same pattern instead.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "support/result.h"

namespace pattern {

/// One known default pattern PDF and its replacement picture.
struct DefaultPDFPattern {
  int64_t size = 0;             // exact byte size of the PDF
  std::string_view md5Hash;     // its MD5 digest, 32 lowercase hex digits
  std::string_view pngContent;  // the replacement PNG file
};

/// The five known patterns, in table order.
std::span<const DefaultPDFPattern> DefaultPDFPatterns();

/// Whether content of size bytes may be one of the known PDFs: Normalize
/// replaces nothing of any other size.
bool MayMatch(uint64_t size);

/// The replacement PNG when content is one of the known PDFs, else none.
/// Fails only when the digest cannot be computed (a fresh error).
support::Result<std::optional<std::string_view>> Normalize(std::string_view content);

/// Normalize against the given table: only the first row whose size equals
/// the content's length is examined, by its digest; later rows never are.
support::Result<std::optional<std::string_view>> NormalizeWith(
    std::span<const DefaultPDFPattern> table, std::string_view content);

}  // namespace pattern
