/*
 * Checks the text file in which a folder scan keeps the tags it has read, one track a line with
 * tabs between the fields. The loading tests write raw bytes and look tracks up by path; the
 * saving test runs the other way, comparing the written bytes exactly before loading them back.
 * These tests share a fixture that gives them a cache path under a temporary folder, emptied
 * before and after each one. The number and text helpers are tested last, without a disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "library/scan_cache.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// The process id in the folder's name keeps test processes running at the same time out of each
// other's files.
class ScanCacheFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("quorvane_cache_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        // The "sub" folder is left uncreated, so saving must make the missing parent itself.
        path_ = (dir_ / "sub" / "cache-dossier.tsv").string();
    }
    void TearDown() override { fs::remove_all(dir_); }
    void write(const std::string& text) {
        fs::create_directories(fs::path(path_).parent_path());
        // The stream is a temporary, closed at the end of this statement, so a load that follows
        // sees the whole text. Binary mode keeps CR and LF as given.
        std::ofstream(path_, std::ios::binary) << text;
    }
    std::string read() {
        std::ifstream in(path_, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    fs::path dir_;
    std::string path_;
};

// Builds one line of exactly 12 fields, the count a line needs to be kept. The disc field is
// always empty and the track number always 4.
std::string line(const std::string& path, const std::string& mtime, const std::string& year = "",
                 const std::string& duration = "1000", const std::string& bpm = "") {
    return path + "\t" + mtime + "\tT\tA\tAl\tAA\tG\t" + year + "\t\t4\t" + duration + "\t" + bpm;
}

TEST_F(ScanCacheFile, LinesAndFields) {
    write(line("/m/ok.mp3", "10", "1999", "250", "128") + "\n" +
          line("/m/eleven.mp3", "10") + "\tx\n" +                 // 13 fields
          "/m/short.mp3\t10\tT\tA\tAl\tAA\tG\t\t\t4\t1000\n" +     // 11 fields
          line("/m/empty-time.mp3", "") + "\n" + line("/m/neg.mp3", "-5") + "\n" + line("/m/12a.mp3", "12a") + "\n" +
          line("/m/plus.mp3", "+7", "+1999") + "\n" + line("/m/date.mp3", "1", "1999-05-01", "abc") + "\n" +
          line("/m/dup.mp3", "1", "1") + "\n" + line("/m/dup.mp3", "2", "2") + "\r\n" +
          line("/m/last-cr.mp3", "3", "", "5", "120") + "\r");
    ScanCache cache = load_scan_cache(path_);
    // Eleven lines go in: five are dropped for their field count or modification time, and the two
    // for dup.mp3 make one entry, which leaves five.
    EXPECT_EQ(cache.size(), 5u);
    const auto* ok = cache.find("/m/ok.mp3");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->mtime, 10u);
    EXPECT_EQ(ok->track.location, "/m/ok.mp3");
    EXPECT_EQ(ok->track.title, "T");
    EXPECT_EQ(ok->track.album_artist, "AA");
    EXPECT_EQ(ok->track.genre, "G");
    EXPECT_EQ(ok->track.year, 1999);
    EXPECT_EQ(ok->track.disc_number, std::nullopt);
    EXPECT_EQ(ok->track.track_number, 4);
    EXPECT_EQ(ok->track.duration_ms, 250u);
    EXPECT_EQ(ok->track.bpm, 128);
    // The search text has no field in the file, so a loaded track comes back without it.
    EXPECT_EQ(ok->track.search_text, "");
    for (const char* absent : {"/m/eleven.mp3", "/m/short.mp3", "/m/empty-time.mp3", "/m/neg.mp3", "/m/12a.mp3"}) {
        EXPECT_FALSE(cache.find(absent)) << absent;
    }
    EXPECT_EQ(cache.find("/m/plus.mp3")->mtime, 7u);
    EXPECT_EQ(cache.find("/m/plus.mp3")->track.year, 1999);
    // An unreadable year or length costs only that field, giving no year and a length of 0,
    // whereas an unreadable modification time drops the line.
    EXPECT_EQ(cache.find("/m/date.mp3")->track.year, std::nullopt);
    EXPECT_EQ(cache.find("/m/date.mp3")->track.duration_ms, 0u);
    // The later of two lines for one path wins.
    EXPECT_EQ(cache.find("/m/dup.mp3")->mtime, 2u);
    EXPECT_EQ(cache.find("/m/dup.mp3")->track.year, 2);
    // The CR of a last line without LF stays in its BPM field.
    EXPECT_EQ(cache.find("/m/last-cr.mp3")->track.bpm, std::nullopt);
    EXPECT_EQ(cache.find("/m/last-cr.mp3")->track.duration_ms, 5u);
    // Paths compare by components.
    EXPECT_TRUE(cache.find("/m//ok.mp3"));
#ifdef _WIN32
    EXPECT_TRUE(cache.find("/M/OK.mp3"));  // one file whatever the letter case
#else
    EXPECT_FALSE(cache.find("/M/ok.mp3"));
#endif
}

TEST_F(ScanCacheFile, UnusableFilesGiveAnEmptyCache) {
    EXPECT_TRUE(load_scan_cache(std::nullopt).empty());
    EXPECT_TRUE(load_scan_cache(path_).empty());
    // A single byte that is not UTF-8 discards the whole file, not just its line.
    write(line("/m/caf\xE9.mp3", "1") + "\n");  // Latin-1
    EXPECT_TRUE(load_scan_cache(path_).empty());
    // The write above created this folder, so here the path exists but is a directory.
    EXPECT_TRUE(load_scan_cache(dir_.string()).empty());
}

TEST_F(ScanCacheFile, RoundTripAndSanitising) {
    std::vector<ScannedTrack> tracks(3);
    tracks[0].mtime = 1700000000;
    tracks[0].track.location = "C:\\Musique\\a.mp3";
    tracks[0].track.title = "with\ttab";
    tracks[0].track.genre = "Rock\r\n";
    // The extreme values check that both ends of the number ranges survive the text form.
    tracks[0].track.year = INT64_MIN;
    tracks[0].track.bpm = -3;
    tracks[0].track.duration_ms = UINT64_MAX;
    tracks[0].track.disc_number = 2;
    tracks[1].track.location = "/m/b.flac";
    tracks[1].track.title = "é";
    // Without a location there is no key to find the track by, so it gets no line: three tracks
    // in, two out.
    tracks[2].track.title = "no location";
    save_scan_cache(path_, tracks);
    std::string text = read();
    EXPECT_EQ(text,
              "C:\\Musique\\a.mp3\t1700000000\twith tab\t\t\t\tRock  \t-9223372036854775808\t2\t\t18446744073709551615\t-3\n"
              "/m/b.flac\t0\t\u00e9\t\t\t\t\t\t\t\t0\t\n");
    ScanCache cache = load_scan_cache(path_);
    ASSERT_EQ(cache.size(), 2u);
    // Only the two sanitised fields differ from what was saved; CR and LF each become a space,
    // hence two after "Rock".
    Track expected = tracks[0].track;
    expected.title = "with tab";
    expected.genre = "Rock  ";
    EXPECT_EQ(cache.find("C:\\Musique\\a.mp3")->track, expected);
    EXPECT_EQ(cache.find("/m/b.flac")->track, tracks[1].track);
    EXPECT_FALSE(fs::exists(fs::path(path_).replace_extension("tmp")));
}

TEST(ScanCacheText, Helpers) {
    // The magnitude of INT64_MIN is one more than INT64_MAX, so it can't be negated within 64
    // signed bits.
    EXPECT_EQ(format_i64(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(format_i64(0), "0");
    EXPECT_EQ(format_i64(42), "42");
    EXPECT_EQ(sanitize_tsv_field("a\tb\nc\rd"), "a b c d");
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    } cases[] = {{"+42", 42}, {"-3", -3}, {"007", 7}, {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt},
                 {"4.0", std::nullopt}, {" 1", std::nullopt}, {"+-1", std::nullopt},
                 {"99999999999999999999", std::nullopt}, {"-9223372036854775808", INT64_MIN}};
    // One optional sign and then digits alone are accepted; a value beyond 64 bits gives nothing
    // rather than the nearest limit.
    for (const Case& c : cases) EXPECT_EQ(parse_signed_decimal(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace quorvane
