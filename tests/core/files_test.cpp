#include "core/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include "support/file_size_limit.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace quorvane {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("quorvane-files-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string at(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

TEST_F(FilesTest, ReadTellsMissingFromUnreadable) {
    EXPECT_EQ(read_file(at("none.txt")).status, FileReadStatus::missing);
    fs::create_directory(at("folder"));
    EXPECT_EQ(read_file(at("folder")).status, FileReadStatus::failed);
    std::ofstream(at("f.txt"), std::ios::binary) << std::string("a\0b", 3);
    const FileRead r = read_file(at("f.txt"));
    EXPECT_EQ(r.status, FileReadStatus::ok);
    EXPECT_EQ(r.bytes, std::string("a\0b", 3));
}

// The names of the files in the test folder.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// The user's own files that look like a temporary name are never touched, and nothing of
// the writer's is left beside the file.
TEST_F(FilesTest, ReplacingWriteLeavesNoTemporaryFileAndNoUserFileTouched) {
    for (const char* user : {"a.tmp", "a.tsv.tmp", "a.tsv.quorvane-tmp"}) {
        std::ofstream(at(user)) << "à moi";
    }
    ASSERT_TRUE(write_file_replacing(at("a.tsv"), "first"));
    ASSERT_TRUE(write_file_replacing(at("a.tsv"), "second"));
    EXPECT_EQ(read_file(at("a.tsv")).bytes, "second");
    EXPECT_EQ(names_in(dir_), (std::set<std::string>{"a.tmp", "a.tsv", "a.tsv.tmp", "a.tsv.quorvane-tmp"}));
    for (const char* user : {"a.tmp", "a.tsv.tmp", "a.tsv.quorvane-tmp"}) EXPECT_EQ(read_file(at(user)).bytes, "à moi");
}

// Whatever already holds the first temporary name (a user's file, a folder, a link to a
// file or to nowhere) is neither opened, followed nor removed: the write goes on under the
// next name.
TEST_F(FilesTest, ATemporaryNameAlreadyTakenIsNeverOpened) {
    enum class Taken { file, folder, link_to_file, link_to_nowhere };
    struct Case {
        const char* what;
        Taken taken;
    };
    const Case cases[] = {
        {"a file", Taken::file},
        {"a folder", Taken::folder},
#ifndef _WIN32  // making a link on Windows takes a right that a user does not have
        {"a link to a file", Taken::link_to_file},
        {"a link to nowhere", Taken::link_to_nowhere},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ASSERT_TRUE(write_file_replacing(at("a.tsv"), "old"));
        switch (c.taken) {
        case Taken::file: std::ofstream(at("a.tsv.1.tmp"), std::ios::binary) << "à moi"; break;
        case Taken::folder: fs::create_directory(at("a.tsv.1.tmp")); break;
        case Taken::link_to_file:
            std::ofstream(at("mine.txt"), std::ios::binary) << "à moi";
            fs::create_symlink(at("mine.txt"), at("a.tsv.1.tmp"));
            break;
        case Taken::link_to_nowhere: fs::create_symlink(at("nowhere.txt"), at("a.tsv.1.tmp")); break;
        }
        const std::set<std::string> before = names_in(dir_);
        int calls = 0;
        const TemporaryNames names = [&](std::string_view path) {
            EXPECT_EQ(path, at("a.tsv"));
            return at("a.tsv." + std::to_string(++calls) + ".tmp");
        };
        ASSERT_TRUE(write_file_replacing(at("a.tsv"), "new", names));
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(read_file(at("a.tsv")).bytes, "new");
        EXPECT_FALSE(fs::is_symlink(at("a.tsv")));
        EXPECT_EQ(names_in(dir_), before);
        switch (c.taken) {
        case Taken::file: EXPECT_EQ(read_file(at("a.tsv.1.tmp")).bytes, "à moi"); break;
        case Taken::folder: EXPECT_TRUE(fs::is_empty(at("a.tsv.1.tmp"))); break;
        case Taken::link_to_file:
            EXPECT_TRUE(fs::is_symlink(at("a.tsv.1.tmp")));
            EXPECT_EQ(read_file(at("mine.txt")).bytes, "à moi");
            break;
        case Taken::link_to_nowhere:
            EXPECT_TRUE(fs::is_symlink(at("a.tsv.1.tmp")));
            EXPECT_FALSE(fs::exists(at("nowhere.txt")));
            break;
        }
    }
}

// When every name tried is taken the write gives up, saying so, and touches nothing.
TEST_F(FilesTest, AWriteWhoseNamesAreAllTakenFailsAndTouchesNothing) {
    ASSERT_TRUE(write_file_replacing(at("a.tsv"), "old"));
    std::ofstream(at("taken.tmp"), std::ios::binary) << "à moi";
    int calls = 0;
    std::error_code error;
    EXPECT_FALSE(write_file_replacing(at("a.tsv"), "new", [&](std::string_view) {
        ++calls;
        return at("taken.tmp");
    }, &error));
    EXPECT_EQ(error, std::errc::file_exists);
    EXPECT_GT(calls, 1);
    EXPECT_EQ(read_file(at("a.tsv")).bytes, "old");
    EXPECT_EQ(read_file(at("taken.tmp")).bytes, "à moi");
    EXPECT_EQ(names_in(dir_), (std::set<std::string>{"a.tsv", "taken.tmp"}));
}

TEST_F(FilesTest, FailedWriteKeepsTheOldFileAndRemovesItsTemporaryFile) {
    QUORVANE_SKIP_WITHOUT_FULL_DISK();
    ASSERT_TRUE(write_file_replacing(at("a.tsv"), "kept"));
    {
        // The disk fills up while the new text is written.
        testing::FileSizeLimit full(3);
        std::error_code error;
        EXPECT_FALSE(write_file_replacing(at("a.tsv"), "lost", &error));
        EXPECT_EQ(error, std::errc::file_too_large);
    }
    EXPECT_EQ(read_file(at("a.tsv")).bytes, "kept");
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"a.tsv"});
}

TEST_F(FilesTest, FailedRenameRemovesTheTemporaryFile) {
    ASSERT_TRUE(write_file_replacing(at("a.tsv"), "kept"));
    // The rename fails (a folder holds the name): the temporary file goes too.
    fs::create_directories(at("b.tsv/x"));
    EXPECT_FALSE(write_file_replacing(at("b.tsv"), "z"));
    EXPECT_EQ(names_in(dir_), (std::set<std::string>{"a.tsv", "b.tsv"}));
    // No folder to write in.
    EXPECT_FALSE(write_file_replacing(at("absent/c.tsv"), "z"));
}

TEST_F(FilesTest, FoldersAndExistence) {
    const std::string deep = at("x/y/z.txt");
    EXPECT_FALSE(path_exists(deep));
    ASSERT_TRUE(create_parent_folders(deep));
    EXPECT_TRUE(is_folder(at("x/y")));
    EXPECT_TRUE(path_exists(at("x/y")));
    EXPECT_FALSE(is_folder(deep));
    EXPECT_TRUE(write_file_replacing(deep, "z"));
    EXPECT_TRUE(path_exists(deep));
    EXPECT_FALSE(is_folder(deep));
}

// The reason the user reads: French words for what the system says in English.
TEST(FileErrorText, IsFrenchForTheErrorsAUserMeets) {
    struct Case {
        std::error_code error;
        const char* text;
    };
    const Case cases[] = {
        {std::make_error_code(std::errc::no_space_on_device), "disque plein"},
        {std::make_error_code(std::errc::permission_denied), "accès refusé"},
        {std::make_error_code(std::errc::operation_not_permitted), "accès refusé"},
        {std::make_error_code(std::errc::read_only_file_system), "lecture seule"},
        {std::make_error_code(std::errc::no_such_file_or_directory), "fichier ou dossier introuvable"},
        {std::make_error_code(std::errc::file_too_large), "fichier trop grand pour ce disque"},
        {std::make_error_code(std::errc::io_error), "erreur de lecture ou d'écriture du disque"},
        {make_error_code(FileProblem::not_regular), "ce n'est pas un fichier ordinaire"},
        {make_error_code(FileProblem::too_large), "fichier de plus de 64 Mo"},
#ifdef _WIN32
        // Windows' own codes, as its calls report them.
        {std::error_code(ERROR_DISK_FULL, std::system_category()), "disque plein"},
        {std::error_code(ERROR_HANDLE_DISK_FULL, std::system_category()), "disque plein"},
        {std::error_code(ERROR_ACCESS_DENIED, std::system_category()), "accès refusé"},
        {std::error_code(ERROR_WRITE_PROTECT, std::system_category()), "lecture seule"},
        {std::error_code(ERROR_SHARING_VIOLATION, std::system_category()), "fichier utilisé par un autre programme"},
#else
        {std::error_code(ENOSPC, std::system_category()), "disque plein"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.message());
        EXPECT_EQ(file_error_text(c.error), c.text);
    }
    // One we have no words for still gives no English.
    EXPECT_EQ(file_error_text(std::error_code(99999, std::generic_category())), "erreur système 99999");
}

