// The environment flag of the converter.
#pragma once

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

}  // namespace driver
