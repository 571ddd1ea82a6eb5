/*
 * Splits path texts into components and compares, hashes, cuts and joins them as text, without
 * asking the file system. parse_path does the splitting, and nearly everything else works on its
 * result; Windows prefixes and both separators are understood on every system. Equality and
 * hashing fold letter case as far as Fold says, while ordering goes by exact bytes. Components are
 * views into the caller's text, so that text must outlive them and the views returned from them.
 * The last two functions convert to and from std::filesystem::path.
 */
#include "core/paths.h"

#include <algorithm>
#include <cstdint>

#include <utf8proc.h>

#include "core/utf8.h"

namespace quorvane {

namespace {

// After a verbatim prefix "/" is an ordinary character of a name, so each caller has to know the
// prefix before it splits the rest.
bool is_separator(char c, bool verbatim) { return c == '\\' || (!verbatim && c == '/'); }

bool is_ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_verbatim(PathPrefixKind k) {
    return k == PathPrefixKind::verbatim || k == PathPrefixKind::verbatim_unc ||
           k == PathPrefixKind::verbatim_disk;
}

// A prefix found at the start of a path. `length` counts its bytes from the start of the text,
// `drive` stays 0 for kinds without a letter, and `server` also holds the single name of a
// verbatim or device prefix.
struct ParsedPrefix {
    PathPrefixKind kind;
    std::size_t length;
    char drive = 0;
    std::string_view server;
    std::string_view share;
};

// The text up to the first separator, and whether a separator followed (then `rest` is
// the text after it).
std::string_view next_piece(std::string_view p, bool verbatim, std::string_view* rest) {
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (is_separator(p[i], verbatim)) {
            if (rest) *rest = p.substr(i + 1);
            return p.substr(0, i);
        }
    }
    // Without a separator the rest is empty, just as after a trailing one, so "\\server" and
    // "\\server\" both end up with an empty share.
    if (rest) *rest = std::string_view();
    return p;
}

// Tries the kinds from the most specific to the least: verbatim share, verbatim disk, other
// verbatim, device, share, disk. The order matters, since the share rule would also accept
// "\\?\C:\x", with "?" as its server.
std::optional<ParsedPrefix> parse_prefix(std::string_view p) {
    // The first eight bytes are matched with "/" read as "\", but a verbatim prefix needs
    // real backslashes there.
    const auto at = [&](std::size_t i) -> char {
        // Past the end this gives a character that matches none of the tests, so short texts need
        // no length checks. A match at index 3 also proves there are four bytes for the substr(4)
        // calls below.
        if (i >= p.size()) return '\0';
        const char c = p[i];
        return (i < 8 && c == '/') ? '\\' : c;
    };
    if (at(0) == '\\' && at(1) == '\\') {
        // A "/" among the first eight bytes rules out the verbatim kinds, and the text goes on to
        // the rules below: "//?/C:/x" reads as the share "C:" on the server "?".
        const bool slash_in_head = p.substr(0, std::min<std::size_t>(8, p.size())).find('/') !=
                                   std::string_view::npos;
        if (at(2) == '?' && at(3) == '\\' && !slash_in_head) {
            const std::string_view rest = p.substr(4);
            if (rest.substr(0, 4) == "UNC\\") {
                std::string_view after_server;
                const std::string_view server = next_piece(rest.substr(4), true, &after_server);
                const std::string_view share = next_piece(after_server, true, nullptr);
                // The 8 covers "\\?\" and "UNC\". "\\?\UNC\srv\data\x" gives 8 + 3 + 1 + 4 = 16,
                // which stops before the separator that becomes the root. Without a share its
                // separator is not counted either.
                return ParsedPrefix{PathPrefixKind::verbatim_unc,
                                    8 + server.size() + (share.empty() ? 0 : 1 + share.size()),
                                    0, server, share};
            }
            // The colon must end the text or be followed by a backslash; "\\?\C:x" is instead a
            // plain verbatim prefix named "C:x".
            if (rest.size() >= 2 && is_ascii_alpha(rest[0]) && rest[1] == ':' &&
                (rest.size() == 2 || rest[2] == '\\')) {
                return ParsedPrefix{PathPrefixKind::verbatim_disk, 6, rest[0], {}, {}};
            }
            const std::string_view name = next_piece(rest, true, nullptr);
            return ParsedPrefix{PathPrefixKind::verbatim, 4 + name.size(), 0, name, {}};
        }
        if (at(2) == '.' && at(3) == '\\') {
            const std::string_view name = next_piece(p.substr(4), false, nullptr);
            return ParsedPrefix{PathPrefixKind::device, 4 + name.size(), 0, name, {}};
        }
        std::string_view after_server;
        const std::string_view server = next_piece(p.substr(2), false, &after_server);
        const std::string_view share = next_piece(after_server, false, nullptr);
        // Both names are required. "\\server" alone has no prefix, and parse_path then reads it as
        // a root followed by the name "server".
        if (!server.empty() && !share.empty()) {
            return ParsedPrefix{PathPrefixKind::unc, 2 + server.size() + 1 + share.size(), 0,
                                server, share};
        }
        return std::nullopt;
    }
    // The separator after the colon is left out of the prefix, which lets parse_path tell "C:\x"
    // (with a root) from "C:x" (without one).
    if (p.size() >= 2 && is_ascii_alpha(p[0]) && p[1] == ':') {
        return ParsedPrefix{PathPrefixKind::disk, 2, p[0], {}, {}};
    }
    return std::nullopt;
}

// The declaration order of PathComponentKind is thus the sort order of components and part of
// every sort key; reordering the values changes both.
int kind_rank(PathComponentKind k) { return static_cast<int>(k); }

// How two components compare: by their exact bytes, with the drive letter in any case, or as
// the Windows file system compares names (every letter in any case).
enum class Fold { none, drive, names };

// The system's own equality: Windows names one file whatever the case of its letters, Linux
// tells them apart.
#ifdef _WIN32
constexpr Fold SYSTEM_FOLD = Fold::names;
#else
constexpr Fold SYSTEM_FOLD = Fold::none;
#endif

// Windows compares names as its file system does: each character of the Basic Multilingual
// Plane by its simple upper case (é and É, ß and itself), nothing normalised. Bytes that are
// not UTF-8 stand for themselves.
char32_t next_folded(std::string_view text, std::size_t& i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
        ++i;
        return c >= 'a' && c <= 'z' ? static_cast<char32_t>(c - 'a' + 'A') : c;
    }
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                                static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    if (n <= 0) {
        ++i;
        return 0x110000 + c;  // above every code point: a byte that begins no character
    }
    i += static_cast<std::size_t>(n);
    if (cp > 0xFFFF) return static_cast<char32_t>(cp);
    const utf8proc_int32_t upper = utf8proc_toupper(cp);
    return static_cast<char32_t>(upper <= 0xFFFF ? upper : cp);
}

