// The environment flag of the converter.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace driver {

/// The boolean value of an environment variable's text (nullopt: unset).
/// Unset or empty: defaultValue. A signed decimal integer: above 0 true,
/// 0 false, below 0 defaultValue. Any other text: false only for exactly
/// "false", true otherwise.
bool ParseEnvBool(std::optional<std::string_view> text, bool defaultValue);

/// ParseEnvBool over the variable envVar of the process environment.
bool EnvBoolOr(const char* envVar, bool defaultValue);

/// A byte count from an environment variable's text: a positive decimal
/// integer (digits only). Anything else (unset, empty, 0, a sign, a suffix,
/// out of range) gives defaultValue.
uint64_t ParseEnvBytes(std::optional<std::string_view> text, uint64_t defaultValue);

/// ParseEnvBytes over the variable envVar of the process environment.
uint64_t EnvBytesOr(const char* envVar, uint64_t defaultValue);

}  // namespace driver
