#pragma once
// Paths are the program's own text (UTF-8). They are parsed here with the Windows path
// syntax on every system, so that parsing and ordering give the same answers wherever the
// program or its tests run (equality follows the running system's file names, below); a
// path becomes a std::filesystem::path only to call the operating system (native_path).
//
// The syntax: an optional prefix (drive "C:", UNC share "\\server\share", verbatim
// "\\?\...", "\\?\UNC\server\share", "\\?\C:", device "\\.\name"), an optional root (a
// separator right after the prefix), then the names between separators. Outside verbatim
// paths both "\" and "/" separate; repeated and trailing separators do not count; "." counts
// only at the start of a relative path; ".." is kept as a name of its own kind.
#include <compare>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

enum class PathPrefixKind {
    verbatim,      // \\?\name
    verbatim_unc,  // \\?\UNC\server\share
    verbatim_disk, // \\?\C:
    device,        // \\.\name
    unc,           // \\server\share
    disk,          // C:
};

enum class PathComponentKind { prefix, root, current, parent, name };

struct PathComponent {
    PathComponentKind kind = PathComponentKind::name;
    // The component's own text in the parsed path (the whole prefix for a prefix).
    std::string_view text;
    // Prefix parts: the kind, the drive letter (disk forms), server and share (UNC forms),
    // or the name (verbatim and device forms) in `server`.
    PathPrefixKind prefix_kind = PathPrefixKind::disk;
    char drive = 0;
    std::string_view server;
    std::string_view share;
};

// The components of a path, in order; they point into `path`.
std::vector<PathComponent> parse_path(std::string_view path);

// Both equalities name one file as the running system does. On Windows, whose file system
// names one file whatever the case of its letters, every name (drive, server and share
// included) compares as that file system compares it: each character by its simple upper
// case, "…été" equal to "…ÉTÉ", nothing normalised. Elsewhere names compare by their exact
// bytes.
//
// Equality used to key the analysis memory and the library table: same components, a drive
// letter compared without regard to ASCII case.
bool paths_equal(std::string_view a, std::string_view b);
// Equality by components used to find a deck's track again and to match the scan cache:
// outside Windows nothing is case-folded (a drive letter neither).
bool path_components_equal(std::string_view a, std::string_view b);
// A hash that agrees with both equalities.
std::size_t path_hash(std::string_view path);

// Order by components: prefix (by kind, then its parts), root, then each name by its UTF-8
// bytes (on every system: the order of the files written); a path that is a prefix of
// another sorts first.
std::strong_ordering compare_paths(std::string_view a, std::string_view b);
// Strict weak ordering for std::sort / std::stable_sort: a before b.
bool sort_step_by_path(std::string_view a, std::string_view b);
// A byte string whose plain byte order is the order of compare_paths (parse once, then
// sort many by these keys).
std::string path_sort_key(std::string_view path);
// The same order on paths parsed beforehand (parse once, then sort many).
std::strong_ordering compare_parsed_paths(const std::vector<PathComponent>& a,
                                          const std::vector<PathComponent>& b);

struct PathHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view p) const { return path_hash(p); }
};
struct PathEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return paths_equal(a, b); }
};

// True when the components of `folder` are the first components of `path` (as
// path_components_equal compares them); a path starts with itself.
bool path_starts_with(std::string_view path, std::string_view folder);

// The last component when it is a name (not "..", a root or a prefix).
std::optional<std::string_view> path_file_name(std::string_view path);
// The path without its last component; none for a path that is only a prefix and/or root,
// or empty. "a" gives "" (the current folder).
std::optional<std::string_view> path_parent(std::string_view path);
// The extension of the file name: the text after its last "." (none for no dot, or a name
// that only starts with a dot such as ".profile").
std::optional<std::string_view> path_extension(std::string_view path);
// Joins a name to a folder with the system's separator ("\" on Windows, "/" elsewhere);
// an empty folder gives the name itself, a folder ending in a separator gets none added.
std::string path_join(std::string_view folder, std::string_view name);
// The path with its file name replaced (or the name added when it has none).
std::string path_with_file_name(std::string_view path, std::string_view name);
// The path with its extension replaced by `extension` (added when it has none); a path
// without a file name is returned unchanged.
std::string path_with_extension(std::string_view path, std::string_view extension);
// Absolute by the running system's rules (Windows: drive and root, UNC or verbatim;
// elsewhere: a leading "/").
bool path_is_absolute(std::string_view path);

// The separator the running system writes.
char native_separator();
// The path as the operating system takes it. On Windows an absolute path too long for the
// system's old limit (a folder of 248 characters, a file of 260) becomes its verbatim form,
// "\\?\C:\..." or "\\?\UNC\server\share\...", which every call takes whatever its
// length: "/" becomes "\", "." components go and ".." takes the name before it away, as the
// system does for a path of ordinary length.
std::filesystem::path native_path(std::string_view path);
// The verbatim form of an absolute drive or UNC path (as above); none for any other path.
std::optional<std::string> verbatim_path(std::string_view path);
// The system's path as our text: UTF-8, every invalid part replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace quorvane