// A kill during a write leaves "<name>.<16 hex>.tmp"; only that pattern, as a plain file,
// beside the file asked for (and beside the file its link leads to), is ours to remove.
TEST_F(FilesTest, LeftoverTemporaryFilesAreRemovedAndNothingElse) {
    const std::set<std::string> ours = {"reglages.txt.0123456789abcdef.tmp", "reglages.txt.fedcba9876543210.tmp"};
    const std::set<std::string> users = {
        "reglages.txt",                        // the file itself
        "reglages.txt.tmp",                    // no random part
#ifndef _WIN32  // where names differ by their case
        "reglages.txt.0123456789ABCDEF.tmp",   // capitals: not our writer's
#endif
        "reglages.txt.0123456789abcde.tmp",    // 15 digits
        "reglages.txt.0123456789abcdefa.tmp",  // 17 digits
        "reglages.txt.0123456789abcdeg.tmp",   // not hex
        "reglages.txt.0123456789abcdef.tmp.bak",
        "midi.tsv.0123456789abcdef.tmp",       // another file's
        "notes.0123456789abcdef.tmp",
    };
    for (const auto& name : ours) std::ofstream(at(name)) << "reste";
    for (const auto& name : users) std::ofstream(at(name)) << "à moi";
#ifndef _WIN32
    // Of that name, a folder or a link is not what our writer makes.
    fs::create_directory(at("reglages.txt.aaaaaaaaaaaaaaaa.tmp"));
    fs::create_symlink(at("notes.0123456789abcdef.tmp"), at("reglages.txt.bbbbbbbbbbbbbbbb.tmp"));
    // The per-user file is a link to the real one elsewhere: its leftovers are there.
    fs::create_directories(at("dotfiles"));
    std::ofstream(at("dotfiles/quorvane.conf")) << "fondu=3";
    std::ofstream(at("dotfiles/quorvane.conf.00000000000000ff.tmp")) << "reste";
    std::ofstream(at("dotfiles/autre.conf.00000000000000ff.tmp")) << "à moi";
    fs::create_symlink("dotfiles/quorvane.conf", at("lien.txt"));
    EXPECT_EQ(remove_leftover_temporary_files(at("lien.txt")), 1u);
    EXPECT_EQ(names_in(dir_ / "dotfiles"),
              (std::set<std::string>{"quorvane.conf", "autre.conf.00000000000000ff.tmp"}));
#endif
    EXPECT_EQ(remove_leftover_temporary_files(at("reglages.txt")), ours.size());
    std::set<std::string> left = users;
#ifndef _WIN32
    left.insert({"reglages.txt.aaaaaaaaaaaaaaaa.tmp", "reglages.txt.bbbbbbbbbbbbbbbb.tmp", "dotfiles", "lien.txt"});
#endif
    EXPECT_EQ(names_in(dir_), left);
    for (const auto& name : users) EXPECT_EQ(read_file(at(name)).bytes, "à moi");
}

#ifndef _WIN32
// A chain of links, relative and absolute, is followed to the real file; the links stay.
TEST_F(FilesTest, AWriteGoesThroughLinksToTheRealFileAndKeepsItsMode) {
    fs::create_directories(at("vrai"));
    std::ofstream(at("vrai/f.txt")) << "old";
    ASSERT_EQ(::chmod(at("vrai/f.txt").c_str(), 0640), 0);
    fs::create_symlink("vrai/f.txt", at("un"));
    fs::create_symlink(at("un"), at("deux"));
    EXPECT_EQ(file_behind_links(at("deux")), at("vrai/f.txt"));
    ASSERT_TRUE(write_file_replacing(at("deux"), "new"));
    EXPECT_TRUE(fs::is_symlink(at("deux")));
    EXPECT_TRUE(fs::is_symlink(at("un")));
    EXPECT_EQ(read_file(at("vrai/f.txt")).bytes, "new");
    EXPECT_EQ(fs::status(at("vrai/f.txt")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(names_in(dir_ / "vrai"), std::set<std::string>{"f.txt"});
    // A link that leads nowhere yet: the file is made where it points.
    fs::create_symlink("vrai/g.txt", at("plus-tard"));
    ASSERT_TRUE(write_file_replacing(at("plus-tard"), "g"));
    EXPECT_TRUE(fs::is_symlink(at("plus-tard")));
    EXPECT_EQ(read_file(at("vrai/g.txt")).bytes, "g");
}

// A named pipe or a device answers at once, unread and unreplaced.
TEST_F(FilesTest, APipeOrADeviceIsNeitherWaitedOnNorReplaced) {
    ASSERT_EQ(::mkfifo(at("tube").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", at("zero"));
    for (const char* name : {"tube", "zero"}) {
        SCOPED_TRACE(name);
        const FileRead r = read_file(at(name));
        EXPECT_EQ(r.status, FileReadStatus::failed);
        EXPECT_EQ(r.error, make_error_code(FileProblem::not_regular));
        std::error_code error;
        EXPECT_FALSE(write_file_replacing(at(name), "x", &error));
        EXPECT_EQ(error, make_error_code(FileProblem::not_regular));
    }
    EXPECT_TRUE(fs::is_fifo(at("tube")));
    EXPECT_TRUE(fs::is_symlink(at("zero")));
    EXPECT_EQ(names_in(dir_), (std::set<std::string>{"tube", "zero"}));
}
#endif

TEST_F(FilesTest, AFileOverTheLimitIsNotRead) {
    std::ofstream(at("gros.txt")) << "12345";
    EXPECT_EQ(read_file(at("gros.txt"), 5).status, FileReadStatus::ok);
    const FileRead r = read_file(at("gros.txt"), 4);
    EXPECT_EQ(r.status, FileReadStatus::failed);
    EXPECT_EQ(r.error, make_error_code(FileProblem::too_large));
}

}  // namespace
}  // namespace quorvane