// Compares folded characters one by one. The two positions move separately because equal
// characters can differ in length: U+0250 takes two bytes, its upper case U+2C6F three.
std::strong_ordering compare_folded(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const char32_t ca = next_folded(a, i);
        const char32_t cb = next_folded(b, j);
        if (ca != cb) return ca <=> cb;
    }
    // At least one text is used up here, so the one with bytes left is the longer and sorts after.
    return (a.size() - i) <=> (b.size() - j);
}

// Writes the folded form that compare_folded compares, so names equal there give the same bytes
// here, as path_hash needs. Bytes that are not UTF-8 are copied unchanged.
void append_folded(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        const char32_t c = next_folded(text, i);
        if (c >= 0x110000) out.append(text.substr(at, i - at));
        else append_utf8(out, c);
    }
}

std::strong_ordering compare_names(std::string_view a, std::string_view b, Fold fold) {
    return fold == Fold::names ? compare_folded(a, b) : a <=> b;
}

char folded_drive(char drive, Fold fold) { return fold == Fold::none ? drive : ascii_upper(drive); }

// Compares two components as `fold` says.
std::strong_ordering compare_components(const PathComponent& a, const PathComponent& b, Fold fold) {
    // Different kinds are ordered by kind alone; the contents count only between components of the
    // same kind.
    if (a.kind != b.kind) return kind_rank(a.kind) <=> kind_rank(b.kind);
    switch (a.kind) {
        case PathComponentKind::prefix: {
            if (a.prefix_kind != b.prefix_kind) {
                return static_cast<int>(a.prefix_kind) <=> static_cast<int>(b.prefix_kind);
            }
            switch (a.prefix_kind) {
                case PathPrefixKind::disk:
                case PathPrefixKind::verbatim_disk: {
                    const auto da = static_cast<unsigned char>(folded_drive(a.drive, fold));
                    const auto db = static_cast<unsigned char>(folded_drive(b.drive, fold));
                    return da <=> db;
                }
                case PathPrefixKind::unc:
                case PathPrefixKind::verbatim_unc:
                    if (auto c = compare_names(a.server, b.server, fold); c != 0) return c;
                    return compare_names(a.share, b.share, fold);
                default:
                    // Verbatim and device prefixes keep their one name in `server`.
                    return compare_names(a.server, b.server, fold);
            }
        }
        case PathComponentKind::name:
            return compare_names(a.text, b.text, fold);
        default:
            // Roots, "." and ".." have nothing more to compare, so a root written "/" equals one
            // written "\" and also the implied root of a bare "\\srv\data".
            return std::strong_ordering::equal;
    }
}

