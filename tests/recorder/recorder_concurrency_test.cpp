/*
 * Runs the writer and a simulated engine on separate threads and checks that the file holds what
 * was pushed. The engine thread feeds the ring in bursts and signals the end by destroying its
 * producer, upon which the writer drains the ring and finishes the file. The first test calls the
 * writer's thread function directly; the others go through Recorder with real files in a temporary
 * folder. The last one keeps the engine pushing during stop, so only the deadline can end the
 * recording.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "core/paths.h"
#include "memory_output.h"
#include "recorder/record_writer.h"
#include "recorder/recorder.h"

namespace quorvane {
namespace {

using testing::read_s24;
using testing::read_u32;

// Frame i carries a value of its own on the left and its negation on the right, so that a
// lost, doubled, reordered or swapped sample shows.
float frame_value(std::size_t i) { return static_cast<float>(static_cast<int>(i % 4000) - 2000) / 4096.0f; }

// An engine thread: buffers of 256 frames, published sample by sample as the render does,
// with short pauses, then the producer's release.
void render_frames(SampleProducer producer, std::size_t frames, std::atomic<std::uint64_t>& lost) {
    for (std::size_t i = 0; i < frames; ++i) {
        // A push into a full ring is counted and not retried, as an audio thread cannot wait.
        if (!push_frame(producer, frame_value(i), -frame_value(i))) lost.fetch_add(1);
        if (i % 256 == 255) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void expect_frames(const std::vector<std::uint8_t>& b, std::size_t frames) {
    // The size is asserted first, because the loop below indexes the bytes without a check of its
    // own.
    ASSERT_EQ(b.size(), 44 + 6 * frames);
    EXPECT_EQ(read_u32(b, 40), 6 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        // Frame 0 is -2000 / 4096, which becomes -4096000 in the file. Rounding is symmetric about
        // zero, so the right sample is exactly -v. The pattern repeats after 4000 frames.
        const auto v = static_cast<std::int32_t>(std::lround(frame_value(i) * 8388607.0f));
        ASSERT_EQ(read_s24(b, 44 + 6 * i), v) << "frame " << i;
        ASSERT_EQ(read_s24(b, 44 + 6 * i + 3), -v) << "frame " << i;
    }
}

TEST(RecordWriterThread, DrainsEverythingTheEngineRenderedBeforeLeaving) {
    auto file = std::make_shared<testing::MemoryFile>();
    // The ring holds 352800 samples and the test pushes 40000, so no frame is lost even if the
    // writer is slow to start.
    auto [producer, consumer] = SampleRing::create(8 * 44100);
    std::atomic<std::uint64_t> lost{0};
    // The lambda is mutable because it moves the producer on into render_frames, whose return
    // releases it. Were the producer kept outside, the writer below would never see the end.
    std::thread engine([&, p = std::move(producer)]() mutable { render_frames(std::move(p), 20000, lost); });
    const RecordError result =
        record_writer_thread(std::move(consumer), std::make_unique<WavSink>(std::make_unique<testing::MemoryRecordOutput>(file), 44100),
                             RecordingFormat::Wav44, 44100);
    engine.join();
    EXPECT_FALSE(result);
    ASSERT_EQ(lost.load(), 0u);
    expect_frames(file->bytes, 20000);
}

TEST(RecorderLifecycle, StartAttachRenderDetachStop) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("quorvane-recorder-lifecycle-" +
                      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    auto started = Recorder::start(path_text(dir), RecordingFormat::Wav44, 44100);
    ASSERT_TRUE(started.recorder) << started.error;
    Recorder& r = *started.recorder;
    RecorderAttach attach = std::move(*r.attach);
    // Moving out of the optional leaves it engaged with an emptied value, so it is cleared
    // explicitly.
    r.attach.reset();
    std::thread engine([a = std::move(attach)]() mutable {
        render_frames(std::move(a.producer), 20000, *a.lost_frames);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    engine.join();  // the engine applied DetachRecorder: its producer is gone
    EXPECT_EQ(r.lost_frames->load(), 0u);
    const auto stopped = Recorder::stop(std::move(r));
    ASSERT_TRUE(stopped.path) << stopped.error;
    std::ifstream in(native_path(*stopped.path), std::ios::binary);
    expect_frames(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}), 20000);
    // Closed before the folder is removed, because Windows does not delete an open file.
    in.close();
    std::filesystem::remove_all(dir);
}

TEST(RecorderLifecycle, StopPastTheDeadlineWhileTheEngineStillPushes) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("quorvane-recorder-deadline-" +
                      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    auto started = Recorder::start(path_text(dir), RecordingFormat::Wav44, 48000);
    ASSERT_TRUE(started.recorder) << started.error;
    RecorderAttach attach = std::move(*started.recorder->attach);
    started.recorder->attach.reset();
    std::atomic<bool> run{true};
    // The thread captures attach by reference and never releases the producer, so stop cannot rely
    // on the release.
    std::thread engine([&] {
        while (run.load()) {
            for (int i = 0; i < 256; ++i) push_frame(attach.producer, 0.1f, -0.1f);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const auto stopped = Recorder::stop(std::move(*started.recorder), std::chrono::milliseconds(50));
    // The engine is stopped only after stop has returned, so pushes overlap the whole shutdown.
    // Joining before the assertions matters too: a failed ASSERT would otherwise destroy a running
    // thread and terminate the program.
    run.store(false);
    engine.join();
    ASSERT_TRUE(stopped.path) << stopped.error;
    std::error_code ec;
    const auto size = std::filesystem::file_size(native_path(*stopped.path), ec);
    // How much was recorded depends on timing, so the test only asks for some audio in whole
    // 6-byte frames.
    EXPECT_GT(size, 44u);
    EXPECT_EQ((size - 44) % 6, 0u);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorvane
