// Engine::render with every feature on: both decks playing with both equalisers and all
// three effects, pre-listen and headphone ring, input monitored, the record ring drained by
// another thread; key lock off and on; 128, 512 and 2048-frame buffers at 44.1 and 48 kHz.
// Reported per buffer as a share of its real-time budget: mean and worst.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "engine/engine.h"

namespace {

using namespace quorvane;

SharedTrackAudio noise_track(std::uint64_t frames, std::uint32_t rate) {
    std::vector<float> s(frames * 2);
    std::uint32_t x = 987654321u;
    for (float& v : s) {
        x = x * 1664525u + 1013904223u;
        v = ((static_cast<float>(x >> 8) / 16777216.0f) * 2.0f - 1.0f) * 0.3f;
    }
    return std::make_shared<const TrackAudio>(std::move(s), rate);
}

// Drains the record and headphone rings the way the writer thread and the second device do.
class RingDrain {
public:
    RingDrain(SampleConsumer record, SampleConsumer headphones)
        : record_(std::move(record)), headphones_(std::move(headphones)), thread_([this] { run(); }) {}
    ~RingDrain() {
        stop_.store(true);
        thread_.join();
    }

private:
    void run() {
        while (!stop_.load(std::memory_order_relaxed)) {
            while (record_.pop()) {
            }
            headphones_.trim_backlog();
            while (headphones_.pop()) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    SampleConsumer record_, headphones_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_EngineRenderEverythingOn(benchmark::State& state) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    const auto rate = static_cast<std::uint32_t>(state.range(1));
    const bool key_lock = state.range(2) != 0;

    EngineHandle handle = Engine::build();
    auto [rec_tx, rec_rx] = SampleRing::create(rate * 4);
    auto [hp_tx, hp_rx] = SampleRing::create(32768);
    auto [in_tx, in_rx] = SampleRing::create(32768);
    {
        auto engine = handle.engine->lock();
        engine->change_sample_rate(static_cast<float>(rate));
        engine->headphones = HeadphoneRoute::Ring{std::move(hp_tx)};
        engine->input = std::move(in_rx);
    }
    auto send = [&](EngineCommand c) { send_engine_command(handle.commands, std::move(c)); };
    const std::uint64_t track_frames = 30ull * 44100;
    for (std::uint64_t d : {DECK_A, DECK_B}) {
        send(cmd::LoadTrack{d, noise_track(track_frames, 44100)});
        send(cmd::SetLoop{d, LoopRegion{1000.0, double(track_frames - 1000)}});
        send(cmd::SetSpeed{d, d == DECK_A ? 1.04 : 0.97});
        send(cmd::SetEq{d, {-6.0f, 2.0f, 3.0f}});
        std::array<float, EQ_BAND_COUNT> geq{};
        for (std::size_t i = 0; i < geq.size(); ++i) geq[i] = (i % 2 ? 2.5f : -2.0f);
        send(cmd::SetGraphicEq{d, true, geq});
        FxSettings fx;
        fx.on = {true, true, true};
        send(cmd::SetFx{d, fx});
        send(cmd::SetBeatPeriod{d, 0.47f});
        send(cmd::SetPfl{d, true});
        if (key_lock) send(cmd::SetKeyLock{d, true, make_time_stretcher(rate)});
        send(cmd::SetPlaying{d, true});
    }
    send(cmd::SetInputMonitor{true, 0.8f});
    send(cmd::AttachRecorder{std::move(rec_tx), std::make_shared<std::atomic<std::uint64_t>>(0)});

    std::vector<float> out(frames * 2);
    std::vector<float> input(frames * 2, 0.05f);
    RingDrain drain(std::move(rec_rx), std::move(hp_rx));
    for (int i = 0; i < 20; ++i) handle.engine->try_render(out, 2);  // settle

    const double budget = double(frames) / double(rate);
    double total = 0.0, worst = 0.0;
    std::int64_t buffers = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i + 1 < input.size(); i += 2) push_frame(in_tx, input[i], input[i + 1]);
        const auto t0 = std::chrono::steady_clock::now();
        handle.engine->try_render(out, 2);
        const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(out.data());
        state.SetIterationTime(dt);
        total += dt;
        worst = std::max(worst, dt);
        ++buffers;
    }
    state.counters["mean_%budget"] = 100.0 * total / double(buffers) / budget;
    state.counters["worst_%budget"] = 100.0 * worst / budget;
    state.SetLabel(key_lock ? "key lock on" : "key lock off");
}
// The number of buffers per case comes from QUORVANE_BENCH_BUFFERS when it is set (the
// worst cases are meant over 10000 buffers); otherwise the benchmark's own time rule decides,
// so a smoke run stays short.
int register_render_benchmarks() {
    const char* env = std::getenv("QUORVANE_BENCH_BUFFERS");
    const long buffers = env ? std::strtol(env, nullptr, 10) : 0;
    auto* b = benchmark::RegisterBenchmark("BM_EngineRenderEverythingOn", BM_EngineRenderEverythingOn)
                  ->ArgNames({"frames", "rate", "keylock"})
                  ->ArgsProduct({{128, 512, 2048}, {44100, 48000}, {0, 1}})
                  ->UseManualTime()
                  ->Unit(benchmark::kMicrosecond);
    if (buffers > 0) b->Iterations(buffers);
    return 0;
}
const int registered = register_render_benchmarks();

}  // namespace
