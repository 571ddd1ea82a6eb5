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

#ifdef _WIN32
// A new process costs about a second under Wine: half as many closes, over the same span.
constexpr int CLOSES = 25, STEP_MS = 8;
#else
constexpr int CLOSES = 50, STEP_MS = 4;
#endif
// The closes are shared out between five tests, each with its own folder and its own time
// limit: one test of all fifty took two minutes on a loaded machine.
constexpr int CLOSES_PER_TEST = CLOSES / 5;

class ExitDuringScanTest : public AppTest, public ::testing::WithParamInterface<int> {};

TEST_P(ExitDuringScanTest, ClosingAtAnyMomentOfATwentyThousandFileScanEndsCleanly) {
    GTEST_FLAG_SET(death_test_style, "fast");
    auto folder = root_ / "musique";
#ifdef _WIN32
    // Windows has no fork: each close runs in a new process that starts the test again. The
    // files are made once, by the first process, which names their folder to the others.
    if (const char* made = std::getenv("QUORVANE_TEST_SCAN_FOLDER")) folder = made;
    const bool make_files = !std::getenv("QUORVANE_TEST_SCAN_FOLDER");
    _putenv_s("QUORVANE_TEST_SCAN_FOLDER", folder.string().c_str());
#else
    const bool make_files = true;
#endif
    if (make_files) {
        // One file under twenty thousand names: links cost a name each, not a file's blocks.
        const auto wav = root_ / "piste.wav";
        put(wav, tiny_wav());
        for (int d = 0; d < 40; ++d) {
            const auto sub = folder / ("dossier " + std::to_string(d));
            std::filesystem::create_directories(sub);
            for (int i = 0; i < 500; ++i) {
                const auto name = sub / ("piste " + std::to_string(i) + ".wav");
                std::error_code ec;
                std::filesystem::create_hard_link(wav, name, ec);
                if (ec) std::filesystem::copy_file(wav, name);
            }
        }
    }
    add_card();
    // Each close falls at another moment of the walk and of the tag reading.
    for (int close = GetParam(); close < GetParam() + CLOSES_PER_TEST; ++close) {
        SCOPED_TRACE(close);
        EXPECT_EXIT(
            {
                start({folder.string()});
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(STEP_MS * close);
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

INSTANTIATE_TEST_SUITE_P(Moments, ExitDuringScanTest, ::testing::Range(0, CLOSES, CLOSES_PER_TEST),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "From" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace quorvane::testing
