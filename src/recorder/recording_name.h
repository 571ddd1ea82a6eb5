#pragma once
// Names of recording files: "Quorvane 2025-03-07 21h05m09.wav", from the local time.
#include <cstdint>
#include <string>

#include "recorder/recording_format.h"

namespace quorvane {

struct CivilDate {
    std::int64_t year = 1970;
    unsigned month = 1;  // 1-12
    unsigned day = 1;    // 1-31
    bool operator==(const CivilDate&) const = default;
};

// The proleptic Gregorian date of a day number, 1970-01-01 being day 0.
CivilDate civil_from_days(std::int64_t days);

// "YYYY-MM-DD HHhMMmSS" of a local time given in seconds since 1970-01-01 00:00:00.
std::string recording_time_stamp(std::int64_t local_seconds);

// "Quorvane {stamp}.{ext}"; from attempt 2 on, "Quorvane {stamp} ({attempt}).{ext}", for a
// name already taken in the folder.
std::string recording_file_name(std::int64_t local_seconds, RecordingFormat format,
                                unsigned attempt = 1);

}  // namespace quorvane