// Equal bytes settle it without parsing. Otherwise the components must match one by one, so
// "a//b", "a/./b" and "a\b" are equal, while "a/../b" and "b" are not.
bool sequences_equal(std::string_view a, std::string_view b, Fold fold) {
    if (a == b) return true;
    const auto ca = parse_path(a);
    const auto cb = parse_path(b);
    if (ca.size() != cb.size()) return false;
    for (std::size_t i = 0; i < ca.size(); ++i) {
        if (compare_components(ca[i], cb[i], fold) != 0) return false;
    }
    return true;
}

bool is_disk_prefix_only(std::string_view p) {
    return p.size() == 2 && is_ascii_alpha(p[0]) && p[1] == ':';
}

std::string sort_key(std::string_view path, Fold fold) {
    // Each component: its kind as one byte (1-5, in the order of the kinds), then its
    // parts, each ended by a 0 byte (never inside a path), so that a name sorts before
    // the longer names it begins and a path before the paths below it.
    std::string key;
    key.reserve(path.size() + 16);
    const auto part = [&](std::string_view t) {
        if (fold == Fold::names) append_folded(key, t);
        else key.append(t);
        key += '\0';
    };
    // Writes the fields in the order compare_components tests them. With Fold::none, comparing two
    // keys as plain strings therefore orders the paths as compare_parsed_paths does; a change to
    // one must be made to the other.
    for (const PathComponent& c : parse_path(path)) {
        key += static_cast<char>(kind_rank(c.kind) + 1);
        if (c.kind == PathComponentKind::prefix) {
            key += static_cast<char>(static_cast<int>(c.prefix_kind) + 1);
            switch (c.prefix_kind) {
                case PathPrefixKind::disk:
                case PathPrefixKind::verbatim_disk:
                    // A drive takes exactly one byte, so it needs no end mark.
                    key += folded_drive(c.drive, fold);
                    break;
                case PathPrefixKind::unc:
                case PathPrefixKind::verbatim_unc:
                    part(c.server);
                    part(c.share);
                    break;
                default:
                    part(c.server);
            }
        } else if (c.kind == PathComponentKind::name) {
            part(c.text);
        }
    }
    return key;
}

}  // namespace

