/*
 * Exercises reading and writing of a key=value settings file on a real disk. A typical test puts
 * raw bytes in place, calls the settings functions with a fake environment and compares the file
 * byte for byte, because the rules concern exact bytes: line ends, line order, invalid UTF-8.
 * Others make a write or a copy fail, then check that the old content survives and that a later
 * call can succeed. The folder tests at the end need no fixture: they derive the path from
 * environment variables alone.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "core/paths.h"
#include "support/file_size_limit.h"
#include "settings_fixture.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

TEST_F(SettingsTest, ReadTakesTheFirstLineOfTheKey) {
    struct Case {
        const char* file;
        const char* key;
        std::optional<std::string> value;
    };
    // A key must start its line and be followed directly by "="; nothing is trimmed and a prefix
    // such as "dossier" does not match a longer key. The split is at the first "=", so "k=a=b"
    // gives "a=b". An empty value is returned as "", which callers must keep apart from nullopt
    // for a key that is not there.
    const Case cases[] = {
        {"son_sortie=\r\nfondu=3\r\n", "fondu", "3"},
        {"son_sortie=\r\nfondu=3\r\n", "son_sortie", ""},
        {"fondu=3\nfondu=6", "fondu", "3"},
        {" fondu=3", "fondu", std::nullopt},
        {"k=a=b", "k", "a=b"},
        {"dossier_enregistrements=/x", "dossier", std::nullopt},
        {"entree_canal=2", "entree", std::nullopt},
        {"fondu", "fondu", std::nullopt},
        {"a=1\nfondu=4", "fondu", "4"},  // a last line without LF
        {"", "fondu", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        put(c.file);
        EXPECT_EQ(read_setting(c.key, env_), c.value);
    }
}

TEST_F(SettingsTest, WriteRemovesEveryLineOfTheKeyAndAddsItLast) {
    struct Case {
        const char* before;
        const char* key;
        const char* value;
        const char* after;
    };
    // A write drops the key's lines, joins the rest with LF and appends the new line without a
    // final LF. With "a=1\n\nb=2\n" and key "a", the blank line stays and the closing LF goes,
    // giving "\nb=2\na=". A line with a leading space belongs to another key and is kept.
    const Case cases[] = {
        {"son_sortie=\r\nfondu=3\r\n", "fondu", "6", "son_sortie=\nfondu=6"},
        {"fondu=3\nfondu=6\nx=1", "fondu", "0", "x=1\nfondu=0"},
        {" fondu=3\nfondu=1", "fondu", "2", " fondu=3\nfondu=2"},
        {"a=1\n\nb=2\n", "a", "", "\nb=2\na="},
        {"dossier_enregistrements=/r\ndossier=/m", "dossier", "/n", "dossier_enregistrements=/r\ndossier=/n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        put(c.before);
        write_setting(c.key, c.value, env_);
        EXPECT_EQ(bytes(), c.after);
    }
}

TEST_F(SettingsTest, WriteCreatesTheFolderAndLeavesNoTemporaryFile) {
    // Neither the folder nor the file exists yet, so this first write has to create both; the
    // second must add to its result.
    write_setting("fondu", "3", env_);
    write_setting("midi_pitch", "haut_plus", env_);
    EXPECT_EQ(bytes(), "fondu=3\nmidi_pitch=haut_plus");
    EXPECT_EQ(read_setting("midi_pitch", env_), "haut_plus");
    EXPECT_EQ(read_settings_text(env_), "fondu=3\nmidi_pitch=haut_plus");
    EXPECT_FALSE(fs::exists(root_ / "Quorvane" / "reglages.tmp"));
}

TEST_F(SettingsTest, LinesWithoutKey) {
    // The CR of a removed line goes with it, and " a=4" stays because the leading space makes it a
    // different key.
    const auto lines = settings_lines_without_key("a=1\r\nb=2\na=3\n a=4", "a");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "b=2");
    EXPECT_EQ(lines[1], " a=4");
}

TEST_F(SettingsTest, UnreadableFileIsNeverOverwritten) {
    // Not UTF-8: one stray byte costs nothing but its own U+FFFD; a write keeps every byte
    // of the other lines.
    const std::string latin1 = "dossier=/musique/\xE9t\xE9\nfondu=3";
    put(latin1);
    EXPECT_EQ(read_setting("fondu", env_), "3");
    // Each stray E9 byte becomes the three bytes EF BF BD in the text handed out. The raw
    // comparison after the next write shows that this replacement must not leak into the lines
    // written back.
    EXPECT_EQ(read_settings_text(env_), "dossier=/musique/\xEF\xBF\xBDt\xEF\xBF\xBD\nfondu=3");
    write_setting("fondu", "6", env_);
    EXPECT_EQ(bytes(), "dossier=/musique/\xE9t\xE9\nfondu=6");

    // A folder in the file's place cannot be read either.
    fs::remove(file());
    // The file has to be removed first, since a directory cannot be created under a name that a
    // file holds.
    fs::create_directory(file());
    write_setting("fondu", "6", env_);
    EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(SettingsTest, LineBreaksInValuesAreNotWritten) {
    put("dossier=/m");
    // Written as it stands, this value would end its own line and add a second setting, "fondu=9".
    // The whole call is dropped instead of cutting the value, and the same holds for a lone CR and
    // for a break inside the key.
    write_setting("dossier", "/a\nfondu=9", env_);
    write_setting("dossier", "/a\rb", env_);
    write_setting("dos\nsier", "x", env_);
    EXPECT_EQ(bytes(), "dossier=/m");
    EXPECT_EQ(read_setting("fondu", env_), std::nullopt);
}

TEST_F(SettingsTest, CaptureModeReadsButNeverWrites) {
    put("fondu=3\r\n");
    // The variable is set after the file is in place, so reads have something to find while the
    // three kinds of write below must leave it alone. The midi and analysis paths become nullopt,
    // which leaves their callers no file to write to.
    env_.set("QUORVANE_CAPTURE", "/tmp/shot.png");
    write_setting("fondu", "6", env_);
    replace_settings_text("x=1", env_);
    write_audio_routing(AudioRouting{}, env_);
    EXPECT_EQ(bytes(), "fondu=3\r\n");
    EXPECT_EQ(read_setting("fondu", env_), "3");
    EXPECT_EQ(midi_mapping_path(env_), std::nullopt);
    EXPECT_EQ(analysis_memory_path(env_), std::nullopt);
    // The same environment object now gives paths again, so the mode has to be looked up at each
    // call and not remembered.
    env_.unset("QUORVANE_CAPTURE");
    EXPECT_EQ(midi_mapping_path(env_), path_with_file_name(file().string(), "midi.tsv"));
    EXPECT_EQ(analysis_memory_path(env_), path_with_file_name(file().string(), "analyses.tsv"));
    EXPECT_EQ(user_file_path("cache-dossier.tsv", env_), path_with_file_name(file().string(), "cache-dossier.tsv"));
}

TEST_F(SettingsTest, ReplaceWritesTheTextUnchanged) {
    put("a=1");
    // Unlike write_setting, this call keeps CRLF and the closing LF exactly as passed.
    replace_settings_text("x=1\r\ny=2\n", env_);
    EXPECT_EQ(bytes(), "x=1\r\ny=2\n");
}

TEST_F(SettingsTest, FormerFolderIsCopiedOnceAndKept) {
    const fs::path former = root_ / "Talpeny Quorvane" / "reglages.txt";
    put_at(former, "fondu=6\nsource=xml");
    // A read is enough to trigger the copy: no file exists in the current folder before this call,
    // and the next line finds it there.
    EXPECT_EQ(read_setting("fondu", env_), "6");
    EXPECT_EQ(bytes(), "fondu=6\nsource=xml");
    EXPECT_TRUE(fs::exists(former));
    // Once copied, the new file is the one used: a change of the old one is not copied.
    put_at(former, "fondu=10");
    // The surviving "source=xml" shows that the write started from the copied file, as the old
    // file no longer has that line.
    write_setting("fondu", "3", env_);
    EXPECT_EQ(read_setting("fondu", env_), "3");
    EXPECT_EQ(bytes(), "source=xml\nfondu=3");
    EXPECT_EQ(bytes_of(former), "fondu=10");
}

// Bytes that are not UTF-8 (a folder name from the command line, a drop or a dialog) are
// written as U+FFFD: the file stays UTF-8, so every other setting still reads.
TEST_F(SettingsTest, BytesThatAreNotUtf8AreWrittenAsReplacementCharacters) {
    struct Case {
        const char* what;
        std::string key, value;
        std::string written_key, written_value;
    };
    // The number of replacement characters depends on where decoding stops. E2 82 is a valid start
    // of a three-byte character, so the cut pair counts as one error. ED A0 80 would encode a
    // surrogate: A0 may not follow ED, so the three bytes fail one by one and give three.
    const Case cases[] = {
        {"a Latin-1 value", "dossier", "/musique/\xE9t\xE9", "dossier", "/musique/\xEF\xBF\xBDt\xEF\xBF\xBD"},
        {"a value cut inside a character", "dossier", "/m\xE2\x82", "dossier", "/m\xEF\xBF\xBD"},
        {"a surrogate", "xml", "/\xED\xA0\x80.xml", "xml", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.xml"},
        {"a Latin-1 key", "cl\xE9", "1", "cl\xEF\xBF\xBD", "1"},
        {"UTF-8 stays as it is", "dossier", "/musique/\xC3\xA9t\xC3\xA9", "dossier", "/musique/\xC3\xA9t\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put("fondu=2.5\nenregistrement=mp3");
        write_setting(c.key, c.value, env_);
        EXPECT_EQ(bytes(), "fondu=2.5\nenregistrement=mp3\n" + c.written_key + "=" + c.written_value);
        // The lookup uses the key as written, because the original bytes of a Latin-1 key are no
        // longer in the file.
        EXPECT_EQ(read_setting(c.written_key, env_), c.written_value);
        EXPECT_EQ(read_setting("fondu", env_), "2.5");
        // The next write keeps them all.
        write_setting("enregistrement", "wav48", env_);
        EXPECT_EQ(read_setting(c.written_key, env_), c.written_value);
        EXPECT_EQ(read_setting("fondu", env_), "2.5");
        EXPECT_EQ(read_setting("enregistrement", env_), "wav48");
    }
}

// The names in the settings folder.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    // The set sorts the names, so the unspecified order of directory_iterator does not matter to a
    // comparison.
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// A write that fails half-way (the disk is full) leaves the file as it was, whole, and no
// temporary file beside it.
TEST_F(SettingsTest, AFailedWriteLeavesTheFileWhole) {
    QUORVANE_SKIP_WITHOUT_FULL_DISK();
    const std::string before = "fondu=3\nsource=xml\nxml=/musique/Biblioth\xC3\xA8que.xml\nenregistrement=mp3";
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; the environment
        // comes in as an argument.
        void (*write)(const Environment&);
    } cases[] = {
        {"one setting", [](const Environment& env) { write_setting("fondu", "6", env); }},
        {"the whole text", [](const Environment& env) { replace_settings_text("fondu=6\nsource=dossier", env); }},
        {"the audio routing", [](const Environment& env) { write_audio_routing(AudioRouting{}, env); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put(before);
        {
            // The limit lasts until the end of this block, so it is gone before the checks and
            // before the next case puts its file. The three texts to be written are all longer
            // than 10 bytes, the shortest being 22, so none fits.
            testing::FileSizeLimit full(10);
            c.write(env_);
        }
        EXPECT_EQ(bytes(), before);
        // Comparing the whole folder listing catches a leftover under any name, not just the
        // expected temporary one.
        EXPECT_EQ(names_in(file().parent_path()), std::set<std::string>{"reglages.txt"});
    }
}

// The former folder's file is copied only once it could be read whole and the copy was
// written whole: until then nothing stands in its way, and the next call tries again.
TEST_F(SettingsTest, FormerFileIsCopiedAtTheFirstCallThatCanCopyItWhole) {
    const fs::path former = root_ / "Talpeny Quorvane" / "reglages.txt";
    const std::string text = "fondu=6\nsource=xml\nxml=/musique/Biblioth\xC3\xA8que.xml";
    struct Case {
        const char* what;
        bool unreadable;  // else the disk is full during the copy
    } cases[] = {
        // (root reads any file whatever its mode: a folder of that name is what even root
        // cannot read as a file)
        {"the former file cannot be read", true},
#ifndef _WIN32  // no full disk on Windows (support/file_size_limit.h)
        {"the copy cannot be written", false},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both folders are cleared for each case, since a copy left by the previous case would be
        // used and no new copy attempted.
        fs::remove_all(root_ / "Quorvane");
        fs::remove_all(former.parent_path());
        if (c.unreadable) {
            // This makes a folder at the full path of the former file, so the path exists but
            // cannot be read as a file.
            fs::create_directories(former);
            EXPECT_EQ(read_setting("fondu", env_), std::nullopt);
            fs::remove(former);
            put_at(former, text);
        } else {
            put_at(former, text);
            testing::FileSizeLimit full(10);
            // The read reports the key as absent when the copy fails; it does not fall back to the
            // value in the former file.
            EXPECT_EQ(read_setting("fondu", env_), std::nullopt);
        }
        EXPECT_FALSE(fs::exists(file()));
        // A failed attempt may or may not have created the folder. Either is accepted, provided
        // that nothing is left inside.
        if (fs::exists(file().parent_path())) EXPECT_TRUE(fs::is_empty(file().parent_path()));
        // The obstacle is gone by now, whether replaced by a real file or ended with the block
        // above, so this call must copy and read in one go.
        EXPECT_EQ(read_setting("fondu", env_), "6");
        EXPECT_EQ(bytes(), text);
    }
}

TEST(SettingsFolder, ChoiceOfTheBaseFolder) {
    const std::string sep(1, native_separator());
    struct Case {
        FakeEnvironment env;
        std::optional<std::string> folder;
    };
    // A base folder counts only if it is a non-empty absolute path; otherwise the next variable is
    // tried. With XDG_CONFIG_HOME "cfg" and HOME "/home/u" the result is
    // "/home/u/.config/Quorvane". Outside Windows, USERPROFILE alone gives no folder.
    Case cases[] = {
        {FakeEnvironment{}, std::nullopt},
        {FakeEnvironment{{"APPDATA", ""}}, std::nullopt},
        {FakeEnvironment{{"APPDATA", "relative"}}, std::nullopt},
#ifdef _WIN32
        {FakeEnvironment{{"APPDATA", "C:\\Users\\u\\AppData\\Roaming"}}, "C:\\Users\\u\\AppData\\Roaming\\Quorvane"},
#else
        {FakeEnvironment{{"APPDATA", "/data/app"}, {"HOME", "/home/u"}}, "/data/app/Quorvane"},
        {FakeEnvironment{{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/u"}}, "/cfg/Quorvane"},
        {FakeEnvironment{{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/u"}}, "/home/u/.config/Quorvane"},
        {FakeEnvironment{{"APPDATA", "rel"}, {"HOME", "/home/u"}}, "/home/u/.config/Quorvane"},
        {FakeEnvironment{{"HOME", ""}}, std::nullopt},
        {FakeEnvironment{{"USERPROFILE", "/home/u"}}, std::nullopt},
#endif
    };
    for (const auto& c : cases) {
        EXPECT_EQ(user_folder(c.env), c.folder);
        if (c.folder) {
            EXPECT_EQ(settings_path(c.env), *c.folder + sep + "reglages.txt");
        } else {
            EXPECT_EQ(settings_path(c.env), std::nullopt);
        }
    }
}

TEST(SettingsFolder, NoFolderReadsNothingAndWritesNothing) {
    // The test moves into a fresh empty folder because a missing base folder could easily turn
    // into a relative path. A file written that way would land here and fail the is_empty check.
    const fs::path cwd = fs::temp_directory_path() / ("quorvane-nofolder-" + std::to_string(std::random_device{}()));
    fs::create_directories(cwd);
    const fs::path old = fs::current_path();
    fs::current_path(cwd);
    const FakeEnvironment env;
    write_setting("fondu", "3", env);
    replace_settings_text("a=1", env);
    write_audio_routing(AudioRouting{}, env);
    EXPECT_EQ(read_setting("fondu", env), std::nullopt);
    EXPECT_EQ(read_audio_routing(env), std::nullopt);
    EXPECT_EQ(midi_mapping_path(env), std::nullopt);
    EXPECT_EQ(analysis_memory_path(env), std::nullopt);
    EXPECT_EQ(read_settings_text(env), "");
    EXPECT_TRUE(fs::is_empty(cwd));
    // The working directory is process-wide, so it is put back for later tests, and before the
    // removal because Windows refuses to delete a current directory.
    fs::current_path(old);
    fs::remove_all(cwd);
}

}  // namespace
}  // namespace quorvane
