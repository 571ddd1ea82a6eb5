// Each writer of a per-user file (settings, analysis memory, MIDI mapping, scan cache) over
// the set-ups a user has and the disks they meet: what is read, what is on disk afterwards,
// and what the status line is told.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>

#include "analysis/memory.h"
#include "app/settings.h"
#include "core/file_notices.h"
#include "core/files.h"
#include "library/scan_cache.h"
#include "midi/midi_mapping.h"
#include "midi/midi_state.h"
#include "platform/environment.h"
#include "support/small_file_system.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Gives the whole file as raw bytes, with no newline translation. A file that is absent or cannot
// be opened gives an empty string, so a comparison with non-empty content fails in that case too.
std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Creates the missing parent folders and replaces what the file held. The unnamed stream is
// destroyed at the end of its statement, so the bytes are flushed and the file closed before the
// caller goes on to read it.
void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// One per-user file and what the program does with it: `load` reads it as start-up does and
// tells what it found, `change` makes one change the way the program does and writes it.
struct Writer {
    // File name inside the per-user folder. The tests also compare it to choose what they expect,
    // through std::string, since comparing two char pointers would compare addresses.
    const char* name;
    std::string content;         // a file as the program writes it
    std::string loaded;          // what `load` tells of `content`
    // Searched for as a substring of the file after a change, so it must not occur in `content`.
    std::string changed_marker;  // a line that `change` adds
    // Text rather than a typed result, so one loop can check the four formats: the settings writer
    // tells the value of `fondu`, the others the number of entries read.
    std::function<std::string(const FakeEnvironment&)> load;
    std::function<void(const FakeEnvironment&)> change;
};

// The result is dereferenced unchecked, so the environment must lead to a per-user folder.
// case_env sees to that by setting APPDATA.
std::string path_in(const FakeEnvironment& env, const char* name) { return *user_file_path(name, env); }

// The order of the list is relied on: the stray-bytes test takes the functions of analyses.tsv and
// midi.tsv as w[1] and w[2].
std::vector<Writer> writers() {
    // Captured by value in the last `change`, because that function is called after writers() has
    // returned.
    ScannedTrack scanned;
    scanned.track.location = "/musique/b.mp3";
    scanned.track.title = "B";
    scanned.mtime = 7;
    return {
        {"reglages.txt", "fondu=3\nmidi_pitch=haut_plus", "3", "enregistrement=mp3",
         [](const FakeEnvironment& env) { return read_setting("fondu", env).value_or("aucun"); },
         [](const FakeEnvironment& env) { write_setting("enregistrement", "mp3", env); }},
        {"analyses.tsv", "/musique/a.mp3\t0\t120.000000\t0.500000\t\t\t\t\t\n", "1", "/musique/b.mp3\t",
         [](const FakeEnvironment& env) {
             return std::to_string(AnalysisMemory::load(path_in(env, "analyses.tsv")).size());
         },
         [](const FakeEnvironment& env) {
             // Loads before it adds, so the entry already on disk is kept and the count goes from
             // 1 to 2. The MIDI change below works the same way, whereas the scan cache is saved
             // from a list of one track and stays at 1.
             AnalysisMemory memory = AnalysisMemory::load(path_in(env, "analyses.tsv"));
             TrackAnalysis analysis;
             analysis.bpm = 128.0;
             memory.remember("/musique/b.mp3", analysis);
             memory.save();
         }},
        {"midi.tsv", "Play(0)\t144\t0\t36\t0\n", "1", "Cue(0)\t144\t0\t37\t0",
         [](const FakeEnvironment& env) {
             return std::to_string(MidiState::with_mapping_file(path_in(env, "midi.tsv")).mapping.size());
         },
         [](const FakeEnvironment& env) {
             MidiState midi = MidiState::with_mapping_file(path_in(env, "midi.tsv"));
             // Dereferenced unchecked: the literal has to stay a line the parser accepts.
             midi.mapping.push_back(*parse_mapping_line("Cue(0)\t144\t0\t37\t0"));
             midi.save_mapping();
         }},
        {"cache-dossier.tsv", "/musique/a.mp3\t5\tA\t\t\t\t\t\t\t\t0\t\n", "1", "/musique/b.mp3\t7\tB",
         [](const FakeEnvironment& env) {
             return std::to_string(load_scan_cache(path_in(env, "cache-dossier.tsv")).size());
         },
         [scanned](const FakeEnvironment& env) { save_scan_cache(path_in(env, "cache-dossier.tsv"), {scanned}); }},
    };
}

class UserFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The random suffix keeps test runs on one machine from sharing a folder.
        root_ = fs::temp_directory_path() / ("quorvane-userfiles-" + std::to_string(std::random_device{}()));
        fs::create_directories(root_);
    }
    void TearDown() override {
        std::error_code ec;
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not fail the test.
        fs::remove_all(root_, ec);
    }
    // A fresh per-user folder for one case.
    FakeEnvironment case_env(const std::string& name) {
        // Creates nothing on disk. Each test makes the folder itself, through create_directories,
        // put or a mounted disk, and gives each case its own name so that no files are left over
        // from another case.
        FakeEnvironment env;
        env.set("APPDATA", (root_ / name).string());
        return env;
    }
    static fs::path folder(const FakeEnvironment& env) { return *user_folder(env); }
    // The texts the status line would be told now.
    static std::vector<std::string> told(const FakeEnvironment& env) {
        std::vector<std::string> texts;
        // Notices are asked for by folder, so the cases do not see each other's. Reading them uses
        // them up: the disk test calls this twice and expects the second call to give only what
        // came after the first.
        for (const UserFileNotice& n : take_user_file_notices(folder(env).string()))
            texts.push_back((n.resolved ? "fini : " : "") + n.text);
        return texts;
    }
    // Finds what an interrupted or failed write would leave behind. The folder must exist, since
    // this form of directory_iterator throws when it cannot open it.
    static std::vector<std::string> temporaries(const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".tmp") names.push_back(e.path().filename().string());
        return names;
    }

    fs::path root_;
};

#ifndef _WIN32  // making a link on Windows takes a right that a user does not have
// Follows one linked file through load, change and load again, then checks the link, the target's
// mode and both folders. A writer that put a new file in place of the link would leave the real
// file unchanged and fail here.
TEST_F(UserFilesTest, ALinkIsWrittenThroughAndPrivateBitsStay) {
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.name);
        // A dotfiles folder holds the real file; the per-user file is a link to it.
        FakeEnvironment env = case_env(std::string("lien-") + w.name);
        const fs::path real = root_ / (std::string("dotfiles-") + w.name) / w.name;
        put(real, w.content);
        fs::create_directories(folder(env));
        const fs::path link = folder(env) / w.name;
        // The link text is relative, so it has to be resolved from the folder that holds the link.
        // Resolving it from the working directory would miss the real file.
        fs::create_symlink(fs::relative(real, folder(env)), link);
        // Owner-only access. A new file created with wider default permissions in place of this
        // one would show up in the mode check below.
        ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
        EXPECT_EQ(w.load(env), w.loaded);
        w.change(env);
        // symlink_status looks at the link itself and does not follow it, so this fails if a
        // regular file has taken its place.
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
        EXPECT_NE(bytes_of(real).find(w.changed_marker), std::string::npos) << bytes_of(real);
        // The settings change touches another key, so `fondu` is still 3. The cache was rewritten
        // with one track, and the other two files gained an entry, 1 + 1 = 2.
        EXPECT_EQ(w.load(env), w.name == std::string("reglages.txt") ? "3" : w.name == std::string("cache-dossier.tsv") ? "1" : "2");
        struct stat st {};
        ASSERT_EQ(::stat(real.c_str(), &st), 0);
        // The mask drops the file type bits and keeps the permissions along with the set-id and
        // sticky bits.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        // Both folders are checked, because a temporary file could have been made beside the real
        // file or beside the link.
        EXPECT_TRUE(temporaries(real.parent_path()).empty());
        EXPECT_TRUE(temporaries(folder(env)).empty());
        EXPECT_TRUE(told(env).empty());
    }
}

