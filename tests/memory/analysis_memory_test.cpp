/*
 * Checks how AnalysisMemory reads, changes and writes a tab-separated file of track analyses,
 * along with the modification time that decides whether an entry still counts. A typical test puts
 * raw bytes on disk, loads them, calls remember or remember_detected, saves, then compares the
 * bytes or loads a second time. lookup answers only while the stored time matches the audio
 * file's, whereas find_entry also returns stale entries, so tests use the latter to look at what
 * was stored. Changes stay in memory until save, which is why a second load is needed to prove
 * that something was written.
 */
#include "analysis/memory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "support/file_size_limit.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Gives each test a folder of its own, so that one test's saved analyses cannot be loaded by
// another.
class AnalysisMemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The random suffix keeps test processes running at the same time out of each other's
        // folders.
        dir_ = fs::temp_directory_path() / ("quorvane-memory-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        // With the error code passed in, a folder that cannot be removed is left behind without an
        // exception failing the test.
        fs::remove_all(dir_, ec);
    }
    // SetUp does not create the "Quorvane" subfolder. A test that skips put therefore starts with
    // neither file nor folder, and a save that writes has to make both.
    std::string file() const { return (dir_ / "Quorvane" / "analyses.tsv").string(); }
    void put(const std::string& bytes) const {
        fs::create_directories(fs::path(file()).parent_path());
        // Binary mode keeps Windows from turning "\n" into CR LF, which would upset the byte
        // comparisons. The temporary stream closes at the end of the statement, so the bytes are
        // on disk before a load follows.
        std::ofstream(file(), std::ios::binary) << bytes;
    }
    std::string bytes() const {
        // Also binary, so that a CR in the file would show up in the comparison. A missing file
        // reads as an empty string.
        std::ifstream in(file(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // A small audio file on disk, for its modification time.
    std::string audio(const std::string& name) const {
        const fs::path p = dir_ / name;
        // Calling this again with the same name rewrites the file and so renews its modification
        // time.
        std::ofstream(p, std::ios::binary) << "RIFF";
        return p.string();
    }
    fs::path dir_;
};

// Builds an expected or remembered analysis in one expression. Cues left out are absent, which is
// not the same as a cue at 0.
TrackAnalysis analysis(std::optional<double> bpm, double first_beat, std::optional<std::uint8_t> key,
                       std::array<std::optional<double>, 4> cues = {}) {
    TrackAnalysis a;
    a.bpm = bpm;
    a.first_beat = first_beat;
    a.key = key;
    a.hot_cues = cues;
    return a;
}

TEST_F(AnalysisMemoryTest, ReaderTakesEachFieldLeniently) {
    // A line is path, time, tempo, first beat, key and four cues: nine fields. A line with eight
    // is dropped and a tenth field is ignored. A bad field costs only itself: key 300 does not fit
    // eight bits and reads as absent, while the rest of its line is kept.
    put("C:\\M\\ok.mp3\t1700000000\t128.000000\t0.370000\t21\t1.500000\t\t\t60.000000\n"
        "C:\\M\\eight.mp3\t1\t120\t0\t1\t\t\t\n"
        "C:\\M\\ten.mp3\t+12\t99.5\t1.25\t+5\t\t\t\t\textra\n"
        "C:\\M\\letters.mp3\tx\tabc\tabc\t300\tq\t\t\t\n"
        "C:\\M\\minus.mp3\t-3\t-120\t-0.5\t-5\t-1\t\t\t\n"
        "C:\\M\\zero.mp3\t0\t0\tnan\t200\tinf\t1e999\tnan\t2\n"
        "C:\\M\\tiny.mp3\t3\t0.0000004\t0\t\t\t\t\t\n"
        "C:\\M\\crlf.mp3\t5\t140.000000\t0.100000\t\t\t\t\t\r\n"
        "C:\\M\\twice.mp3\t1\t100\t0\t1\t\t\t\t\n"
        "C:\\M\\twice.mp3\t2\t101\t0\t2\t\t\t\t\n"
        "\n"
        "C:\\M\\last.mp3\t7\t\t3\t\t\t\t\t4");
    const AnalysisMemory m = AnalysisMemory::load(file());
    // Eleven lines hold text. The one that is a field short is dropped and the two for twice.mp3
    // share one entry, the later winning, which leaves 9.
    EXPECT_EQ(m.size(), 9u);
    EXPECT_EQ(m.find_entry("C:\\M\\eight.mp3"), nullptr);

    struct Expect {
        const char* path;
        std::uint64_t mtime;
        TrackAnalysis a;
    };
    // Negative values are not treated alike: a time of -3 becomes 0, a tempo of -120 and a key of
    // -5 become absent, but a first beat of -0.5 and a cue at -1 are kept.
    const Expect expected[] = {
        {"C:\\M\\ok.mp3", 1700000000, analysis(128.0, 0.37, 21, {1.5, std::nullopt, std::nullopt, 60.0})},
        {"C:\\M\\ten.mp3", 12, analysis(99.5, 1.25, 5)},
        {"C:\\M\\letters.mp3", 0, analysis(std::nullopt, 0.0, std::nullopt)},
        {"C:\\M\\minus.mp3", 0, analysis(std::nullopt, -0.5, std::nullopt, {-1.0, {}, {}, {}})},
        // A tempo of 0 (or below) would make tempo matching loop: read as absent; NaN and
        // infinite times read as their defaults.
        {"C:\\M\\zero.mp3", 0, analysis(std::nullopt, 0.0, 200, {std::nullopt, std::nullopt, std::nullopt, 2.0})},
        // Nor one so small that its six decimals would save it as 0.
        {"C:\\M\\tiny.mp3", 3, analysis(std::nullopt, 0.0, std::nullopt)},
        {"C:\\M\\crlf.mp3", 5, analysis(140.0, 0.1, std::nullopt)},
        {"C:\\M\\twice.mp3", 2, analysis(101.0, 0.0, 2)},
        {"C:\\M\\last.mp3", 7, analysis(std::nullopt, 3.0, std::nullopt, {std::nullopt, std::nullopt, std::nullopt, 4.0})},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.path);
        const AnalysisEntry* got = m.find_entry(e.path);
        // Fatal, because the next lines dereference the pointer.
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->mtime, e.mtime);
        EXPECT_TRUE(same_analysis(got->analysis, e.a));
    }
}

