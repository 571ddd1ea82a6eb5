#pragma once
// Library paths split into components by the Windows path syntax, on every system:
// a prefix (drive or UNC share), a root, then names; backslash and slash both separate.
#include <compare>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

struct PathPart {
    enum class Kind : unsigned char { prefix, root, current, parent, name };
    Kind kind;
    std::string_view text;  // the prefix or the name; empty for the other kinds
    std::size_t end = 0;    // offset in the path just after this component

    bool operator==(const PathPart& o) const { return kind == o.kind && text == o.text; }
    std::strong_ordering operator<=>(const PathPart& o) const {
        if (kind != o.kind) return kind <=> o.kind;
        return text.compare(o.text) <=> 0;
    }
};

// The components of a path, as views into the text.
std::vector<PathPart> split_path_parts(std::string_view path);

// Component-by-component order: the first differing component decides, a prefix first.
std::strong_ordering compare_path_parts(const std::vector<PathPart>& a, const std::vector<PathPart>& b);

// True when the folder's components are the first components of the path.
bool path_parts_start_with(const std::vector<PathPart>& path, const std::vector<PathPart>& folder);

// The last named component of the path; empty when it has none.
std::string_view path_last_name(std::string_view path);

// The text of the path up to (not including) its last component, without the separator
// before it; empty when the path has a single component.
std::string_view path_parent_text(std::string_view path);

// One text for all spellings that compare equal, usable as a hash key.
std::string path_parts_key(std::string_view path);

}  // namespace quorvane