// Puts something unreadable where each file belongs and checks that loading acts as if there were
// no file, that changes leave the object alone, and that the user gets one notice with the reason.
TEST_F(UserFilesTest, WhatIsNoRegularFileOrTooBigIsNeitherReadNorReplaced) {
    struct Case {
        const char* label;
        std::function<void(const fs::path&)> make;
        const char* reason;
    };
    // The kinds differ in how a careless read goes wrong: opening a pipe that has no writer
    // blocks, /dev/zero never reaches an end, and a folder has no bytes to read.
    const Case cases[] = {
        {"tube", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "ce n'est pas un fichier ordinaire"},
        {"zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "ce n'est pas un fichier ordinaire"},
        {"dossier", [](const fs::path& p) { fs::create_directories(p); }, "ce n'est pas un fichier ordinaire"},
        {"enorme",
         [](const fs::path& p) {
             // Starts with a valid setting, so a reader that took only the beginning of the file
             // would answer "3" instead of "aucun".
             put(p, "fondu=3\n");
             // One byte over the limit, the smallest size that must be refused.
             fs::resize_file(p, FILE_READ_LIMIT + 1);  // sparse: no disk space taken
         },
         "fichier de plus de 64 Mo"},
    };
    for (const Writer& w : writers()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(w.name) + " " + c.label);
            FakeEnvironment env = case_env(std::string(c.label) + "-" + w.name);
            fs::create_directories(folder(env));
            const fs::path file = folder(env) / w.name;
            c.make(file);
            // Does not follow links, so for the /dev/zero case the type remembered is that of the
            // link, and replacing the link would be noticed.
            const auto type = fs::symlink_status(file).type();
            // The size is asked only of a regular file, since file_size throws for a folder or a
            // pipe.
            const auto size = fs::is_regular_file(file) ? fs::file_size(file) : 0;
            EXPECT_EQ(w.load(env), w.name == std::string("reglages.txt") ? "aucun" : "0");
            // With the load above, the two changes meet the file three times, while a single
            // notice is expected at the end.
            w.change(env);
            w.change(env);
            EXPECT_EQ(fs::symlink_status(file).type(), type);
            if (fs::is_regular_file(file)) EXPECT_EQ(fs::file_size(file), size);
            EXPECT_TRUE(temporaries(folder(env)).empty());
            // Told once, however often it was met.
            EXPECT_EQ(told(env), std::vector<std::string>{fmt::format("Fichier {} ignoré ({}) : il reste tel quel",
                                                                      w.name, c.reason)});
        }
    }
}