TEST_F(AnalysisMemoryTest, WriterBytesAndComponentOrder) {
    // The lines are put in the exact reverse of the expected order and already in the writer's own
    // number format, so sorting is the only change a save should make.
    put("C:\\Music\\a b.mp3\t3\t\t0.000000\t\t\t\t\t\n"
        "C:\\Music\\a\\x.mp3\t1700000000\t128.000000\t0.370000\t21\t1.500000\t\t\t60.000000\n"
        "C:\\Music\\A.mp3\t2\t90.125000\t-0.250000\t0\t\t\t\t\n");
    AnalysisMemory m = AnalysisMemory::load(file());
    // Nothing was remembered since the load, yet save still writes: it does not depend on a change
    // having been made.
    m.save();
    // Components are compared: "a" sorts before "a b" (a byte comparison would put ' '
    // before '\'), and "A" before "a".
    EXPECT_EQ(bytes(),
              "C:\\Music\\A.mp3\t2\t90.125000\t-0.250000\t0\t\t\t\t\n"
              "C:\\Music\\a\\x.mp3\t1700000000\t128.000000\t0.370000\t21\t1.500000\t\t\t60.000000\n"
              "C:\\Music\\a b.mp3\t3\t\t0.000000\t\t\t\t\t\n");
    // No temporary file may stay beside the saved one.
    EXPECT_FALSE(fs::exists(dir_ / "Quorvane" / "analyses.tmp"));
}

