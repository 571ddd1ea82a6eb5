#pragma once
// The analysis memory: per audio file, the tempo, first beat and key that the analysis
// found or the user corrected, and the four hot cues, saved to "analyses.tsv" in the
// per-user folder. An entry is valid only while the file's modification time is the one
// stored with it. UI thread only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/paths.h"

namespace quorvane {

struct TrackAnalysis {
    std::optional<double> bpm;                      // tempo in BPM
    std::array<std::optional<double>, 4> hot_cues;  // seconds from the start of the track
    double first_beat = 0.0;                        // seconds
    std::optional<std::uint8_t> key;                // 0-11 major, 12-23 minor
};

// Field by field, floats by numeric equality (so a NaN never equals anything).
bool same_analysis(const TrackAnalysis& a, const TrackAnalysis& b);

struct AnalysisEntry {
    // Whole seconds since 1970-01-01 00:00 UTC when the entry was stored; 0 when unreadable.
    std::uint64_t mtime = 0;
    TrackAnalysis analysis;
};

// The file's last modification time (following links) in whole seconds since 1970; 0 when
// its metadata cannot be read or the time lies before 1970.
std::uint64_t file_mtime_seconds(std::string_view path);

class AnalysisMemory {
public:
    using EntryMap = std::unordered_map<std::string, AnalysisEntry, PathHash, PathEqual>;

    AnalysisMemory() = default;

    // The memory saved at `path` (none: kept in memory only, never written). A missing
    // file gives an empty memory; a file that exists but cannot be read (or is no regular
    // file, or is over 64 MB) gives an empty memory that is never saved over it, and its
    // notice tells why; lines that are not UTF-8 are skipped on reading and written back as
    // they were.
    static AnalysisMemory load(std::optional<std::string> path);

    // The stored analysis when an entry exists for the path and its time is the file's
    // current one.
    const TrackAnalysis* lookup(std::string_view path) const;
    // The stored entry, whatever the file's time (for the library's columns).
    const AnalysisEntry* find_entry(std::string_view path) const;
    // Stores the analysis with the file's current time; false when an equal entry with that
    // time was already there (the caller saves on true).
    bool remember(std::string_view path, const TrackAnalysis& analysis);
    // Stores a freshly detected analysis only when the memory has no valid entry for the
    // file, so that hot cues and corrections made meanwhile are kept; true when stored.
    bool remember_detected(std::string_view path, const TrackAnalysis& analysis);
    // Writes the whole memory through a temporary file renamed over the file. A failed
    // write leaves the old file as it was and is told once on the status line.
    void save() const;

    std::size_t size() const { return entries_.size(); }
    const std::optional<std::string>& path() const { return path_; }
    // The entries sorted by path, component by component.
    std::vector<std::pair<const std::string*, const AnalysisEntry*>> collect_memory_entries() const;
    // The file text `save` writes.
    std::string file_text() const;

private:
    std::optional<std::string> path_;
    EntryMap entries_;
    // Lines of the file that are not UTF-8, kept to be written back unchanged.
    std::vector<std::string> unreadable_lines_;
    // The file exists but could not be read: saving would lose what it holds.
    bool save_blocked_ = false;
};

}  // namespace quorvane
