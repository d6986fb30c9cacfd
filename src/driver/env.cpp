/*
 * Turns environment variables into settings, falling back on the caller's default. The getenv
 * wrappers map a null pointer to nullopt and leave every decision to the parsers, which never
 * touch the environment themselves. Both parsers accept a number only when from_chars consumes all
 * the digits' text.
 */
#include "driver/env.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>

namespace driver {

bool ParseEnvBool(std::optional<std::string_view> text, bool defaultValue) {
  if (!text || text->empty()) return defaultValue;
  std::string_view s = *text;
  // from_chars takes a leading "-" but not "+"; a "+" is allowed here, and
  // "+-1" must not slip through after it is stripped.
  std::string_view digits = s;
  if (digits[0] == '+') {
    digits.remove_prefix(1);
    if (digits.empty() || digits[0] == '-') return s != "false";
  }
  int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 10);
  // Overflow and trailing characters land here too, so "12x" and "99999999999999999999" count as
  // text and give true.
  if (ec != std::errc() || end != digits.data() + digits.size()) return s != "false";
  if (v > 0) return true;
  if (v == 0) return false;
  return defaultValue;
}

bool EnvBoolOr(const char* envVar, bool defaultValue) {
  const char* v = std::getenv(envVar);
  return ParseEnvBool(v ? std::optional<std::string_view>(v) : std::nullopt, defaultValue);
}

uint64_t ParseEnvBytes(std::optional<std::string_view> text, uint64_t defaultValue) {
  if (!text || text->empty() || (*text)[0] < '0' || (*text)[0] > '9') return defaultValue;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v, 10);
  // The end check rejects suffixes: "64k" stops after 64 and gives defaultValue, not 64.
  if (ec != std::errc() || end != text->data() + text->size() || v == 0) return defaultValue;
  return v;
}

uint64_t EnvBytesOr(const char* envVar, uint64_t defaultValue) {
  const char* v = std::getenv(envVar);
  return ParseEnvBytes(v ? std::optional<std::string_view>(v) : std::nullopt, defaultValue);
}

}  // namespace driver
