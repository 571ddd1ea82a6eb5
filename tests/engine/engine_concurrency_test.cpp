/*
 * Runs the engine's threads against each other for a short while: one thread renders, one empties
 * the headphone ring, and the test's own thread sends commands, reads meters and drains released
 * buffers. The two workers poll a shared stop flag. The flag is set only after 300 rounds of
 * commands and at least 50 successful renders, and both workers are joined before the final counts
 * are read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "engine/engine.h"

namespace quorvane {
namespace {

SharedTrackAudio dc(float v) { return std::make_shared<const TrackAudio>(std::vector<float>(2 * 20000, v), 44100); }

// An audio thread renders under try-lock while the UI thread sends commands, reads the
// meters, takes the lock to rewire the engine and drops handed-back buffers.
TEST(EngineConcurrency, RenderCommandsMetersAndLockTogether) {
    EngineHandle handle = Engine::build([](std::uint32_t) { return TimeStretcherPtr{}; });
    std::atomic<bool> stop{false};
    std::atomic<int> rendered{0};
    std::thread audio([&, engine = handle.engine] {
        std::vector<float> buffer(2 * 256);
        while (!stop.load(std::memory_order_relaxed)) {
            // A refused render is normal while the main thread holds the lock, so only successes
            // count towards the 50. The finite check below covers the buffer in both cases.
            if (engine->try_render(buffer, 2)) rendered.fetch_add(1, std::memory_order_relaxed);
            for (float v : buffer) ASSERT_TRUE(std::isfinite(v));
            std::this_thread::yield();
        }
    });
    auto [hp_tx, hp_rx] = SampleRing::create(16384);
    std::thread headphones([&, rx = std::move(hp_rx)]() mutable {
        float l, r;
        while (!stop.load(std::memory_order_relaxed)) {
            rx.trim_backlog();
            while (pop_frame(rx, l, r)) {
            }
            std::this_thread::yield();
        }
    });
    std::size_t released = 0;
    for (int i = 0; i < 300; ++i) {
        const std::uint64_t d = std::uint64_t(i % 2);
        send_engine_command(handle.commands, cmd::LoadTrack{d, dc(0.1f * float(i % 5))});
        send_engine_command(handle.commands, cmd::SetPlaying{d, true});
        send_engine_command(handle.commands, cmd::SetCrossfader{float(i % 11) / 10.0f});
        send_engine_command(handle.commands, cmd::Seek{d, double(i * 10)});
        // The producer end enters the engine only at round 50; until then the headphone thread
        // polls an empty ring. The lock ends with this block, so rendering can go on.
        if (i == 50) {
            auto lock = handle.engine->lock();
            ASSERT_TRUE(static_cast<bool>(lock));
            lock->headphones = HeadphoneRoute::Ring{std::move(hp_tx)};
            lock->change_sample_rate(48000.0f);
        }
        (void)handle.meters->decks[d].position.load(std::memory_order_relaxed);
        (void)handle.master_level->load();
        released += handle.released.drain();
        if (i % 20 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    while (rendered.load() < 50) std::this_thread::yield();
    stop = true;
    audio.join();
    headphones.join();
    // Picks up what the audio thread handed back after the loop's last drain.
    released += handle.released.drain();
    EXPECT_GT(released, 0u);
    EXPECT_FALSE(handle.engine->poisoned());
}

}  // namespace
}  // namespace quorvane