TEST_F(AnalysisMemoryTest, RoundTripOfATable) {
    // There is no file yet, and loading then gives an empty memory that can still be saved.
    AnalysisMemory m = AnalysisMemory::load(file());
    // The tiny.ogg values lie below the sixth decimal: 60.0000004 is written as 60.000000 and 1e-7
    // as 0.000000. Keys 0 and 23 check that a key of 0 is not mistaken for an absent one.
    const std::pair<std::string, TrackAnalysis> table[] = {
        {"/music/plain.flac", analysis(174.0, 0.123456, 23, {0.5, 10.25, 100.0, 3600.0})},
        {"/music/none.mp3", analysis(std::nullopt, 0.0, std::nullopt)},
        {"/music/tiny.ogg", analysis(60.0000004, 1e-7, 0)},
        {"/music/\xC3\xA9t\xC3\xA9.wav", analysis(128.5, 2.0, 11, {std::nullopt, 1.0, std::nullopt, std::nullopt})},
    };
    for (const auto& [path, a] : table) EXPECT_TRUE(m.remember(path, a));
    m.save();
    const AnalysisMemory back = AnalysisMemory::load(file());
    ASSERT_EQ(back.size(), std::size(table));
    for (const auto& [path, a] : table) {
        SCOPED_TRACE(path);
        const AnalysisEntry* e = back.find_entry(path);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->mtime, 0u);  // these files do not exist
        // Six decimals are kept.
        EXPECT_EQ(e->analysis.bpm.has_value(), a.bpm.has_value());
        if (a.bpm) {
            // Half a unit of the sixth decimal is the most that rounding can move a value;
            // 60.0000004 moves by 4e-7.
            EXPECT_NEAR(*e->analysis.bpm, *a.bpm, 5e-7);
        }
        EXPECT_NEAR(e->analysis.first_beat, a.first_beat, 5e-7);
        EXPECT_EQ(e->analysis.key, a.key);
        // Exact equality works here because the cues in the table, such as 10.25, lose nothing at
        // six decimals.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(e->analysis.hot_cues[i], a.hot_cues[i]);
    }
}

TEST_F(AnalysisMemoryTest, TabsAndLineFeedsInPathsBecomeSpaces) {
    AnalysisMemory m = AnalysisMemory::load(file());
    // Written as they are, the tab would start a new field and the line feed a new line, so this
    // one entry would read back as broken lines.
    m.remember("/m/a\tb\nc.mp3", analysis(100.0, 0.0, 1));
    m.save();
    EXPECT_EQ(bytes(), "/m/a b c.mp3\t0\t100.000000\t0.000000\t1\t\t\t\t\n");
    const AnalysisMemory back = AnalysisMemory::load(file());
    // The replacement is not undone on loading: after a restart the original path finds nothing,
    // and only the form with spaces does.
    EXPECT_EQ(back.find_entry("/m/a\tb\nc.mp3"), nullptr);
    EXPECT_NE(back.find_entry("/m/a b c.mp3"), nullptr);
}

