#include "core/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include "support/file_size_limit.h"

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

}  // namespace
}  // namespace quorvane