// Takes the prefix off first, then adds a root or a leading ".", then splits the rest at its
// separators. ".." is kept as a component and not resolved: "a/../b" gives three.
std::vector<PathComponent> parse_path(std::string_view path) {
    std::vector<PathComponent> out;
    const auto prefix = parse_prefix(path);
    bool verbatim = false;
    bool implicit_root = false;
    std::size_t pos = 0;
    if (prefix) {
        PathComponent c;
        c.kind = PathComponentKind::prefix;
        c.text = path.substr(0, prefix->length);
        c.prefix_kind = prefix->kind;
        c.drive = prefix->drive;
        c.server = prefix->server;
        c.share = prefix->share;
        out.push_back(c);
        verbatim = is_verbatim(prefix->kind);
        // "C:x" is relative to the current folder of its drive, so a disk prefix implies no root;
        // a share or device does.
        implicit_root = prefix->kind != PathPrefixKind::disk;
        pos = prefix->length;
    }
    const std::string_view body = path.substr(pos);
    const bool physical_root = !body.empty() && is_separator(body[0], verbatim);
    // "\\srv\data" gets a root although none is written, with an empty text. A verbatim prefix
    // gets one only if a backslash follows it.
    if (physical_root || (implicit_root && !verbatim)) {
        PathComponent c;
        c.kind = PathComponentKind::root;
        c.text = physical_root ? body.substr(0, 1) : body.substr(0, 0);
        out.push_back(c);
    } else if (!physical_root && !implicit_root && !body.empty() && body[0] == '.' &&
               (body.size() == 1 || is_separator(body[1], verbatim))) {
        PathComponent c;
        // A "." is kept at the start of a relative path: "./a" gives two components, "a/./b" also
        // two. The loop below meets this "." again and drops it, so it is not added twice.
        c.kind = PathComponentKind::current;
        c.text = body.substr(0, 1);
        out.push_back(c);
    }
    std::size_t i = 0;
    while (i < body.size()) {
        std::size_t j = i;
        while (j < body.size() && !is_separator(body[j], verbatim)) ++j;
        const std::string_view piece = body.substr(i, j - i);
        // Doubled and trailing separators leave empty pieces, which are skipped: "a//b/" gives "a"
        // and "b".
        if (!piece.empty()) {
            PathComponent c;
            c.text = piece;
            if (piece == ".") {
                // In a verbatim path "." is literal text, so it stays a component.
                if (verbatim) {
                    c.kind = PathComponentKind::current;
                    out.push_back(c);
                }
            } else if (piece == "..") {
                c.kind = PathComponentKind::parent;
                out.push_back(c);
            } else {
                c.kind = PathComponentKind::name;
                out.push_back(c);
            }
        }
        // After the last piece this passes the end by one, which ends the loop.
        i = j + 1;
    }
    return out;
}

bool paths_equal(std::string_view a, std::string_view b) {
    // Drive letters match in either case on every system, so "c:\x" equals "C:\x" on Linux too;
    // path_components_equal tells them apart there.
    return sequences_equal(a, b, SYSTEM_FOLD == Fold::names ? Fold::names : Fold::drive);
}

bool path_components_equal(std::string_view a, std::string_view b) { return sequences_equal(a, b, SYSTEM_FOLD); }

std::size_t path_hash(std::string_view path) {
    // FNV-1a over the sort key folded as paths_equal compares (so also as
    // path_components_equal, which tells apart no more than it).
    std::uint64_t h = 1469598103934665603ull;
    for (char ch : sort_key(path, SYSTEM_FOLD == Fold::names ? Fold::names : Fold::drive)) {
        // Without the cast a byte above 0x7F could be sign-extended where char is signed, and
        // would change the upper bits of the hash as well.
        h ^= static_cast<unsigned char>(ch);
        h *= 1099511628211ull;
    }
    return static_cast<std::size_t>(h);
}

// Exact bytes decide on every system. On Windows "A" and "a" are therefore ordered apart here
// although paths_equal calls them equal, so a result of 0 here and equality there are not
// interchangeable.
std::strong_ordering compare_paths(std::string_view a, std::string_view b) {
    if (a == b) return std::strong_ordering::equal;
    return compare_parsed_paths(parse_path(a), parse_path(b));
}

// The first differing component decides; if there is none, the shorter path comes first. "a/b"
// sorts before "a.b", because the name "a" comes before "a.b", though as raw bytes "." comes
// before "/".
std::strong_ordering compare_parsed_paths(const std::vector<PathComponent>& ca,
                                          const std::vector<PathComponent>& cb) {
    const std::size_t n = std::min(ca.size(), cb.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (auto c = compare_components(ca[i], cb[i], Fold::none); c != 0) return c;
    }
    return ca.size() <=> cb.size();
}