TEST_F(AnalysisMemoryTest, LookupIsValidOnlyWhileTheTimeMatches) {
    const std::string track = audio("track.wav");
    AnalysisMemory m = AnalysisMemory::load(file());
    const TrackAnalysis a = analysis(125.0, 0.2, 7, {1.0, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_TRUE(m.remember(track, a));
    ASSERT_NE(m.lookup(track), nullptr);
    // The time is taken from the file by remember itself; the caller does not pass it.
    EXPECT_EQ(m.find_entry(track)->mtime, file_mtime_seconds(track));

    // The same analysis again: no change, so the caller does not save.
    EXPECT_FALSE(m.remember(track, a));

    // Times are kept in whole seconds, so the shift must be at least one second to be noticed. Ten
    // leaves a clear margin.
    fs::last_write_time(track, fs::last_write_time(track) + std::chrono::seconds(10));
    EXPECT_EQ(m.lookup(track), nullptr);
    EXPECT_NE(m.find_entry(track), nullptr);  // the stale entry stays
    // The analysis is the same, but the stored time is renewed, and that alone counts as a change
    // to save.
    EXPECT_TRUE(m.remember(track, a));
    ASSERT_NE(m.lookup(track), nullptr);
    EXPECT_TRUE(same_analysis(*m.lookup(track), a));

    // The whole analysis is replaced: hot cues absent in the new one are gone.
    EXPECT_TRUE(m.remember(track, analysis(125.0, 0.2, 7)));
    EXPECT_FALSE(m.lookup(track)->hot_cues[0].has_value());
}

// A detected analysis arrives after the load: it fills an empty or stale entry, but a valid
// one (with the hot cues and corrections made meanwhile) is kept as it is.
TEST_F(AnalysisMemoryTest, ADetectedAnalysisNeverReplacesAValidEntry) {
    // The two analyses differ in tempo, first beat, key and cues, so a partial merge of one into
    // the other would not pass for either.
    const TrackAnalysis kept = analysis(128.0, 0.4, 3, {12.5, std::nullopt, 40.0, std::nullopt});
    const TrackAnalysis detected = analysis(126.0, 0.1, 7);
    // The state of the memory before the detected analysis arrives.
    enum class Before { none, valid, stale, valid_other_spelling };
    struct Case {
        const char* what;
        Before before;
        // Both the expected return value of remember_detected and the choice of which analysis
        // must be found afterwards.
        bool stored;
    } cases[] = {
        {"no entry", Before::none, true},
        {"a valid entry", Before::valid, false},
        {"an entry of the file before it changed", Before::stale, true},
        {"a valid entry under another spelling of the path", Before::valid_other_spelling, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string track = audio("track.wav");
        // No case saves, so each one starts from an empty memory although all of them use the same
        // file name.
        AnalysisMemory m = AnalysisMemory::load(file());
        switch (c.before) {
        case Before::none: break;
        case Before::valid: ASSERT_TRUE(m.remember(track, kept)); break;
        case Before::stale:
            ASSERT_TRUE(m.remember(track, kept));
            // The file changes after remember, so the entry holds the older time and lookup no
            // longer accepts it.
            fs::last_write_time(track, fs::last_write_time(track) + std::chrono::seconds(10));
            break;
        case Before::valid_other_spelling:
            // The doubled slash names the same file, so the modification time matches and only the
            // spelling of the key differs.
            ASSERT_TRUE(m.remember(dir_.string() + "//track.wav", kept));
            break;
        }
        EXPECT_EQ(m.remember_detected(track, detected), c.stored);
        ASSERT_NE(m.lookup(track), nullptr);
        EXPECT_TRUE(same_analysis(*m.lookup(track), c.stored ? detected : kept));
        // Even in the case with another spelling there is one entry: the detected analysis was not
        // added beside it.
        EXPECT_EQ(m.size(), 1u);
        // Detected again: the entry is valid now, nothing changes.
        EXPECT_FALSE(m.remember_detected(track, analysis(90.0, 0.0, 1)));
        EXPECT_TRUE(same_analysis(*m.lookup(track), c.stored ? detected : kept));
    }
}

TEST_F(AnalysisMemoryTest, FieldEqualityIsNumeric) {
    // No file is behind this memory and "/x" has no modification time to vary, so the results
    // below depend on the analysis fields alone.
    AnalysisMemory m;
    const double nan = std::nan("");
    EXPECT_TRUE(m.remember("/x", analysis(nan, 0.0, 1)));
    EXPECT_TRUE(m.remember("/x", analysis(nan, 0.0, 1)));  // NaN never equals itself
    EXPECT_TRUE(m.remember("/x", analysis(120.0, 0.0, 1)));
    EXPECT_FALSE(m.remember("/x", analysis(120.0, -0.0, 1)));  // -0 == 0
    EXPECT_TRUE(m.remember("/x", analysis(120.0, 0.0, std::nullopt)));
    // A cue at 0.0 is present, so it differs from an absent one although the number is zero.
    EXPECT_TRUE(m.remember("/x", analysis(120.0, 0.0, std::nullopt, {0.0, {}, {}, {}})));
}

TEST_F(AnalysisMemoryTest, SpellingsOfOnePathAreOneKey) {
    AnalysisMemory m;
    // The key ignores the case of the drive letter, the kind of slash and repeated separators, on
    // every system the test runs on.
    EXPECT_TRUE(m.remember("c:\\Music\\a.mp3", analysis(120.0, 0.0, 1)));
    EXPECT_NE(m.lookup("C:/Music/a.mp3"), nullptr);  // unreadable metadata: time 0 both times
    EXPECT_FALSE(m.remember("C:\\Music\\a.mp3", analysis(120.0, 0.0, 1)));
#ifdef _WIN32
    EXPECT_NE(m.lookup("C:\\Music\\A.mp3"), nullptr);  // Windows names one file in any case
#else
    // Elsewhere the case of file names counts, although that of the drive letter does not.
    EXPECT_EQ(m.lookup("C:\\Music\\A.mp3"), nullptr);
#endif
    EXPECT_TRUE(m.remember("C:\\Music\\\\a.mp3", analysis(121.0, 0.0, 1)));
    // The doubled separator replaced the tempo of the existing entry (120 became 121) and added no
    // second one.
    EXPECT_EQ(m.size(), 1u);
}

TEST_F(AnalysisMemoryTest, WithoutAFileNothingIsWritten) {
    // With no path to save to, the memory works for the length of the run and save does nothing.
    AnalysisMemory m = AnalysisMemory::load(std::nullopt);
    EXPECT_EQ(m.lookup("/x"), nullptr);
    EXPECT_TRUE(m.remember("/x", analysis(120.0, 0.5, 3)));
    EXPECT_NE(m.lookup("/x"), nullptr);
    EXPECT_NE(m.find_entry("/x"), nullptr);
    m.save();
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(AnalysisMemoryTest, FailedSaveLeavesTheOldFile) {
    QUORVANE_SKIP_WITHOUT_FULL_DISK();
    const std::string old = "/a\t1\t120.000000\t0.000000\t\t\t\t\t\n";
    put(old);
    AnalysisMemory m = AnalysisMemory::load(file());
    EXPECT_TRUE(m.remember("/b", analysis(90.0, 0.0, 2)));
    {
        // The old file is one line of 30 bytes and the new text is two such lines, 60 bytes, so
        // the write must fail partway. The braces lift the limit before the file is checked and
        // saved again.
        testing::FileSizeLimit full(old.size());  // the disk fills up
        m.save();
    }
    EXPECT_EQ(bytes(), old);
    // A failed save loses nothing in memory, so the caller can simply try again later.
    EXPECT_EQ(m.size(), 2u);
    // Only the old file is in the folder: the partly written one was removed.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "Quorvane"), fs::directory_iterator()), 1);
    // The same object saves once there is room; the earlier failure does not block it.
    m.save();
    EXPECT_EQ(AnalysisMemory::load(file()).size(), 2u);
}

TEST_F(AnalysisMemoryTest, LinesThatAreNotUtf8AreKept) {
    // The byte E9 followed by a dot is not valid UTF-8, so this path cannot be read as text.
    const std::string bad = "/m/caf\xE9.mp3\t1\t120.000000\t0.000000\t\t\t\t\t";
    put("/m/a.mp3\t1\t100.000000\t0.000000\t\t\t\t\t\n" + bad + "\n/m/b.mp3\t1\t101.000000\t0.000000\t\t\t\t\t\n");
    AnalysisMemory m = AnalysisMemory::load(file());
    // The unreadable line is carried along but is neither counted nor turned into an entry.
    EXPECT_EQ(m.size(), 2u);
    m.remember("/m/c.mp3", analysis(102.0, 0.0, std::nullopt));
    m.save();
    // Kept lines go after the sorted entries, so the bad line moves from between a.mp3 and b.mp3
    // to the end.
    EXPECT_EQ(bytes(),
              "/m/a.mp3\t1\t100.000000\t0.000000\t\t\t\t\t\n"
              "/m/b.mp3\t1\t101.000000\t0.000000\t\t\t\t\t\n"
              "/m/c.mp3\t0\t102.000000\t0.000000\t\t\t\t\t\n" +
                  bad + "\n");
}

// A kept line that ends in CRs (a CRLF file cut after its last CR, or a CR CR LF ending) is
// written back without them: what is saved reads back as the same text.
TEST_F(AnalysisMemoryTest, AKeptLineEndingInCrReadsBackAsSaved) {
    const std::string bad = "/m/caf\xE9.mp3\t1\t120.000000\t0.000000\t\t\t\t\t";
    // Splitting "\r\r\n" at the line feed leaves two CRs on the line. Removing just one would
    // write back a line that changes again at the next load.
    for (const std::string ending : {"\r", "\r\r", "\r\r\n"}) {
        SCOPED_TRACE(::testing::PrintToString(ending));
        put("/m/a.mp3\t1\t100.000000\t0.000000\t\t\t\t\t\r\n" + bad + ending);
        AnalysisMemory m = AnalysisMemory::load(file());
        // file_text gives the text that save writes, so the result can be checked before the file
        // is touched.
        const std::string text = m.file_text();
        EXPECT_EQ(text, "/m/a.mp3\t1\t100.000000\t0.000000\t\t\t\t\t\n" + bad + "\n");
        m.save();
        EXPECT_EQ(AnalysisMemory::load(file()).file_text(), text);
    }
}

TEST_F(AnalysisMemoryTest, AFileThatCannotBeReadIsNeverSavedOver) {
#ifdef _WIN32
    // Another program holds the file open and shares it with no one while it is loaded.
    const std::string old = "/a\t1\t120.000000\t0.000000\t\t\t\t\t\n";
    put(old);
    // A share mode of 0 makes any other attempt to open the file fail while this handle is held.
    const HANDLE held = CreateFileW(fs::path(file()).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    AnalysisMemory m = AnalysisMemory::load(file());
    // Released before the save, so that an attempt to write could succeed. The unchanged bytes
    // then show that save held back because of the failed load.
    CloseHandle(held);
#else
    // A link to itself exists but cannot be read.
    fs::create_directories(fs::path(file()).parent_path());
    // The target is a bare file name, resolved in the link's own folder, so it leads back to the
    // link and opening it fails.
    fs::create_symlink(fs::path(file()).filename(), file());
    AnalysisMemory m = AnalysisMemory::load(file());
#endif
    // The memory looks empty, just as it does when there is no file. Saving it would replace the
    // stored analyses with the single entry added below, hence the need to remember that the load
    // failed.
    EXPECT_EQ(m.size(), 0u);
    EXPECT_TRUE(m.remember("/x", analysis(120.0, 0.0, 1)));
    EXPECT_NE(m.lookup("/x"), nullptr);
    m.save();
#ifdef _WIN32
    EXPECT_EQ(bytes(), old);
#else
    // is_symlink looks at the link without following it. A new file moved over that name would
    // have replaced the link.
    EXPECT_TRUE(fs::is_symlink(file()));
#endif
}

// Gives the file a modification time, on Windows through the system's own call.
void set_modification_time(const fs::path& p, std::chrono::sys_seconds t) {
#ifdef _WIN32
    const HANDLE h = CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // A fatal assertion needs a function returning void, and it leaves only this function: the
    // calling test carries on.
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Hundreds of nanoseconds since 1601.
    const auto ticks = static_cast<std::uint64_t>(116444736000000000LL + t.time_since_epoch().count() * 10000000LL);
    // FILETIME takes the low 32 bits first, then the high ones.
    const FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
    CloseHandle(h);
#else
    fs::last_write_time(p, std::chrono::file_clock::from_sys(t));
#endif
}

TEST(FileTime, MissingFileGivesZero) {
    EXPECT_EQ(file_mtime_seconds("/no/such/file/anywhere.mp3"), 0u);
    const fs::path p = fs::temp_directory_path() / ("quorvane-mtime-" + std::to_string(std::random_device{}()));
    std::ofstream(p) << "x";
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    const auto got = static_cast<long long>(file_mtime_seconds(p.string()));
    // The margin allows for whole-second rounding and for a file system whose clock differs
    // slightly from the system's.
    EXPECT_NEAR(static_cast<double>(got), static_cast<double>(now), 5.0);
    // Before 1970: 0.
    set_modification_time(p, std::chrono::sys_seconds{} - std::chrono::seconds(2 * 86400));
    // Times are unsigned, so the -172800 s set here would turn into a huge number if it were
    // converted directly. It reads as 0, like a missing file.
    EXPECT_EQ(file_mtime_seconds(p.string()), 0u);
    fs::remove(p);
}

}  // namespace
}  // namespace quorvane
