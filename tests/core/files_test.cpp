#include "core/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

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

TEST_F(FilesTest, ReplacingWriteLeavesNoTemporaryFile) {
    ASSERT_TRUE(write_file_replacing(at("a.tsv"), "first"));
    ASSERT_TRUE(write_file_replacing(at("a.tsv"), "second"));
    EXPECT_EQ(read_file(at("a.tsv")).bytes, "second");
    EXPECT_FALSE(fs::exists(at("a.tmp")));
}

TEST_F(FilesTest, FailedWriteKeepsTheOldFileAndTheBlocker) {
    ASSERT_TRUE(write_file_replacing(at("a.tsv"), "kept"));
    fs::create_directory(at("a.tmp"));  // the temporary file cannot be created
    EXPECT_FALSE(write_file_replacing(at("a.tsv"), "lost"));
    EXPECT_EQ(read_file(at("a.tsv")).bytes, "kept");
    EXPECT_TRUE(fs::is_directory(at("a.tmp")));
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
