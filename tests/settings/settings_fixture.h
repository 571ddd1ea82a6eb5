/*
 * Gives each settings test its own randomly named folder, with an environment whose APPDATA points
 * to it, so the code under test never reaches the user's real settings. Helpers write and read raw
 * bytes around the calls being tested.
 */
#pragma once
// A temporary APPDATA folder and an environment that names it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "platform/environment.h"

namespace quorvane {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("quorvane-settings-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(root_);
        env_.set("APPDATA", root_.string());
    }
    void TearDown() override {
        // The error_code overload keeps a failed clean-up from throwing out of the teardown.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::filesystem::path file() const { return root_ / "Quorvane" / "reglages.txt"; }
    void put(const std::string& bytes) const { put_at(file(), bytes); }
    static void put_at(const std::filesystem::path& p, const std::string& bytes) {
        std::filesystem::create_directories(p.parent_path());
        // Binary mode keeps LF and CRLF as given on Windows too. The temporary stream closes at
        // the end of the statement, so the bytes can be read straight after.
        std::ofstream(p, std::ios::binary) << bytes;
    }
    static std::string bytes_of(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string bytes() const { return bytes_of(file()); }

    std::filesystem::path root_;
    FakeEnvironment env_;
};

}  // namespace quorvane