// Goes through a whole failure and recovery on a small mounted disk: two failed writes leave the
// old bytes and give one notice, then the first write that works gives the same text marked as
// resolved.
TEST_F(UserFilesTest, AFullOrReadOnlyDiskKeepsThePreviousFileAndIsToldUntilAWriteWorks) {
    struct Case {
        const char* label;
        std::function<void(testing::SmallFileSystem&)> break_disk;
        std::function<void(testing::SmallFileSystem&)> mend_disk;
        const char* reason;
    };
    const Case cases[] = {
        {"plein", [](testing::SmallFileSystem& d) { d.fill(); }, [](testing::SmallFileSystem& d) { d.free_space(); },
         "disque plein"},
        {"lecture-seule", [](testing::SmallFileSystem& d) { ASSERT_TRUE(d.set_read_only(true)); },
         [](testing::SmallFileSystem& d) { ASSERT_TRUE(d.set_read_only(false)); }, "lecture seule"},
    };
    for (const Writer& w : writers()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(w.name) + " " + c.label);
            FakeEnvironment env = case_env(std::string(c.label) + "-" + w.name);
            // A disk of 1 MiB (1 << 20 bytes) mounted on the per-user folder itself. It has to be
            // there before put, or the file would land on the ordinary disk beneath. It lives for
            // one round of the loop.
            testing::SmallFileSystem disk(folder(env), 1 << 20);
            // The skip returns from the whole test, so the remaining writers and cases are not run
            // either.
            if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
            put(folder(env) / w.name, w.content);
            EXPECT_EQ(w.load(env), w.loaded);
            c.break_disk(disk);
            w.change(env);
            // The second failure must not add a second notice.
            w.change(env);
            // Compares every byte, so a file cut short by the failed write is caught as well as a
            // missing one.
            EXPECT_EQ(bytes_of(folder(env) / w.name), w.content);
            EXPECT_TRUE(temporaries(folder(env)).empty());
            const std::string text = fmt::format("Fichier {} non enregistré : {}", w.name, c.reason);
            EXPECT_EQ(told(env), std::vector<std::string>{text});
            c.mend_disk(disk);
            w.change(env);
            EXPECT_NE(bytes_of(folder(env) / w.name).find(w.changed_marker), std::string::npos);
            // The earlier notice was taken by the first call to told, so only the resolved one is
            // left.
            EXPECT_EQ(told(env), std::vector<std::string>{"fini : " + text});
        }
    }
}
#endif

// Compares the exact file after a change. The settings keep their line order, while in the other
// two files the unreadable line comes after the good ones, new entry included.
TEST_F(UserFilesTest, StrayBytesCostOnlyTheirLineAndComeBackAsTheyWere) {
    struct Case {
        const char* name;
        std::string content;
        std::string loaded;
        std::function<std::string(const FakeEnvironment&)> load;
        std::function<void(const FakeEnvironment&)> change;
        std::string after;
    };
    const std::vector<Writer> w = writers();
    const Case cases[] = {
        // Every good setting is used, the bad bytes read as U+FFFD, the other lines go back
        // byte for byte.
        {"reglages.txt", "fondu=3\ndossier=/musique/\xE9t\xE9\nnote=\xFF\xFE\nenregistrement=wav48",
         "3|/musique/\xEF\xBF\xBDt\xEF\xBF\xBD",
         [](const FakeEnvironment& env) {
             // Joins two settings so that one string shows both results. In `dossier`, each lone
             // \xE9 is not valid UTF-8 and reads as the three bytes EF BF BD, while the file keeps
             // the original byte.
             return read_setting("fondu", env).value_or("") + "|" + read_setting("dossier", env).value_or("");
         },
         [](const FakeEnvironment& env) { write_setting("enregistrement", "mp3", env); },
         "fondu=3\ndossier=/musique/\xE9t\xE9\nnote=\xFF\xFE\nenregistrement=mp3"},
        {"analyses.tsv", "/musique/\xE9t\xE9.mp3\t0\t\t0.000000\t\t\t\t\t\n/musique/a.mp3\t0\t\t0.000000\t\t\t\t\t\n", "1",
         w[1].load, w[1].change,
         "/musique/a.mp3\t0\t\t0.000000\t\t\t\t\t\n/musique/b.mp3\t0\t128.000000\t0.000000\t\t\t\t\t\n"
         "/musique/\xE9t\xE9.mp3\t0\t\t0.000000\t\t\t\t\t\n"},
        {"midi.tsv", "Play(0)\t144\t0\t36\t0\nPlay(1)\t144\t0\t\xFF\t0\n", "1", w[2].load, w[2].change,
         "Play(0)\t144\t0\t36\t0\nCue(0)\t144\t0\t37\t0\nPlay(1)\t144\t0\t\xFF\t0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEnvironment env = case_env(std::string("octets-") + c.name);
        put(folder(env) / c.name, c.content);
        EXPECT_EQ(c.load(env), c.loaded);
        c.change(env);
        EXPECT_EQ(bytes_of(folder(env) / c.name), c.after);
        // An unreadable line is not reported to the user.
        EXPECT_TRUE(told(env).empty());
    }
}

}  // namespace
}  // namespace quorvane
