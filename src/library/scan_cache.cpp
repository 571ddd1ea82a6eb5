/*
 * Carries the folder scan's results from one run to the next as lines of TAB-separated text.
 * Loading turns each usable line into a record and puts it in a map keyed by path, which a scan
 * can then query. Saving does not go through that map: it formats the list of scanned tracks
 * directly and replaces the file's whole content, so a track absent from the list is gone from the
 * cache. The reader takes fields by position, so a change to their order or number must be made in
 * both directions.
 */
#include "library/scan_cache.h"

#include <charconv>

#include "core/file_notices.h"
#include "core/files.h"
#include "core/numbers.h"
#include "core/text_fields.h"
#include "core/utf8.h"

namespace quorvane {

// For an equal path only the record is replaced; the key keeps the spelling it was first inserted
// with.
void ScanCache::insert(std::string path, Record record) {
    auto it = records_.find(std::string_view(path));
    if (it != records_.end()) {
        it->second = std::move(record);
    } else {
        records_.emplace(std::move(path), std::move(record));
    }
}

// The pointer refers to the map's own record: it survives later inserts of other paths, but an
// insert for an equal path overwrites what it shows.
const ScanCache::Record* ScanCache::find(std::string_view path) const {
    auto it = records_.find(path);
    return it == records_.end() ? nullptr : &it->second;
}

std::string sanitize_tsv_field(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return out;
}

std::string format_i64(std::int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    return std::string(buf, end);
}

std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    // Also refuses a second sign: "+-5" leaves "-5" here, which from_chars alone would accept.
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // from_chars takes the minus sign itself but not the plus sign.
    std::string_view number = text.front() == '+' ? digits : text;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

ScanCache load_scan_cache(const std::optional<std::string>& cache_path) {
    ScanCache cache;
    if (!cache_path) return cache;
    FileRead file = read_user_file(*cache_path);
    // One bad byte anywhere drops the whole cache, not just its line.
    if (file.status != FileReadStatus::ok || !is_valid_utf8(file.bytes)) return cache;
    for (std::string_view line : split_text_lines(file.bytes)) {
        std::vector<std::string_view> f = split_tab_fields(line);
        if (f.size() != 12) continue;
        auto mtime = parse_unsigned_decimal(f[1]);
        if (!mtime) continue;
        ScanCache::Record r;
        r.mtime = *mtime;
        r.track.location = std::string(f[0]);
        r.track.title = std::string(f[2]);
        r.track.artist = std::string(f[3]);
        r.track.album = std::string(f[4]);
        r.track.album_artist = std::string(f[5]);
        r.track.genre = std::string(f[6]);
        // An empty field parses to none, which is how a missing number comes back from the file.
        r.track.year = parse_signed_decimal(f[7]);
        r.track.disc_number = parse_signed_decimal(f[8]);
        r.track.track_number = parse_signed_decimal(f[9]);
        r.track.duration_ms = parse_unsigned_decimal(f[10]).value_or(0);
        r.track.bpm = parse_signed_decimal(f[11]);
        cache.insert(std::string(f[0]), std::move(r));
    }
    return cache;
}

std::string format_scan_cache(const std::vector<ScannedTrack>& tracks) {
    std::string text;
    auto number = [](const std::optional<std::int64_t>& v) { return v ? format_i64(*v) : std::string(); };
    for (const ScannedTrack& s : tracks) {
        const Track& t = s.track;
        if (!t.location) continue;
        // Made valid first, since the loader refuses a file that is not UTF-8.
        std::string line = sanitize_tsv_field(is_valid_utf8(*t.location) ? *t.location : utf8_lossy(*t.location));
        for (const std::string& field :
             {format_unsigned(s.mtime), sanitize_tsv_field(t.title), sanitize_tsv_field(t.artist),
              sanitize_tsv_field(t.album), sanitize_tsv_field(t.album_artist), sanitize_tsv_field(t.genre),
              number(t.year), number(t.disc_number), number(t.track_number), format_unsigned(t.duration_ms),
              number(t.bpm)}) {
            line.push_back('\t');
            line += field;
        }
        text += line;
        text.push_back('\n');
    }
    return text;
}

void save_scan_cache(const std::string& cache_path, const std::vector<ScannedTrack>& tracks) {
    // Written beside it and renamed over it, so a write cut short never leaves half a cache.
    (void)write_user_file(cache_path, format_scan_cache(tracks));
}

}  // namespace quorvane
