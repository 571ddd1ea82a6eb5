/*
 * Splits path text into typed components in one left-to-right pass, then builds comparison, prefix
 * tests, name and parent lookup and hash keys on that list. Nothing touches the disk, and letter
 * case is significant. Each part records where it ends in the original text, so parents can be cut
 * out without rebuilding the path.
 */
#include "library/path_parts.h"

namespace quorvane {
namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::vector<PathPart> split_path_parts(std::string_view path) {
    std::vector<PathPart> parts;
    std::size_t i = 0;
    const std::size_t n = path.size();
    // Returns `from` itself on a separator, and n when no separator follows.
    auto next_name = [&](std::size_t from) {
        std::size_t to = from;
        while (to < n && !is_sep(path[to])) ++to;
        return to;
    };
    if (n >= 2 && is_sep(path[0]) && is_sep(path[1])) {
        // UNC share (\\server\share) or a verbatim or device form (\\?\..., \\.\...).
        std::size_t a = 2;
        std::size_t b = next_name(a);
        std::string_view first = path.substr(a, b - a);
        if ((first == "?" || first == ".") && b < n) {
            std::size_t c = b + 1;
            std::size_t d = next_name(c);
            std::string_view second = path.substr(c, d - c);
            // The verbatim share takes server and share into one prefix: \\?\UNC\srv\music\a gives
            // \\?\UNC\srv\music. Otherwise a single component follows, as in \\?\C:.
            if (second == "UNC") {
                std::size_t e = d < n ? next_name(d + 1) : d;
                std::size_t f = e < n ? next_name(e + 1) : e;
                parts.push_back({PathPart::Kind::prefix, path.substr(0, f), f});
                i = f;
            } else {
                parts.push_back({PathPart::Kind::prefix, path.substr(0, d), d});
                i = d;
            }
        } else if (!first.empty()) {
            // A plain share becomes two prefix parts without their slashes: \\srv\music\a gives
            // srv (end 5), music (end 11), the root (end 12) and a (end 13).
            parts.push_back({PathPart::Kind::prefix, first, b});
            i = b;
            if (b < n) {
                std::size_t c = b + 1;
                std::size_t d = next_name(c);
                parts.push_back({PathPart::Kind::prefix, path.substr(c, d - c), d});
                i = d;
            }
        }
    } else if (n >= 2 && path[1] == ':' && is_ascii_letter(path[0])) {
        parts.push_back({PathPart::Kind::prefix, path.substr(0, 2), 2});
        i = 2;
    }
    // Stays absent for a drive-relative path, so C:a and C:\a differ.
    if (i < n && is_sep(path[i])) {
        parts.push_back({PathPart::Kind::root, {}, i + 1});
        ++i;
    }
    const bool relative_start = parts.empty();
    while (i < n) {
        if (is_sep(path[i])) {
            ++i;
            continue;
        }
        std::size_t to = next_name(i);
        std::string_view name = path.substr(i, to - i);
        if (name == ".") {
            // Only a leading dot of a relative path counts: ./a keeps it, while a/./b equals a/b.
            if (relative_start && parts.empty()) parts.push_back({PathPart::Kind::current, {}, to});
        } else if (name == "..") {
            // Kept, not resolved against the name before it.
            parts.push_back({PathPart::Kind::parent, {}, to});
        } else {
            parts.push_back({PathPart::Kind::name, name, to});
        }
        i = to;
    }
    return parts;
}

std::strong_ordering compare_path_parts(const std::vector<PathPart>& a, const std::vector<PathPart>& b) {
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        auto c = a[i] <=> b[i];
        if (c != 0) return c;
    }
    return a.size() <=> b.size();
}

bool path_parts_start_with(const std::vector<PathPart>& path, const std::vector<PathPart>& folder) {
    if (folder.size() > path.size()) return false;
    for (std::size_t i = 0; i < folder.size(); ++i) {
        // Whole components are compared, so Music does not contain Music2; an empty folder list
        // matches every path.
        if (!(path[i] == folder[i])) return false;
    }
    return true;
}

std::string_view path_last_name(std::string_view path) {
    auto parts = split_path_parts(path);
    if (parts.empty() || parts.back().kind != PathPart::Kind::name) return {};
    // The part list dies here, but its text points into the caller's path.
    return parts.back().text;
}

std::string_view path_parent_text(std::string_view path) {
    auto parts = split_path_parts(path);
    if (parts.size() < 2) return {};
    return path.substr(0, parts[parts.size() - 2].end);
}

std::string path_parts_key(std::string_view path) {
    std::string key;
    key.reserve(path.size() + 4);
    for (const PathPart& p : split_path_parts(path)) {
        // The kind digit and closing NUL keep boundaries distinct: a/b and a\b both give 4a, NUL,
        // 4b, NUL.
        key.push_back(static_cast<char>('0' + static_cast<int>(p.kind)));
        key.append(p.text);
        key.push_back('\0');
    }
    return key;
}

}  // namespace quorvane
