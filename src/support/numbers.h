// Number texts: reading floats the way archived texts write them, and the
// plain decimal form used where a float is shown as text.
#pragma once

#include <string>
#include <string_view>

#include "support/result.h"

namespace json {
class Buffer;
}

namespace support {

/// Reads a 64-bit float: an optional sign, decimal digits with an optional
/// fraction and exponent, or a hexadecimal float with a mandatory binary
/// exponent (0x1.8p3); "inf", "infinity" (optionally signed) and "nan" in any
/// letter case; underscores only between digits. Rounds to nearest. A value
/// too small for a double reads as zero. Fails with a fresh error:
/// `strconv.ParseFloat: parsing "<text>": invalid syntax` for malformed text,
/// `... value out of range` when the magnitude is too large for a double.
Result<double> ParseFloat(std::string_view text);

/// The shortest decimal text that reads back as f, never in exponent form
/// ("1.5", "2", "0.0000001", 1e21 as a one and 21 zeros); "NaN", "+Inf",
/// "-Inf" for the special values.
std::string FormatFloatPlain(double f);

/// Appends FormatFloatPlain(f) to out (a std::string, or the JSON writer's
/// buffer).
void AppendFloatPlain(std::string& out, double f);
void AppendFloatPlain(json::Buffer& out, double f);

}  // namespace support
