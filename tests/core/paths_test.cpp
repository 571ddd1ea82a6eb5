/*
 * These tests feed literal paths, Windows and POSIX alike, to the path functions as plain strings,
 * so both families are parsed on either system. Equality, hashing, prefix tests and ordering are
 * all checked against the components a path breaks into, not against its raw text. What changes
 * with the platform is the treatment of letter case, held in ON_WINDOWS, and the separator used
 * when joining; most expected values therefore stand as written, and a few are worked out from the
 * platform. Only the conversions to and from the native path type have checks that are compiled
 * for one system alone.
 */
#include "core/paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvane {
namespace {

// A row states what Linux should answer; on Windows the test adjusts it through case_only. The
// last member has a default, so rows where case plays no part leave it out.
struct EqualityCase {
    const char* a;
    const char* b;
    bool loose;   // paths_equal
    bool strict;  // path_components_equal
    bool case_only = false;  // only letter case tells them apart: one file on Windows
};

#ifdef _WIN32
constexpr bool ON_WINDOWS = true;
#else
constexpr bool ON_WINDOWS = false;
#endif

TEST(PathEquality, WindowsAndPosixForms) {
    const EqualityCase cases[] = {
        {"C:/Music/a.mp3", "C:\\Music\\a.mp3", true, true},
        {"c:\\Music\\a.mp3", "C:\\Music\\a.mp3", true, false, true},
        {"C:\\Music\\\\a.mp3", "C:\\Music\\a.mp3", true, true},
        {"C:\\Music\\.\\a.mp3", "C:\\Music\\a.mp3", true, true},
        {"C:\\Music\\a.mp3\\", "C:\\Music\\a.mp3", true, true},
        {"C:\\Music\\A.mp3", "C:\\Music\\a.mp3", false, false, true},
        {"C:\\Music\\..\\Music\\a.mp3", "C:\\Music\\a.mp3", false, false},
        {"\\\\srv\\share\\a", "//srv/share/a", true, true},
        {"\\\\srv\\share\\a", "\\\\srv\\other\\a", false, false},
        {"\\\\srv\\share", "\\\\srv\\share\\", true, true},
        {"C:Music", "C:\\Music", false, false},  // relative to the drive's folder
        {"\\Music", "C:\\Music", false, false},
        {"./a", "a", false, false},               // "." counts at the start
        {"./a", ".\\a", true, true},
        {"a/./b", "a/b", true, true},
        {"/home/x/a.mp3", "/home//x/./a.mp3/", true, true},
        {"/home/x", "home/x", false, false},
        {"\\\\?\\C:\\Music", "\\\\?\\c:\\Music", true, false, true},
        {"\\\\?\\C:\\Music", "C:\\Music", false, false},  // another prefix kind
        {"\\\\?\\C:\\a/b", "\\\\?\\C:\\a\\b", false, false},  // verbatim: "/" is no separator
        {"\\\\?\\UNC\\srv\\share\\a", "\\\\?\\UNC\\srv\\share\\a\\", true, true},
        {"\\\\.\\COM1", "//./COM1", true, true},
        {"", "", true, true},
        {"", ".", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        // Take "C:\\Music\\A.mp3" against "C:\\Music\\a.mp3": the row says false, and case_only
        // turns that to true on Windows. Rows that are already true stay true on both systems.
        const bool loose = c.loose || (ON_WINDOWS && c.case_only);
        // On Windows both comparisons must agree. On Linux they part over the drive letter:
        // "c:\\Music\\a.mp3" and "C:\\Music\\a.mp3" are equal to paths_equal and different to
        // path_components_equal.
        const bool strict = ON_WINDOWS ? loose : c.strict;
        EXPECT_EQ(paths_equal(c.a, c.b), loose);
        EXPECT_EQ(paths_equal(c.b, c.a), loose);
        EXPECT_EQ(path_components_equal(c.a, c.b), strict);
        // Equal paths must hash alike or a hash map would miss its own keys. Nothing is asked of
        // unequal paths, since two of them may collide by chance.
        if (loose) {
            EXPECT_EQ(path_hash(c.a), path_hash(c.b));
        }
    }
}

// Windows names one file whatever the case of its letters, as its file system compares
// them: each character by its simple upper case, nothing normalised. Linux tells them apart.
// The order of written files is by bytes on both.
TEST(PathEquality, LetterCaseAsTheSystemNamesFiles) {
    struct Row {
        const char* a;
        const char* b;
        bool on_windows;
    };
    const Row rows[] = {
        {"C:\\Musique\\\xC3\xA9t\xC3\xA9\\a.mp3", "C:\\MUSIQUE\\\xC3\x89T\xC3\x89\\A.MP3", true},  // été, ÉTÉ
        {"D:\\x\\\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1", "d:/X/\xCE\xA9\xCE\x9C\xCE\x88\xCE\x93\xCE\x91", true},  // Ωμέγα, ΩΜΈΓΑ
        {"\\\\Serveur\\Partage\\a", "\\\\serveur\\PARTAGE\\A", true},
        {"/home/x/\xC3\x89t\xC3\xA9", "/home/x/\xC3\xA9t\xC3\xA9", true},
        {"C:\\x\\stra\xC3\x9F" "e", "C:\\x\\STRASSE", false},           // ß has no single upper case
        {"C:\\x\\e\xCC\x81", "C:\\x\\\xC3\xA9", false},                  // decomposed é is another name
        {"C:\\x\\\xF0\x90\x90\xA8", "C:\\x\\\xF0\x90\x90\x80", false},  // beyond the BMP: not folded
        {"C:\\x\\\xE9", "C:\\x\\\xC9", false},                             // bytes that are not UTF-8
        {"C:\\x\\\xE9t\xE9", "C:\\x\\\xE9T\xE9", true},                  // ... around letters that fold
        {"C:\\x\\a", "C:\\x\\ab", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.a) + " | " + r.b);
        // Linux expects every row to be unequal, even those that differ in case alone.
        const bool equal = ON_WINDOWS && r.on_windows;
        EXPECT_EQ(paths_equal(r.a, r.b), equal);
        EXPECT_EQ(path_components_equal(r.a, r.b), equal);
        // The added "/z" makes a path one level below the first, so the prefix test has to match
        // all of the second path's components by the same case rule as equality.
        EXPECT_EQ(path_starts_with(std::string(r.a) + "/z", r.b), equal);
        if (equal) EXPECT_EQ(path_hash(r.a), path_hash(r.b));
    }
    // Ordering does not fold case, on Windows either: "A" is byte 0x41 and "a" is 0x61. Two paths
    // can thus be equal to paths_equal and still sort one before the other, so a zero from
    // compare_paths must not stand in for equality.
    EXPECT_TRUE(compare_paths("C:\\A.mp3", "C:\\a.mp3") < 0);
    EXPECT_LT(path_sort_key("C:\\A.mp3"), path_sort_key("C:\\a.mp3"));
}

TEST(PathEquality, MapKeysFollowParsedComponents) {
    // PathHash and PathEqual have to be used as a pair, since the map finds the bucket with one
    // and confirms the key with the other.
    std::unordered_map<std::string, int, PathHash, PathEqual> map;
    map["c:\\x\\song.mp3"] = 1;
    map["C:/x/song.mp3"] = 2;
    map["C:\\x\\Song.mp3"] = 3;
    // On Linux the second spelling overwrites the value 1 with 2, and "Song.mp3" gets an entry of
    // its own. On Windows all three assignments land on one entry, which ends at 3.
    EXPECT_EQ(map.size(), ON_WINDOWS ? 1u : 2u);
    // The doubled separator is a spelling that was never inserted, so the lookup succeeds only
    // through the parsed components.
    EXPECT_EQ(map.at("C:\\x\\\\song.mp3"), ON_WINDOWS ? 3 : 2);
    EXPECT_EQ(map.count("D:\\x\\song.mp3"), 0u);
}

TEST(PathParsing, PrefixesAndRoots) {
    // Kinds and texts run in parallel, one entry for each component. A UNC prefix without anything
    // after it still yields a root, whose text is then empty because no separator was written.
    struct Case {
        const char* path;
        std::vector<PathComponentKind> kinds;
        std::vector<std::string> texts;
    };
    using K = PathComponentKind;
    const Case cases[] = {
        {"C:\\a\\b", {K::prefix, K::root, K::name, K::name}, {"C:", "\\", "a", "b"}},
        {"C:a", {K::prefix, K::name}, {"C:", "a"}},
        {"\\\\srv\\share\\x", {K::prefix, K::root, K::name}, {"\\\\srv\\share", "\\", "x"}},
        {"\\\\srv\\share", {K::prefix, K::root}, {"\\\\srv\\share", ""}},
        {"\\\\srv", {K::root, K::name}, {"\\", "srv"}},  // no share: not a UNC prefix
        {"\\\\?\\UNC\\srv\\sh\\x", {K::prefix, K::root, K::name}, {"\\\\?\\UNC\\srv\\sh", "\\", "x"}},
        {"\\\\?\\C:\\x", {K::prefix, K::root, K::name}, {"\\\\?\\C:", "\\", "x"}},
        {"\\\\?\\pictures\\.\\x", {K::prefix, K::root, K::current, K::name}, {"\\\\?\\pictures", "\\", ".", "x"}},
        {"\\\\.\\COM1\\x", {K::prefix, K::root, K::name}, {"\\\\.\\COM1", "\\", "x"}},
        {"../a", {K::parent, K::name}, {"..", "a"}},
        {"./.././a", {K::current, K::parent, K::name}, {".", "..", "a"}},
        {"/", {K::root}, {"/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto parts = parse_path(c.path);
        // The loop indexes kinds and texts by the parsed position, so it must not start when the
        // counts differ; a new row needs both lists to be of the same length.
        ASSERT_EQ(parts.size(), c.kinds.size());
        for (std::size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i].kind, c.kinds[i]) << i;
            EXPECT_EQ(parts[i].text, c.texts[i]) << i;
        }
    }
    // Forward slashes open a UNC prefix too, and the server and share come out without their
    // separators.
    const auto unc = parse_path("//srv/share/x");
    EXPECT_EQ(unc[0].prefix_kind, PathPrefixKind::unc);
    EXPECT_EQ(unc[0].server, "srv");
    EXPECT_EQ(unc[0].share, "share");
    // Parsing keeps the drive letter in the case it was written; ignoring that case is left to the
    // comparisons.
    EXPECT_EQ(parse_path("d:\\")[0].drive, 'd');
}

TEST(PathOrder, ComponentByComponent) {
    // Sorted as they should come out.
    const std::vector<std::string> expected = {
        "\\\\?\\C:\\z",       // verbatim forms first
        "\\\\srv\\share\\a",  // then UNC
        "C:\\Music\\A\\x.mp3",
        "C:\\Music\\A B\\y.mp3",  // the name "A" is a prefix of "A B"
        "C:\\Music\\a\\x.mp3",    // upper case before lower case
        "C:\\Music\\a b.mp3",
        "C:\\Music\\a b.mp3\\more",  // a path sorts before the paths below it
        "C:\\Music\\\xC3\xA9t\xC3\xA9.mp3",  // code point order (U+00E9 after ASCII)
        "D:\\",
        "/home/a",
        "relative/a",
    };
    // Reversing and then rotating by 4 makes the input start at "C:\\Music\\a b.mp3\\more", so it
    // is neither sorted nor a plain reversal.
    std::vector<std::string> shuffled(expected.rbegin(), expected.rend());
    std::rotate(shuffled.begin(), shuffled.begin() + 4, shuffled.end());
    std::stable_sort(shuffled.begin(), shuffled.end(),
                     [](const std::string& a, const std::string& b) { return sort_step_by_path(a, b); });
    EXPECT_EQ(shuffled, expected);
    // The sort keys give the same order, pair by pair.
    for (const auto& a : expected) {
        // Taking each path against each, itself included, covers both directions and equality. The
        // keys must keep component boundaries: in raw bytes the space of "A B" (0x20) comes before
        // the backslash after "A" (0x5C), which would put "A B\\y.mp3" ahead of "A\\x.mp3".
        for (const auto& b : expected) {
            EXPECT_EQ(path_sort_key(a) <=> path_sort_key(b), compare_paths(a, b)) << a << " | " << b;
        }
    }
    EXPECT_EQ(path_sort_key("C:/Music//a"), path_sort_key("C:\\Music\\a"));
    EXPECT_EQ(compare_paths("C:/Music//a", "C:\\Music\\a"), std::strong_ordering::equal);
    // A sort predicate has to answer false for equal items, as std::stable_sort requires a strict
    // ordering.
    EXPECT_FALSE(sort_step_by_path("a", "a"));
}

TEST(PathParts, FileNameParentExtensionJoin) {
    EXPECT_EQ(path_file_name("C:\\Music\\a.mp3").value(), "a.mp3");
    EXPECT_EQ(path_file_name("/x/y/").value(), "y");
    // A root or a ".." in last place is not a name, so there is no value to return.
    EXPECT_FALSE(path_file_name("D:\\").has_value());
    EXPECT_FALSE(path_file_name("a/..").has_value());

    EXPECT_EQ(path_parent("C:\\Music\\a.mp3").value(), "C:\\Music");
    EXPECT_EQ(path_parent("C:\\a.mp3").value(), "C:\\");
    EXPECT_EQ(path_parent("a//b//").value(), "a");
    // An empty parent is still a value, while a root and the empty path have none. Climbing from
    // "a/b" therefore gives "a", then "", then stops.
    EXPECT_EQ(path_parent("a").value(), "");
    EXPECT_EQ(path_parent("/a").value(), "/");
    EXPECT_FALSE(path_parent("C:\\").has_value());
    EXPECT_FALSE(path_parent("").has_value());

    EXPECT_EQ(path_extension("C:\\M\\a.b.XML").value(), "XML");
    // A final dot gives an extension that is present but empty; a name whose only dot comes first
    // has no extension at all.
    EXPECT_EQ(path_extension("a.").value(), "");
    EXPECT_FALSE(path_extension(".profile").has_value());
    EXPECT_FALSE(path_extension("dir.d/file").has_value());

    // Joining inserts the system's own separator, whatever style the left side uses, so the
    // expected text has to be built from it.
    const std::string sep(1, native_separator());
    EXPECT_EQ(path_join("C:\\Users\\x", "Quorvane"), "C:\\Users\\x" + sep + "Quorvane");
    EXPECT_EQ(path_join("/tmp/", "a"), "/tmp/a");
    EXPECT_EQ(path_join("", "a"), "a");
    // A separator here would change the meaning: "C:a" is relative to the drive's current folder,
    // "C:\\a" starts at its root.
    EXPECT_EQ(path_join("C:", "a"), "C:a");

    EXPECT_EQ(path_with_file_name("C:\\Q\\reglages.txt", "midi.tsv"), "C:\\Q" + sep + "midi.tsv");
    EXPECT_EQ(path_with_extension("/q/analyses.tsv", "tmp"), "/q/analyses.tmp");
    EXPECT_EQ(path_with_extension("/q/analyses", "tmp"), "/q/analyses.tmp");
    // The leading dot belongs to the name, so the new extension is added after ".profile" instead
    // of replacing it.
    EXPECT_EQ(path_with_extension("/q/.profile", "tmp"), "/q/.profile.tmp");
}

TEST(PathParts, StartsWithWholeComponents) {
    EXPECT_TRUE(path_starts_with("C:\\Music\\A\\x.mp3", "C:/Music"));
    // A trailing separator adds no component, and a path counts as starting with itself.
    EXPECT_TRUE(path_starts_with("C:\\Music", "C:\\Music\\"));
    EXPECT_FALSE(path_starts_with("C:\\Musique\\x.mp3", "C:\\Music"));
    // The drive letter follows the strict comparison here: on Linux "c:" does not match "C:",
    // although paths_equal accepts that pair.
    EXPECT_EQ(path_starts_with("c:\\Music\\x.mp3", "C:\\Music"), ON_WINDOWS);
    EXPECT_FALSE(path_starts_with("C:\\Music", "C:\\Music\\A"));
}

// The form every Windows call takes whatever its length: separators made "\\", "." left out,
// ".." taking the name before it away, as the system does for an ordinary path.
TEST(PathParts, VerbatimFormOfAbsolutePaths) {
    // No value means the path has no verbatim form to build: it is relative in some way, is a
    // POSIX path, or already has a "\\\\?\\" or "\\\\.\\" prefix. In the others ".." stops at the
    // root, so "C:\\..\\a" becomes "\\\\?\\C:\\a", and the drive letter keeps its case.
    struct Row {
        const char* path;
        std::optional<std::string> verbatim;
    };
    const Row rows[] = {
        {"C:\\Musique\\a.mp3", "\\\\?\\C:\\Musique\\a.mp3"},
        {"c:/Musique//./x/../a.mp3/", "\\\\?\\c:\\Musique\\a.mp3"},
        {"C:\\..\\a", "\\\\?\\C:\\a"},
        {"C:\\", "\\\\?\\C:\\"},
        {"\\\\srv\\share\\a b\\c", "\\\\?\\UNC\\srv\\share\\a b\\c"},
        {"//srv/share/", "\\\\?\\UNC\\srv\\share\\"},
        {"C:relatif", std::nullopt},
        {"\\depuis-la-racine", std::nullopt},
        {"a\\b", std::nullopt},
        {"/home/x", std::nullopt},
        {"\\\\?\\C:\\x", std::nullopt},
        {"\\\\.\\COM1", std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(verbatim_path(r.path), r.verbatim);
    }
#ifdef _WIN32
    // Only a path beyond the old limit takes that form.
    std::string folder = "C:\\Musique";
    EXPECT_EQ(native_path(folder).native(), L"C:\\Musique");
    while (folder.size() < 248) folder += "\\" + std::string(40, 'x');
    // The folder starts at 10 characters and grows by 41 a step, so the loop leaves it at 256,
    // past the 248 it aims for.
    EXPECT_EQ(path_text(native_path(folder)), *verbatim_path(folder));
#endif
}

TEST(PathParts, NativeRoundTrip) {
    const std::string text = "/tmp/\xC3\xA9t\xC3\xA9/a.mp3";
    EXPECT_EQ(path_text(native_path(text)), text);
#ifndef _WIN32
    // A POSIX file name may hold any bytes but "/" and NUL. 0xFF is never valid in UTF-8, so it
    // comes out as U+FFFD, and such a text no longer leads back to the file.
    EXPECT_EQ(path_text(std::filesystem::path("/tmp/\xFF.mp3")), "/tmp/\xEF\xBF\xBD.mp3");
    EXPECT_TRUE(path_is_absolute("/tmp"));
    EXPECT_FALSE(path_is_absolute("tmp"));
    EXPECT_FALSE(path_is_absolute(""));
#endif
}

}  // namespace
}  // namespace quorvane
