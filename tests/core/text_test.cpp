/*
 * Small tables of literals pin down the text helpers: cutting text into fields and lines, reading
 * and writing numbers, and checking or repairing UTF-8. The parsers must take the whole text or
 * return no value, so stray spaces, signs and suffixes are refused rather than skipped. The
 * helpers are pure functions here, and the tests share no state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/numbers.h"
#include "core/text_fields.h"
#include "core/utf8.h"

namespace quorvane {
namespace {

using Fields = std::vector<std::string_view>;

// The count of fields is the count of tabs plus one, so empty fields keep their place and an empty
// line still gives one field.
TEST(TextFields, SplitAtEveryTab) {
    EXPECT_EQ(split_tab_fields("a\tb\tc"), (Fields{"a", "b", "c"}));
    EXPECT_EQ(split_tab_fields("a\t\tc"), (Fields{"a", "", "c"}));
    EXPECT_EQ(split_tab_fields("a\t"), (Fields{"a", ""}));
    EXPECT_EQ(split_tab_fields("\t"), (Fields{"", ""}));
    EXPECT_EQ(split_tab_fields("plain"), (Fields{"plain"}));
    EXPECT_EQ(split_tab_fields(""), (Fields{""}));
}

// A line feed ends a line instead of separating two: "a\n" is one line, and empty text has none,
// unlike the tab split.
TEST(TextFields, SplitLines) {
    EXPECT_EQ(split_text_lines(""), Fields{});
    EXPECT_EQ(split_text_lines("a"), (Fields{"a"}));
    EXPECT_EQ(split_text_lines("a\n"), (Fields{"a"}));
    EXPECT_EQ(split_text_lines("a\n\n"), (Fields{"a", ""}));
    EXPECT_EQ(split_text_lines("a\r\nb\r\n"), (Fields{"a", "b"}));
    EXPECT_EQ(split_text_lines("a\rb\nc\r"), (Fields{"a\rb", "c\r"}));  // only a CR before LF goes
    EXPECT_EQ(split_text_lines("\n"), (Fields{""}));
}

TEST(Numbers, UnsignedDecimal) {
    struct Case {
        const char* text;
        // No value stands for refused text. The largest 64-bit number is accepted and the next one
        // up is refused, neither wrapped nor clamped.
        std::optional<std::uint64_t> value;
    };
    const Case cases[] = {
        {"2", 2}, {"+2", 2}, {"007", 7}, {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt}, {"-1", std::nullopt}, {"2a", std::nullopt},
        {" 2", std::nullopt}, {"2 ", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
        {"++2", std::nullopt}, {"0x10", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_unsigned_decimal(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(Numbers, DecimalNumber) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const double inf = INFINITY;
    // Unlike the integers, a number out of range is accepted: it becomes an infinity or zero. The
    // exponent alone does not decide this: "0e999" is 0, while "0.000001e400" is 1e394, beyond the
    // largest double of about 1.8e308.
    const Case cases[] = {
        {"128", 128.0}, {"128.500000", 128.5}, {"+6", 6.0}, {"-3.25", -3.25}, {".5", 0.5},
        {"5.", 5.0}, {"1e3", 1000.0}, {"1.5E-2", 0.015}, {"-0", -0.0},
        {"1e99999", inf}, {"-1e400", -inf}, {"123456e400", inf}, {"1e-400", 0.0}, {"0e999", 0.0},
        {"0.000001e400", inf},
        {"", std::nullopt}, {"abc", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt},
        {"infinity", std::nullopt}, {"1,5", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
        {".", std::nullopt}, {"1e", std::nullopt}, {"e5", std::nullopt}, {"0x1p3", std::nullopt},
        {"+-1", std::nullopt}, {"-", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = parse_decimal_number(c.text);
        // This must stop the test on a mismatch, because the lines below read both values.
        ASSERT_EQ(got.has_value(), c.value.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.value);
            // Since -0.0 == 0.0 is true, only the sign bit shows that "-0" kept its sign.
            EXPECT_EQ(std::signbit(*got), std::signbit(*c.value));
        }
    }
}

TEST(Numbers, Formatting) {
    EXPECT_EQ(format_fixed(128.0, 6), "128.000000");
    EXPECT_EQ(format_fixed(0.37, 6), "0.370000");
    EXPECT_EQ(format_fixed(-0.0, 1), "-0.0");
    EXPECT_EQ(format_fixed(-12.0, 1), "-12.0");
    EXPECT_EQ(format_fixed(0.05, 1), "0.1");  // nearest: 0.05 is slightly above in binary
    EXPECT_EQ(format_shortest(3.0f), "3");
    EXPECT_EQ(format_shortest(0.0f), "0");
    EXPECT_EQ(format_shortest(2.5f), "2.5");
    EXPECT_EQ(format_shortest(10.0f), "10");
    EXPECT_EQ(format_unsigned(1734000000u), "1734000000");
}

TEST(Utf8, ValidityAndLossyForm) {
    // The literals are split after some escapes because a hex escape takes in every hex digit that
    // follows, and "f" and "e" would be read as part of it.
    EXPECT_TRUE(is_valid_utf8("pr\xC3\xA9" "f\xC3\xA9r\xC3\xA9" "e \xF0\x9F\x8E\xA7"));
    EXPECT_FALSE(is_valid_utf8("\xFF"));
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
    EXPECT_FALSE(is_valid_utf8("\xE2\x82"));          // cut short
    const std::string r = "\xEF\xBF\xBD";
    EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a" + r + "b");
    EXPECT_EQ(utf8_lossy("\xE2\x82" "x"), r + "x");  // one replacement for the cut sequence
    // Neither byte can begin a sequence, so each gets its own replacement; "\xE2\x82" above is a
    // proper beginning and is replaced as one.
    EXPECT_EQ(utf8_lossy("\xC0\xAF"), r + r);
    EXPECT_EQ(utf8_lossy("ok"), "ok");
}

}  // namespace
}  // namespace quorvane
