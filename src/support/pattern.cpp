/*
 * Swaps a known PDF for a ready-made PNG, recognised first by byte length and then by MD5 digest.
 * Normalize runs NormalizeWith on the built-in table, while MayMatch asks the length question
 * alone, so a size is enough to rule content out. A match returns a view of the row's picture, not
 * a copy. No match is a successful result holding an empty optional, distinct from an error.
 */
#include "support/pattern.h"

#include <cstddef>
#include <cstdint>

// libmd where the build found it (Linux): a few kilobytes that need no
// start-up work. Otherwise OpenSSL's libcrypto (macOS).
#if defined(SKETCH_MD5_LIBMD)
#include <md5.h>
#else
#include <openssl/evp.h>
#endif

// The PNG pictures are drawn at build time by tools/make_patterns.
namespace pattern::detail {
extern const unsigned char kPatternPNG0[];
extern const unsigned char kPatternPNG1[];
extern const unsigned char kPatternPNG2[];
extern const unsigned char kPatternPNG3[];
extern const unsigned char kPatternPNG4[];
// The arrays are declared without a bound, so sizeof cannot measure them here and each length
// needs its own constant.
extern const std::size_t kPatternPNG0Size;
extern const std::size_t kPatternPNG1Size;
extern const std::size_t kPatternPNG2Size;
extern const std::size_t kPatternPNG3Size;
extern const std::size_t kPatternPNG4Size;
}  // namespace pattern::detail

namespace pattern {
namespace {

std::string_view bytes(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Fills digest and tells whether that worked. The libmd branch has no status to test and always
// reports success; the OpenSSL branch also insists on a 16-byte result.
bool md5(std::string_view content, unsigned char (&digest)[16]) {
#if defined(SKETCH_MD5_LIBMD)
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, reinterpret_cast<const uint8_t*>(content.data()), content.size());
  MD5Final(digest, &ctx);
  return true;
#else
  unsigned int size = 0;
  return EVP_Digest(content.data(), content.size(), digest, &size, EVP_md5(), nullptr) == 1 &&
         size == 16;
#endif
}

}  // namespace

std::span<const DefaultPDFPattern> DefaultPDFPatterns() {
  using namespace detail;
  // Static because the returned span still points at this array after the call ends.
  static const DefaultPDFPattern table[] = {
      {6540, "70808f98c74a0281630445906e5b3f4d", bytes(kPatternPNG0, kPatternPNG0Size)},
      {5578, "b885b8e20ff1bfef67c7ebf7c628b722", bytes(kPatternPNG1, kPatternPNG1Size)},
      {10466, "17b3729686d565f7ae5db896009e47f2", bytes(kPatternPNG2, kPatternPNG2Size)},
      {5813, "637d144c92a92a75addf503f3031d04f", bytes(kPatternPNG3, kPatternPNG3Size)},
      {5589, "a5e5b2d0369a5a95c05b7c6cf3b5ae03", bytes(kPatternPNG4, kPatternPNG4Size)},
  };
  return table;
}

bool MayMatch(uint64_t size) {
  for (const auto& row : DefaultPDFPatterns()) {
    if (static_cast<uint64_t>(row.size) == size) return true;
  }
  return false;
}

support::Result<std::optional<std::string_view>> Normalize(std::string_view content) {
  return NormalizeWith(DefaultPDFPatterns(), content);
}

support::Result<std::optional<std::string_view>> NormalizeWith(
    std::span<const DefaultPDFPattern> table, std::string_view content) {
  // Ordinary images cost one length comparison per row; the digest is
  // computed only for the first row of the same size.
  const DefaultPDFPattern* row = nullptr;
  for (const DefaultPDFPattern& r : table) {
    // The sign is tested first, since the cast would turn a negative size into a huge unsigned
    // one.
    if (r.size >= 0 && static_cast<uint64_t>(r.size) == content.size()) {
      row = &r;
      break;
    }
  }
  if (!row) return std::optional<std::string_view>();

  unsigned char digest[16];
  if (!md5(content, digest)) return support::New("compute md5 digest of image");
  static constexpr char kHex[] = "0123456789abcdef";
  char hex[32];
  for (unsigned i = 0; i < 16; ++i) {
    // High half first, in lowercase, because the comparison below is exact: the byte 0x70 becomes
    // "70".
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  // The array has no terminating zero, so its length is given. Equal size with another digest is
  // simply no match.
  if (std::string_view(hex, sizeof hex) != row->md5Hash) return std::optional<std::string_view>();
  return std::optional<std::string_view>(row->pngContent);
}

}  // namespace pattern
