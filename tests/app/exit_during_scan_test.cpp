// Closing the program while a folder scan of many files runs: the application object goes,
// then the process ends at once, whatever the scan and its tag readers are doing.
#include <gtest/gtest.h>

#include "app_fixture.h"

namespace quorvane::testing {
namespace {

// A valid WAV file of a few silent frames, so that the tag reader really parses each file.
std::string tiny_wav() {
    auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto u16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    const std::string data(64, '\0');
    return "RIFF" + u32(36 + static_cast<std::uint32_t>(data.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(2) +
           u32(44100) + u32(44100 * 4) + u16(4) + u16(16) + "data" + u32(static_cast<std::uint32_t>(data.size())) +
           data;
}

class ExitDuringScanTest : public AppTest {};

TEST_F(ExitDuringScanTest, ClosingAtAnyMomentOfATwentyThousandFileScanEndsCleanly) {
    GTEST_FLAG_SET(death_test_style, "fast");
    auto folder = root_ / "musique";
#ifdef _WIN32
    // Windows has no fork: each close runs in a new process that starts the test again. The
    // files are made once, by the first process, which names their folder to the others.
    if (const char* made = std::getenv("QUORVANE_TEST_SCAN_FOLDER")) folder = made;
    const bool make_files = !std::getenv("QUORVANE_TEST_SCAN_FOLDER");
    _putenv_s("QUORVANE_TEST_SCAN_FOLDER", folder.string().c_str());
    // A new process costs about a second under Wine: half as many closes, over the same span.
    constexpr int closes = 25, step_ms = 8;
#else
    const bool make_files = true;
    constexpr int closes = 50, step_ms = 4;
#endif
    const std::string wav = tiny_wav();
    for (int d = 0; d < 40 && make_files; ++d) {
        const auto sub = folder / ("dossier " + std::to_string(d));
        std::filesystem::create_directories(sub);
        for (int i = 0; i < 500; ++i) put(sub / ("piste " + std::to_string(i) + ".wav"), wav);
    }
    add_card();
    // Each close falls at another moment of the walk and of the tag reading.
    for (int close = 0; close < closes; ++close) {
        SCOPED_TRACE(close);
        EXPECT_EXIT(
            {
                start({folder.string()});
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(step_ms * close);
                do {
                    frame();
                } while (std::chrono::steady_clock::now() < end);
                const bool scanning = static_cast<bool>(app_->library_rx);
                app_.reset();  // the window closed: the run loop destroys the object
                end_process(scanning ? 0 : 3);
            },
            ::testing::ExitedWithCode(0), "");
    }
#ifdef _WIN32
    _putenv_s("QUORVANE_TEST_SCAN_FOLDER", "");
#endif
}

}  // namespace
}  // namespace quorvane::testing
