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
