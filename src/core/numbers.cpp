/*
 * Reads numbers from text and writes them back, leaving the conversion itself to std::from_chars
 * and std::to_chars. Both parsers check the notation character by character first and answer
 * std::nullopt to text that breaks it. They differ on range: an integer too large is refused,
 * while a decimal out of range still gives a value. The formatters write into a stack buffer and
 * return a copy.
 */
#include "core/numbers.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace quorvane {

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (!is_digit(c)) return std::nullopt;
    }
    std::uint64_t value = 0;
    // from_chars takes no leading "+", hence its removal above. 18446744073709551615 still fits;
    // one more sets ec and gives nullopt.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> parse_decimal_number(std::string_view text) {
    bool negative = false;
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    // Check the notation ourselves: from_chars would also take "inf" and "nan".
    std::size_t i = 0;
    std::size_t int_digits = 0, frac_digits = 0;
    // Zeros count only until the first nonzero digit, and nonzero_seen carries over the point:
    // "0.05" has one in each part, "1.05" none.
    std::size_t leading_int_zeros = 0, leading_frac_zeros = 0;
    bool nonzero_seen = false;
    while (i < body.size() && is_digit(body[i])) {
        if (!nonzero_seen && body[i] == '0') ++leading_int_zeros;
        if (body[i] != '0') nonzero_seen = true;
        ++int_digits;
        ++i;
    }
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_digit(body[i])) {
            if (!nonzero_seen && body[i] == '0') ++leading_frac_zeros;
            if (body[i] != '0') nonzero_seen = true;
            ++frac_digits;
            ++i;
        }
    }
    if (int_digits + frac_digits == 0) return std::nullopt;
    long long exponent = 0;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
            exp_negative = body[i] == '-';
            ++i;
        }
        const std::size_t exp_start = i;
        while (i < body.size() && is_digit(body[i])) {
            // Stops growing at nine digits, so a long exponent cannot overflow; the remaining
            // digits are still consumed.
            if (exponent < 100000000) exponent = exponent * 10 + (body[i] - '0');
            ++i;
        }
        if (i == exp_start) return std::nullopt;
        if (exp_negative) exponent = -exponent;
    }
    if (i != body.size()) return std::nullopt;

    double value = 0.0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Decide between overflow and underflow from the decimal magnitude.
        long long magnitude;
        if (!nonzero_seen) {
            magnitude = -1;
        } else if (int_digits > leading_int_zeros) {
            magnitude = static_cast<long long>(int_digits - leading_int_zeros) + exponent;
        } else {
            magnitude = -static_cast<long long>(leading_frac_zeros) + exponent;
        }
        // The sign of the magnitude is enough this far out: "12e400" gives 2 + 400 = 402, an
        // infinity; "0.001e-400" gives -2 - 400 = -402, a zero.
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || end != body.data() + body.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::string format_fixed(double value, int decimals) {
    // A finite double has up to 309 digits before the point; with sign and point that leaves room
    // for 89 decimals. Text that does not fit gives an empty string.
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return {};
    return std::string(buf, end);
}

std::string format_shortest(float value) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc()) return {};
    return std::string(buf, end);
}

std::string format_unsigned(std::uint64_t value) {
    // A 64-bit value has at most 20 digits, so this cannot run out of room.
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    return std::string(buf, end);
}

}  // namespace quorvane
