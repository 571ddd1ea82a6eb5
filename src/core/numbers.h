#pragma once
// Numbers in the program's text files, read and written without the locale.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// An optional "+" followed by one or more digits 0-9 and nothing else, fitting in 64 bits.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

// A floating-point number in decimal notation, the whole text: an optional sign, digits
// with an optional fraction (or a fraction alone, ".5"), an optional exponent. No spaces,
// no "inf" or "nan", no hexadecimal. A value too large for a double reads as an infinity
// of its sign, one too small as a zero of its sign.
std::optional<double> parse_decimal_number(std::string_view text);

// Fixed-point text with `decimals` digits after the point ("128.000000"; a negative zero
// keeps its sign: "-0.0").
std::string format_fixed(double value, int decimals);
// The shortest text that reads back as the same 32-bit float ("0", "3", "2.5").
std::string format_shortest(float value);
// Unsigned decimal text.
std::string format_unsigned(std::uint64_t value);

}  // namespace quorvane
