/*
 * Checks the steps that lead to a recording's file name: text to UTC offset, day count to calendar
 * date, then local seconds, format and attempt number to the final name. The name cases add the
 * parsed offset to a fixed time, so the chain runs without a clock. Separate tests cover the
 * format byte and the real system clock.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "platform/local_time.h"
#include "recorder/recording_format.h"
#include "recorder/recording_name.h"

namespace quorvane {
namespace {

TEST(UtcOffsetParse, AcceptsOnlyASignedWholeNumber) {
    struct Case {
        const char* text;
        std::int64_t offset;
    };
    // Text that is not one whole number gives 0, so a caller cannot tell it from a real "0".
    // Blanks and line ends around the number are accepted; a value one past either 64-bit limit
    // gives 0, not the nearest limit.
    const Case cases[] = {
        {"3600\n", 3600},
        {"3600\r\n", 3600},
        {"  -18000  ", -18000},
        {"+7200", 7200},
        {"0", 0},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"7200.5", 0},
        {"abc", 0},
        {"", 0},
        {"\n", 0},
        {"-", 0},
        {"+", 0},
        {"+-5", 0},
        {"36 00", 0},
        {"9223372036854775808", 0},
        {"-9223372036854775809", 0},
        {"99999999999999999999999", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_utc_offset(c.text), c.offset) << '"' << c.text << '"';
}

TEST(CivilDate, DaysToDateAcrossLeapDaysAndEras) {
    struct Case {
        std::int64_t days;
        CivilDate date;
    };
    // Neighbouring day counts straddle the end of February: 2000 has a 29th, 2100 does not, so
    // 47540 and 47541 step from the 28th straight to 1 March.
    const Case cases[] = {
        {0, {1970, 1, 1}},      {-1, {1969, 12, 31}},   {11016, {2000, 2, 29}},
        {11017, {2000, 3, 1}},  {20154, {2025, 3, 7}},  {-719468, {0, 3, 1}},
        {-719469, {0, 2, 29}},  {47540, {2100, 2, 28}}, {47541, {2100, 3, 1}},
        {2932896, {9999, 12, 31}},
    };
    for (const Case& c : cases) EXPECT_EQ(civil_from_days(c.days), c.date) << c.days;
}

TEST(RecordingName, StampAndFileNameFromLocalTime) {
    const std::int64_t unix_time = 1741381509;  // 2025-03-07 21:05:09 UTC
    struct Case {
        std::int64_t local;
        std::uint8_t format;
        unsigned attempt;
        const char* name;
    };
    // 1741381509 is day 20154 plus 75909 seconds, hence 21h05m09; adding 3600 gives 22h05m09.
    // Local second -1 must round down to day -1, second 86399, not towards zero.
    const Case cases[] = {
        {unix_time + parse_utc_offset("3600\n"), 0, 1, "Quorvane 2025-03-07 22h05m09.wav"},
        {unix_time + parse_utc_offset("-18000"), 2, 1, "Quorvane 2025-03-07 16h05m09.mp3"},
        {unix_time + parse_utc_offset("abc"), 1, 1, "Quorvane 2025-03-07 21h05m09.wav"},
        {unix_time, 7, 1, "Quorvane 2025-03-07 21h05m09.wav"},
        {951868799, 0, 1, "Quorvane 2000-02-29 23h59m59.wav"},
        {951868800, 0, 1, "Quorvane 2000-03-01 00h00m00.wav"},
        {-1, 0, 1, "Quorvane 1969-12-31 23h59m59.wav"},
        {unix_time, 2, 2, "Quorvane 2025-03-07 21h05m09 (2).mp3"},
        {unix_time, 0, 13, "Quorvane 2025-03-07 21h05m09 (13).wav"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(recording_file_name(c.local, static_cast<RecordingFormat>(c.format), c.attempt),
                  c.name);
    }
}

TEST(RecordingFormatByte, UnknownValuesActAsWav44) {
    for (unsigned v = 0; v < 256; ++v) {
        const RecordingFormat f = recording_format_from_byte(static_cast<std::uint8_t>(v));
        // The cast skips recording_format_from_byte, so the extension and rate functions must
        // themselves cope with values that name no format.
        const RecordingFormat raw = static_cast<RecordingFormat>(v);
        const bool mp3 = v == 2;
        EXPECT_EQ(f == RecordingFormat::Mp3, mp3) << v;
        EXPECT_EQ(recording_extension(raw), mp3 ? "mp3" : "wav") << v;
        EXPECT_EQ(recording_sample_rate(raw), v == 1 ? 48000u : 44100u) << v;
    }
}

TEST(SystemWallClock, GivesTheCurrentTimeAndAnOffsetWithinADay) {
    const WallClock clock = system_wall_clock();
    EXPECT_GT(clock.unix_seconds(), 1700000000);
    const std::int64_t offset = clock.utc_offset_seconds();
    // Offsets in civil use reach from UTC-12 to UTC+14, so the two bounds are not symmetric.
    EXPECT_LE(offset, 14 * 3600);
    EXPECT_GE(offset, -12 * 3600);
}

}  // namespace
}  // namespace quorvane
