#pragma once
// The wall clock and the local UTC offset, as a recording names its file.
//
// On Windows the offset is asked of PowerShell (without a console window); elsewhere it
// comes from the C library's local time. Either way a failure gives an offset of 0.
// Tests give their own WallClock in place of system_wall_clock().
#include <cstdint>
#include <functional>
#include <string_view>

namespace quorvane {

struct WallClock {
    // Whole seconds since 1970-01-01 00:00:00 UTC; 0 when the clock reads earlier.
    std::function<std::int64_t()> unix_seconds;
    // Seconds to add to UTC to get the local time.
    std::function<std::int64_t()> utc_offset_seconds;
};

WallClock system_wall_clock();

std::int64_t unix_time_seconds();
std::int64_t local_utc_offset_seconds();

// The offset printed by PowerShell: white space trimmed at both ends, then an optional "+"
// or "-" and one or more decimal digits, nothing else, within signed 64 bits. Anything
// else (empty, a lone sign, a decimal point, overflow) gives 0.
std::int64_t parse_utc_offset(std::string_view text);

}  // namespace quorvane
