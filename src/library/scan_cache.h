#pragma once
// The folder scan's per-user cache "cache-dossier.tsv": one line of 12 TAB-separated
// fields per scanned audio file, so that a rescan reads again only the tags of files that
// are new or whose modification time changed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/paths.h"
#include "library/library.h"

namespace quorvane {

// What the scan read from one file: its track (search_text empty) and its modification
// time in whole seconds since 1970 (0 when unknown).
struct ScannedTrack {
    Track track;
    std::uint64_t mtime = 0;
    // Off when the file could not be read (held by another program, refused, a read error):
    // the track is its fallback, and the scan keeps no record of it.
    bool read = true;
};

struct PathComponentsEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return path_components_equal(a, b); }
};

// The previous scan's records by file path (paths compared component by component, letter
// case significant).
class ScanCache {
public:
    struct Record {
        std::uint64_t mtime = 0;
        Track track;
    };

    bool empty() const { return records_.empty(); }
    std::size_t size() const { return records_.size(); }
    // A record read later for an equal path replaces the earlier one.
    void insert(std::string path, Record record);
    const Record* find(std::string_view path) const;

private:
    std::unordered_map<std::string, Record, PathHash, PathComponentsEqual> records_;
};

// Reads the cache file; empty without a path or when the file is missing, unreadable, no
// regular file, over 64 MB or not UTF-8. Lines without exactly 12 fields, or whose time does not parse, are skipped.
ScanCache load_scan_cache(const std::optional<std::string>& cache_path);

// The cache text of the scan's records, in order.
std::string format_scan_cache(const std::vector<ScannedTrack>& tracks);

// Rewrites the cache file (through a temporary file renamed over it); a failure leaves the
// old file and is told once on the status line.
void save_scan_cache(const std::string& cache_path, const std::vector<ScannedTrack>& tracks);

// The text with every TAB, LF and CR replaced by a space.
std::string sanitize_tsv_field(std::string_view text);

// Decimal text of a signed 64-bit number, its minimum included.
std::string format_i64(std::int64_t value);

// An optional single "+" or "-" and at least one digit, nothing else, inside the range.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);

}  // namespace quorvane
