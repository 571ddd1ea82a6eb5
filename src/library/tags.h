#pragma once
// Tag reading for the folder scan: the Track of one audio file from its tags and its
// stream length, without decoding audio. TagLib reads the formats it knows; FFmpeg's
// prober serves the others (CAF, ADTS AAC) and files TagLib cannot read.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "library/library.h"

namespace quorvane {

// The longest text a field keeps from a tag, in bytes of UTF-8, cut before a character
// that would not fit whole: far beyond any real title, and it bounds what one file's texts
// cost the scan, the library and the cache file.
inline constexpr std::size_t TAG_TEXT_MOST_BYTES = 4096;

// The track of one audio file. Never fails: a file that cannot be opened or recognised
// gives the fallback title, empty texts, absent numbers and duration 0.
Track read_track_tags(const std::string& path);

// What the folder scan learns of one file: its track, and whether the file could be read. A
// file that is there but could not be opened or read (held by another program, refused, a
// read error) gives the fallback track with `read` off: it is shown, but kept in no record,
// so that the next scan reads it again.
struct TagReading {
    Track track;
    bool read = true;
    TagReading(Track t, bool was_read = true) : track(std::move(t)), read(was_read) {}  // NOLINT: a Track is a reading
};
TagReading read_file_tags(const std::string& path);

// The file name without its last extension, composed to NFC; empty without a file name.
std::string fallback_title(std::string_view path);

// The year of a date text: its first four bytes, when they are whole characters, read as
// four digits or a sign and three digits ("1999-05-01" -> 1999, "-450" -> -450).
std::optional<std::int64_t> year_from_date_text(std::string_view text);

// floor(frames * num * 1e9 / den) ns in milliseconds, truncated; 0 when it cannot be
// computed (den 0, or whole seconds reaching 2^63).
std::uint64_t duration_ms_from_frames(std::uint64_t frames, std::uint32_t num, std::uint32_t den);

}  // namespace quorvane