// Gives the order of compare_paths as a string, so that a path compared many times needs to be
// parsed only once.
std::string path_sort_key(std::string_view path) { return sort_key(path, Fold::none); }

// A strict "less than", as std::sort requires: two spellings of one path, such as "a/b" and
// "a//b", are neither before the other.
bool sort_step_by_path(std::string_view a, std::string_view b) { return compare_paths(a, b) < 0; }

// Matches whole components, so "music/ab" does not start with "music/a". An empty folder has no
// components and every path starts with it.
bool path_starts_with(std::string_view path, std::string_view folder) {
    const auto cp = parse_path(path);
    const auto cf = parse_path(folder);
    if (cf.size() > cp.size()) return false;
    for (std::size_t i = 0; i < cf.size(); ++i) {
        if (compare_components(cp[i], cf[i], SYSTEM_FOLD) != 0) return false;
    }
    return true;
}

// Only a final name counts: "a/b/" gives "b", while "a/..", "/" and "C:" give nullopt.
std::optional<std::string_view> path_file_name(std::string_view path) {
    const auto c = parse_path(path);
    if (c.empty() || c.back().kind != PathComponentKind::name) return std::nullopt;
    return c.back().text;
}

std::optional<std::string_view> path_parent(std::string_view path) {
    const auto c = parse_path(path);
    if (c.empty()) return std::nullopt;
    const PathComponentKind last = c.back().kind;
    if (last != PathComponentKind::name && last != PathComponentKind::current &&
        last != PathComponentKind::parent) {
        // A root or a bare prefix has nothing above it, so a loop that climbs by parents can stop
        // on nullopt.
        return std::nullopt;
    }
    // A single relative component has an empty parent, which is not the same as none.
    if (c.size() == 1) return path.substr(0, 0);
    // Cuts right after the component before the last, which also removes separators and dots in
    // between: "a/./b//" gives "a". For "/x" that component is the root, whose text is the
    // separator, so the result is "/".
    const PathComponent& prev = c[c.size() - 2];
    const std::size_t end =
        static_cast<std::size_t>(prev.text.data() - path.data()) + prev.text.size();
    return path.substr(0, end);
}

std::optional<std::string_view> path_extension(std::string_view path) {
    const auto name = path_file_name(path);
    if (!name) return std::nullopt;
    const std::size_t dot = name->rfind('.');
    // A dot at the very start belongs to the name: ".profile" has no extension. "a.tar.gz" gives
    // "gz", and "a." an extension that is present but empty.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name->substr(dot + 1);
}

char native_separator() {
#ifdef _WIN32
    return '\\';
#else
    return '/';
#endif
}

// Joins as text: a `name` that is itself absolute is still appended and does not replace the
// folder.
std::string path_join(std::string_view folder, std::string_view name) {
    std::string out(folder);
    // "C:" gets no separator, since "C:\x" would turn a path relative to the drive into one from
    // its root.
    if (!out.empty() && out.back() != '\\' && out.back() != '/' && !is_disk_prefix_only(out)) {
        out += native_separator();
    }
    out.append(name);
    return out;
}

// Replaces a final name and otherwise appends: "a/b.txt" with "c" gives "a/c", while "a/.." gives
// "a/../c" on Linux.
std::string path_with_file_name(std::string_view path, std::string_view name) {
    if (path_file_name(path)) {
        const auto parent = path_parent(path);
        return path_join(parent ? *parent : std::string_view(), name);
    }
    return path_join(path, name);
}

// Replaces the last extension only: "a.tar.gz" with "zip" gives "a.tar.zip". `extension` comes
// without its dot, and an empty one just removes the old. Separators after the name are dropped.
std::string path_with_extension(std::string_view path, std::string_view extension) {
    const auto name = path_file_name(path);
    if (!name) return std::string(path);
    const std::size_t start = static_cast<std::size_t>(name->data() - path.data());
    std::string_view stem = *name;
    // path_extension has already found a dot that is not the first character, so rfind succeeds
    // here and the stem is not empty.
    if (path_extension(path)) stem = stem.substr(0, stem.rfind('.'));
    std::string out(path.substr(0, start));
    out.append(stem);
    if (!extension.empty()) {
        out += '.';
        out.append(extension);
    }
    return out;
}

