/*
 * Turns a count of local seconds into a file name by splitting it into a day number and a second
 * of the day, then converting the day to a calendar date with integer arithmetic alone. Both steps
 * round downwards, so times before 1970 work too.
 */
#include "recorder/recording_name.h"

#include <fmt/format.h>

namespace quorvane {

namespace {

// C++ division truncates towards zero: -1 / 86400 is 0, while the day wanted is -1, with 86399
// seconds left over.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

CivilDate civil_from_days(std::int64_t days) {
    // Counts from 0000-03-01, so that a leap day falls at the end of its year, in eras of 400
    // years or 146097 days. For day 0, z is 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10:
    // 1 January, and the year is 369 + 1600 + 1 = 1970.
    const std::int64_t z = days + 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;  // 0 .. 146096
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + 400 * era + (month <= 2 ? 1 : 0);
    return CivilDate{year, static_cast<unsigned>(month), static_cast<unsigned>(day)};
}

std::string recording_time_stamp(std::int64_t local_seconds) {
    const std::int64_t days = floor_div(local_seconds, 86400);
    const std::int64_t s = local_seconds - 86400 * days;
    const CivilDate date = civil_from_days(days);
    return fmt::format("{:04}-{:02}-{:02} {:02}h{:02}m{:02}", date.year, date.month, date.day,
                       s / 3600, (s % 3600) / 60, s % 60);
}

std::string recording_file_name(std::int64_t local_seconds, RecordingFormat format,
                                unsigned attempt) {
    const std::string stamp = recording_time_stamp(local_seconds);
    const std::string_view ext = recording_extension(format);
    if (attempt <= 1) return fmt::format("{} {}.{}", "Quorvane", stamp, ext);
    return fmt::format("{} {} ({}).{}", "Quorvane", stamp, attempt, ext);
}

}  // namespace quorvane
