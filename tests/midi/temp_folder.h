/*
 * Gives gtest fixtures a randomly numbered folder under the system's temporary directory, with
 * helpers for UTF-8 paths inside it and for writing raw bytes.
 */
#pragma once
// A fresh temporary folder per test, removed afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "support/utf8_path.h"

namespace quorvane {

class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("quorvane-midi-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(root_);
    }
    void TearDown() override {
        // With an error_code, a failed removal does not throw out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::string path(const std::string& name) const { return testing::utf8_text(root_ / testing::utf8_path(name)); }
    static void write(const std::string& p, const std::string& bytes) {
        // Binary mode keeps line ends as given; the temporary stream closes with this statement.
        std::ofstream(testing::utf8_path(p), std::ios::binary) << bytes;
    }
    std::filesystem::path root_;
};

}  // namespace quorvane
