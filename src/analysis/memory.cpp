/*
 * Keeps analysis results in a map keyed by path and converts that map to and from tab-separated
 * text, one line per path. Loading parses each line into an entry. Lookups then serve an entry
 * only if its stored time equals the file's current one, so a changed audio file silently counts
 * as not analysed. Storing replaces the whole entry and reports whether anything changed, but
 * writes nothing to disk; that happens in save, which renders the full map again. Lines that could
 * not be decoded travel beside the map and rejoin the text at its end.
 */
#include "analysis/memory.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

#include "core/file_notices.h"
#include "core/files.h"
#include "core/numbers.h"
#include "core/text_fields.h"
#include "core/utf8.h"

namespace quorvane {

namespace {

// Path, time, tempo, first beat and key, then four cues: 5 + 4 = 9. Fields beyond the ninth are
// ignored on loading.
constexpr std::size_t kFieldCount = 9;

bool same_optional(const std::optional<double>& a, const std::optional<double>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || *a == *b;
}

// Finite numbers only: an infinite or NaN time or tempo would upset every later use.
std::optional<double> read_finite(std::string_view field) {
    const auto v = parse_decimal_number(field);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

// For example 0.0000004 is above zero but is written as "0.000000", so it is refused here. An
// empty optional compares less than any number, so a text that fails to parse again is refused
// too.
std::optional<double> read_tempo(std::string_view field) {
    auto v = read_finite(field);
    // Positive as the file writes it back (six decimals): a tempo that would be saved as 0
    // would be lost at the next reading.
    if (v && !(*v > 0.0 && parse_decimal_number(format_fixed(*v, 6)) > 0.0)) return std::nullopt;
    return v;
}

std::optional<std::uint8_t> read_key(std::string_view field) {
    const auto v = parse_unsigned_decimal(field);
    // The range is tested before the narrowing cast, which would turn 256 into key 0.
    if (!v || *v > 255) return std::nullopt;
    return static_cast<std::uint8_t>(*v);
}

void append_optional(std::string& out, const std::optional<double>& v) {
    if (v) out += format_fixed(*v, 6);
}

// The path as field 1: UTF-8, with TAB and LF replaced by a space.
std::string path_field(std::string_view path) {
    std::string text = utf8_lossy(path);
    // A TAB inside the path would shift every later field, and an LF would split the entry over
    // two lines.
    std::replace(text.begin(), text.end(), '\t', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

}  // namespace

bool same_analysis(const TrackAnalysis& a, const TrackAnalysis& b) {
    if (!(a.first_beat == b.first_beat)) return false;
    if (!same_optional(a.bpm, b.bpm)) return false;
    if (a.key != b.key) return false;
    for (std::size_t i = 0; i < a.hot_cues.size(); ++i) {
        if (!same_optional(a.hot_cues[i], b.hot_cues[i])) return false;
    }
    return true;
}

std::uint64_t file_mtime_seconds(std::string_view path) {
#ifdef _WIN32
    // Asked of the system itself: MinGW's std::filesystem gives a time before 1970 as the
    // present one.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(native_path(path).c_str(), GetFileExInfoStandard, &data)) return 0;
    const std::uint64_t ticks =  // hundreds of nanoseconds since 1601
        (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
    constexpr std::uint64_t UNIX_EPOCH = 116444736000000000ULL;
    // Compared before subtracting, because the unsigned difference would wrap for a time before
    // 1970. A tick count 10000000 above the epoch gives 1.
    return ticks < UNIX_EPOCH ? 0 : (ticks - UNIX_EPOCH) / 10000000ULL;
#else
    std::error_code ec;
    const auto t = std::filesystem::last_write_time(native_path(path), ec);
    if (ec) return 0;
    // The epoch of file_clock is left to the implementation, so the time is converted to the
    // system clock before seconds are counted.
    const auto since_epoch = std::chrono::file_clock::to_sys(t).time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
#endif
}

AnalysisMemory AnalysisMemory::load(std::optional<std::string> path) {
    AnalysisMemory memory;
    memory.path_ = std::move(path);
    if (!memory.path_) return memory;
    const FileRead read = read_user_file(*memory.path_);
    if (read.status == FileReadStatus::failed) {
        // Set only here and never cleared, so save does nothing for the rest of this object's
        // life.
        memory.save_blocked_ = true;
        return memory;
    }
    if (read.status != FileReadStatus::ok) return memory;
    for (std::string_view line : split_text_lines(read.bytes)) {
        if (!is_valid_utf8(line)) {
            // Kept without the CRs that end it (a last line cut after its CR): written back
            // before an LF, they would be read as its line end, and the next save would differ.
            std::size_t end = line.size();
            while (end > 0 && line[end - 1] == '\r') --end;
            memory.unreadable_lines_.emplace_back(line.substr(0, end));
            continue;
        }
        const auto f = split_tab_fields(line);
        // Unlike the undecodable lines above, a short line is not kept, so the next save drops it.
        if (f.size() < kFieldCount) continue;
        AnalysisEntry entry;
        // An unreadable time becomes 0, so lookup accepts the entry only if file_mtime_seconds
        // also gives 0. find_entry still returns it.
        entry.mtime = parse_unsigned_decimal(f[1]).value_or(0);
        entry.analysis.bpm = read_tempo(f[2]);
        entry.analysis.first_beat = read_finite(f[3]).value_or(0.0);
        entry.analysis.key = read_key(f[4]);
        for (std::size_t i = 0; i < 4; ++i) entry.analysis.hot_cues[i] = read_finite(f[5 + i]);
        // The last line for a path wins, under that line's spelling.
        if (const auto old = memory.entries_.find(f[0]); old != memory.entries_.end()) {
            // Erased first because emplace leaves an existing key and its value untouched.
            memory.entries_.erase(old);
        }
        memory.entries_.emplace(std::string(f[0]), entry);
    }
    return memory;
}

const TrackAnalysis* AnalysisMemory::lookup(std::string_view path) const {
    if (entries_.empty()) return nullptr;
    const auto it = entries_.find(path);
    if (it == entries_.end()) return nullptr;
    // The file system is asked only once an entry is found, so unknown paths cost no metadata
    // call.
    if (it->second.mtime != file_mtime_seconds(path)) return nullptr;
    // Points into the map. It survives rehashing but dangles once remember replaces this entry.
    return &it->second.analysis;
}

const AnalysisEntry* AnalysisMemory::find_entry(std::string_view path) const {
    const auto it = entries_.find(path);
    return it == entries_.end() ? nullptr : &it->second;
}

bool AnalysisMemory::remember(std::string_view path, const TrackAnalysis& analysis) {
    const std::uint64_t mtime = file_mtime_seconds(path);
    const auto it = entries_.find(path);
    if (it != entries_.end()) {
        if (it->second.mtime == mtime && same_analysis(it->second.analysis, analysis)) return false;
        // The old entry goes before the new one is built, so neither `path` nor `analysis` may
        // refer to memory owned by that entry.
        entries_.erase(it);
    }
    entries_.emplace(std::string(path), AnalysisEntry{mtime, analysis});
    return true;
}

bool AnalysisMemory::remember_detected(std::string_view path, const TrackAnalysis& analysis) {
    // An entry with an outdated time does not count here, so remember replaces it whole, hot cues
    // included.
    if (lookup(path)) return false;
    return remember(path, analysis);
}

// The map's order depends on hashing, so the sort gives the saved text a steady order. The
// returned pointers refer to the map's own keys and entries and last only as long as those do.
std::vector<std::pair<const std::string*, const AnalysisEntry*>> AnalysisMemory::collect_memory_entries() const {
    // Each path is parsed once for the sort.
    struct Item {
        std::string key;
        const std::string* path;
        const AnalysisEntry* entry;
    };
    std::vector<Item> items;
    items.reserve(entries_.size());
    for (const auto& [path, entry] : entries_) items.push_back({path_sort_key(path), &path, &entry});
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return a.key < b.key;
    });
    std::vector<std::pair<const std::string*, const AnalysisEntry*>> out;
    out.reserve(items.size());
    for (const Item& item : items) out.emplace_back(item.path, item.entry);
    return out;
}

std::string AnalysisMemory::file_text() const {
    std::string text;
    text.reserve(entries_.size() * 128);
    for (const auto& [path, entry] : collect_memory_entries()) {
        const TrackAnalysis& a = entry->analysis;
        text += path_field(*path);
        text += '\t';
        text += format_unsigned(entry->mtime);
        text += '\t';
        append_optional(text, a.bpm);
        text += '\t';
        // Six decimals are kept, so 0.1234567 comes back as 0.123457 after a save and a load.
        text += format_fixed(a.first_beat, 6);
        text += '\t';
        // This tests presence, not value: key 0 is written as "0" and a missing key leaves the
        // field empty, with its tabs still in place.
        if (a.key) text += format_unsigned(*a.key);
        for (const auto& cue : a.hot_cues) {
            text += '\t';
            append_optional(text, cue);
        }
        text += '\n';
    }
    // These lines follow all entries, wherever they stood in the file that was read.
    for (const std::string& line : unreadable_lines_) {
        text += line;
        text += '\n';
    }
    return text;
}

void AnalysisMemory::save() const {
    if (!path_ || save_blocked_) return;
    write_user_file(*path_, file_text());
}

}  // namespace quorvane
