// Linked into every test program: when QUORVANE_TEST_END_FILE names a file, the program writes
// its verdict there ("passed" or "failed") once every test has run, before the process starts
// to end. The Wine runner (scripts/windows/wine-run.sh) reads it when Wine itself dies as the
// process ends, to tell that crash from a program that never finished.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace {

class ProgramEndFile : public ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
        // A death test's child runs one statement and never reaches this point; the parent
        // alone speaks for the program.
        if (!GTEST_FLAG_GET(internal_run_death_test).empty()) return;
        const char* path = std::getenv("QUORVANE_TEST_END_FILE");
        if (!path || !*path) return;
        if (std::FILE* f = std::fopen(path, "wb")) {
            std::fputs(unit.Passed() ? "passed\n" : "failed\n", f);
            std::fclose(f);
        }
    }
};

const bool program_end_file_installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ProgramEndFile);
    return true;
}();

}  // namespace