bool path_is_absolute(std::string_view path) {
#ifdef _WIN32
    const auto c = parse_path(path);
    if (c.empty() || c[0].kind != PathComponentKind::prefix) return false;
    if (is_verbatim(c[0].prefix_kind)) return true;
    // "C:x" and "\x" both fail, the first for want of a root, the second of a prefix. A share
    // passes even when bare, through its implied root.
    return c.size() > 1 && c[1].kind == PathComponentKind::root;
#else
    return !path.empty() && path[0] == '/';
#endif
}

// Rebuilds the path because Windows does not tidy text after "\\?\": separators must be
// backslashes, and "." and ".." must be gone. "C:/a/../b/./c" gives "\\?\C:\b\c". Without both
// prefix and root the text does not say where the path starts, so nullopt.
std::optional<std::string> verbatim_path(std::string_view path) {
    const auto c = parse_path(path);
    if (c.size() < 2 || c[0].kind != PathComponentKind::prefix || c[1].kind != PathComponentKind::root) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(path.size() + 8);
    switch (c[0].prefix_kind) {
        case PathPrefixKind::disk:
            out = "\\\\?\\";
            out += c[0].drive;
            out += ':';
            break;
        case PathPrefixKind::unc:
            out = "\\\\?\\UNC\\";
            out.append(c[0].server);
            out += '\\';
            out.append(c[0].share);
            break;
        default:
            return std::nullopt;  // already verbatim, or a device: taken as it is
    }
    std::vector<std::string_view> names;
    for (std::size_t i = 2; i < c.size(); ++i) {
        if (c[i].kind == PathComponentKind::parent) {
            // ".." removes the name before it, and at the root does nothing: "C:\..\a" gives
            // "\\?\C:\a".
            if (!names.empty()) names.pop_back();
        } else if (c[i].kind == PathComponentKind::name) {
            names.push_back(c[i].text);
        }
    }
    for (std::string_view n : names) {
        out += '\\';
        out.append(n);
    }
    if (names.empty()) out += '\\';  // the root itself
    return out;
}

std::filesystem::path native_path(std::string_view path) {
#ifdef _WIN32
    // The old limit counts UTF-16 units: one per UTF-8 sequence, two for one of four bytes.
    std::size_t units = 0;
    for (char ch : path) {
        const auto b = static_cast<unsigned char>(ch);
        units += (b & 0xC0) != 0x80;
        units += b >= 0xF0;
    }
    constexpr std::size_t LONGEST_FOLDER = 247;  // MAX_PATH less room for an 8.3 name
    std::optional<std::string> verbatim;
    // Relative and device paths give nullopt here and are passed on as they are, however long.
    if (units > LONGEST_FOLDER) verbatim = verbatim_path(path);
    const std::string_view text = verbatim ? std::string_view(*verbatim) : path;
    // A path built from char8_t text is read as UTF-8; one built from plain char would be read in
    // the system's code page.
    std::u8string wide(text.size(), u8'\0');
    std::copy(text.begin(), text.end(), reinterpret_cast<char*>(wide.data()));
    return std::filesystem::path(wide);
#else
    return std::filesystem::path(std::string(path));
#endif
}

// The way back from native_path. A path that was made verbatim there keeps its "\\?\" prefix here.
std::string path_text(const std::filesystem::path& path) {
#ifdef _WIN32
    // UTF-16 to UTF-8, an unpaired surrogate giving U+FFFD.
    const std::wstring& w = path.native();
    std::string out;
    out.reserve(w.size());
    for (std::size_t i = 0; i < w.size(); ++i) {
        char32_t c = static_cast<char16_t>(w[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size() &&
            static_cast<char16_t>(w[i + 1]) >= 0xDC00 && static_cast<char16_t>(w[i + 1]) <= 0xDFFF) {
            // Joins the two halves: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            // The step after it skips the second half, which would otherwise be read again as
            // unpaired.
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char16_t>(w[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        append_utf8(out, c);
    }
    return out;
#else
    return utf8_lossy(path.native());
#endif
}

}  // namespace quorvane
