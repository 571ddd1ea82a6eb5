/*
 * Checks the audio-stream callbacks by calling them directly on buffers in memory, so no sound
 * device is opened. Sample conversions are compared with exact values first, since later tests
 * rely on them to read device buffers back. The ring tests keep one end of a SampleRing and give
 * the other to the callback, which shows what was consumed or queued. The master-output tests
 * queue commands to an engine, then call the callback repeatedly because queued commands take
 * effect only during a render. The last test joins all three callbacks through one engine and
 * counts allocations and lock waits.
 */
#include "engine/stream_callbacks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "engine/engine.h"
#include "support/alloc_guard.h"

using namespace quorvane;
using platform::InputBuffer;
using platform::OutputBuffer;

namespace {

// Expected to convert to silence, which is 0 in the signed formats but the midpoint 32768 in
// unsigned 16-bit.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Builds interleaved stereo with the same sine on both sides. The frame count is truncated from
// seconds * rate, so 2.0 s at 44100 Hz gives 88200 frames and 176400 samples.
std::shared_ptr<const TrackAudio> tone_track(double freq, std::uint32_t rate, double seconds, float amp) {
    const std::size_t frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> s(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const float v = amp * static_cast<float>(std::sin(2.0 * M_PI * freq * static_cast<double>(i) / rate));
        s[2 * i] = v;
        s[2 * i + 1] = v;
    }
    return std::make_shared<const TrackAudio>(std::move(s), rate);
}

// An engine whose deck A plays a 440 Hz tone fully to the master.
EngineHandle playing_engine() {
    // These commands are only queued here. The deck still has no track when this returns; a render
    // has to run before the tone can be heard.
    EngineHandle handle = Engine::build();
    send_engine_command(handle.commands, cmd::LoadTrack{0, tone_track(440.0, 44100, 2.0, 0.5f)});
    send_engine_command(handle.commands, cmd::SetPlaying{0, true});
    send_engine_command(handle.commands, cmd::SetFader{0, 1.0f});
    send_engine_command(handle.commands, cmd::SetCrossfader{0.0f});
    return handle;
}

// Largest absolute sample, or 0 for an empty buffer, so a result of exactly 0 stands for silence
// in the tests below.
float peak_of(const std::vector<float>& v) {
    float p = 0;
    for (float x : v) p = std::max(p, std::abs(x));
    return p;
}

}  // namespace

// ---- conversions ----

TEST(SampleConversion, FloatToDeviceFormats) {
    struct Row {
        float x;
        std::int16_t i16;
        std::int32_t i32;
        std::uint16_t u16;
    };
    // Signed values scale by 2^15 or 2^31, are cut toward zero and clamp at the type's limits;
    // unsigned 16-bit is the same scale shifted up by 32768. For 0.9999 the 16-bit product is
    // 32764.72, giving 32764 and, shifted, 65532. The 32-bit figure ends in 864 because a float
    // holds 24 significant bits, so 0.9999f is slightly below 0.9999.
    const Row rows[] = {
        {1.0f, 32767, 2147483647, 65535},
        {-1.0f, -32768, -2147483647 - 1, 0},
        {0.0f, 0, 0, 32768},
        {0.9999f, 32764, 2147268864, 65532},
        {0.5f, 16384, 1073741824, 49152},
        {-0.25f, -8192, -536870912, 24576},
        {2.0f, 32767, 2147483647, 65535},
        {-2.0f, -32768, -2147483647 - 1, 0},
        {NaN, 0, 0, 32768},
        {std::numeric_limits<float>::infinity(), 32767, 2147483647, 65535},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.x);
        EXPECT_EQ(sample_from_float<std::int16_t>(r.x), r.i16);
        EXPECT_EQ(sample_from_float<std::int32_t>(r.x), r.i32);
        EXPECT_EQ(sample_from_float<std::uint16_t>(r.x), r.u16);
    }
    // Floating-point formats are neither scaled nor clamped here; double only widens the float, so
    // it equals 0.3f and not the literal 0.3.
    EXPECT_EQ(sample_from_float<float>(0.3f), 0.3f);
    EXPECT_EQ(sample_from_float<double>(0.3f), static_cast<double>(0.3f));
    // Truncation toward zero, not rounding, on both sides.
    EXPECT_EQ(sample_from_float<std::int16_t>(-0.9999f), -32764);
    // The product is 1.9, which rounding would turn into 2.
    EXPECT_EQ(sample_from_float<std::int16_t>(1.9f / 32768.0f), 1);
}

// Dividing by a power of two is exact in float for these inputs, so plain equality is enough. Full
// scale is uneven: the lowest code gives -1.0, while the highest unsigned one gives (65535 -
// 32768) / 32768, just under 1.0.
TEST(SampleConversion, DeviceFormatsToFloat) {
    EXPECT_EQ(sample_to_float(std::uint16_t{32768}), 0.0f);
    EXPECT_EQ(sample_to_float(std::uint16_t{0}), -1.0f);
    EXPECT_EQ(sample_to_float(std::uint16_t{65535}), 32767.0f / 32768.0f);
    EXPECT_EQ(sample_to_float(std::int16_t{-32768}), -1.0f);
    EXPECT_EQ(sample_to_float(std::int16_t{16384}), 0.5f);
    EXPECT_EQ(sample_to_float(std::int32_t{-2147483647 - 1}), -1.0f);
    EXPECT_EQ(sample_to_float(std::int32_t{1073741824}), 0.5f);
    EXPECT_EQ(sample_to_float(0.25f), 0.25f);
}

TEST(SampleConversion, FormatsThatStreamsAreBuiltFor) {
    using F = platform::SampleFormat;
    for (F f : {F::I16, F::I32, F::U16, F::F32, F::F64}) EXPECT_TRUE(output_format_supported(f));
    for (F f : {F::I16, F::I32, F::U16, F::F32}) EXPECT_TRUE(input_format_supported(f));
    // 64-bit float is the one format accepted for output but refused for input.
    EXPECT_FALSE(input_format_supported(F::F64));
    for (F f : {F::I8, F::I24, F::I64, F::U8, F::U24, F::U32, F::U64, F::DsdU8, F::DsdU16, F::DsdU32}) {
        EXPECT_FALSE(output_format_supported(f)) << platform::sample_format_name(f);
        EXPECT_FALSE(input_format_supported(f)) << platform::sample_format_name(f);
    }
}

TEST(OutputWrapper, ResizesTheScratchWithSilenceAndConverts) {
    std::vector<float> scratch = {0.7f, 0.7f, 0.7f};
    std::vector<std::int16_t> device(6, 123);
    std::vector<float> seen;
    // The callback sees the scratch already resized to the device buffer's length, from 3 samples
    // to 6. It is not cleared beforehand, so a renderer that leaves samples unwritten sends old
    // ones to the device.
    run_output_wrapper(scratch, std::span<std::int16_t>(device), [&](std::span<float> s) {
        seen.assign(s.begin(), s.end());
        s[5] = -1.0f;
    });
    // The first samples are what the scratch held; growth adds 0.0.
    EXPECT_EQ(seen, (std::vector<float>{0.7f, 0.7f, 0.7f, 0.0f, 0.0f, 0.0f}));
    // 0.7 * 32768 is 22937.6, cut to 22937. The last value is the -1.0 written inside the
    // callback, which shows that conversion runs after it.
    EXPECT_EQ(device, (std::vector<std::int16_t>{22937, 22937, 22937, 0, 0, -32768}));
    // Shrinking keeps the front of the scratch: the callback writes nothing this time, so the 0.7
    // left from the first run comes out again.
    std::vector<double> smaller(2);
    run_output_wrapper(scratch, std::span<double>(smaller), [](std::span<float>) {});
    EXPECT_EQ(scratch.size(), 2u);
    EXPECT_EQ(smaller[0], static_cast<double>(0.7f));
}

// ---- headphone ring ----

namespace {

// Hands the write end back through producer_out, replacing the caller's empty producer, while the
// returned state owns the read end. Tests push samples after this call and before running the
// callback.
HeadphoneRingState ring_state(SampleProducer& producer_out, std::size_t first, std::size_t channels,
                              std::uint64_t capacity = 16384) {
    auto [p, c] = SampleRing::create(capacity);
    producer_out = std::move(p);
    return HeadphoneRingState(std::move(c), first, channels);
}

}  // namespace

TEST(HeadphoneRingCallback, APartialFrameStaysQueuedAndTheRestIsSilent) {
    SampleProducer producer;
    auto state = ring_state(producer, 0, 2);
    for (float v : {0.1f, 0.2f, 0.3f}) producer.push(v);
    // Prefilled with 9 so that a sample the callback fails to overwrite shows up in the
    // comparison.
    std::vector<float> out(8, 9.0f);
    headphone_ring_callback(state, out);
    EXPECT_EQ(out, (std::vector<float>{0.1f, 0.2f, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(state.consumer.queued(), 1u);
}

TEST(HeadphoneRingCallback, PlacesThePairAndConsumesFramesThatDoNotFit) {
    struct Case {
        // `first` is the zero-based channel where the left side of the pair goes, so 2 means the
        // third channel of the device.
        std::size_t first, channels;
        std::vector<float> expected;
        std::uint64_t left_queued;
    };
    const Case cases[] = {
        // Four channels, pair on 3-4.
        {2, 4, {0, 0, 1, 2, 0, 0, 3, 4}, 0},
        // Three channels: the pair at 2 does not fit, frames are still consumed.
        {2, 3, {0, 0, 0, 0, 0, 0}, 0},
        // Mono: each sample is the mean of one ring frame.
        {0, 1, {1.5f, 3.5f}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        SampleProducer producer;
        auto state = ring_state(producer, c.first, c.channels);
        for (float v : {1.0f, 2.0f, 3.0f, 4.0f}) producer.push(v);
        // The expected data also sets the buffer length. Each case comes to two device frames
        // (8/4, 6/3 and 2/1), which use up all four queued samples whatever the channel count.
        std::vector<float> out(c.expected.size(), 9.0f);
        headphone_ring_callback(state, out);
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(state.consumer.queued(), c.left_queued);
    }
}

TEST(HeadphoneRingCallback, SkipsAheadWhenFarBehind) {
    SampleProducer producer;
    auto state = ring_state(producer, 0, 2);
    // Each value is its own position in the queue, so the output tells directly how far the reader
    // jumped. With 5000 queued, dropping 904 leaves 4096, an even number that keeps left and right
    // aligned.
    for (int i = 0; i < 5000; ++i) producer.push(static_cast<float>(i));
    std::vector<float> out(4);
    headphone_ring_callback(state, out);
    // 904 samples are dropped first: the first frame read is samples 904 and 905.
    EXPECT_EQ(out, (std::vector<float>{904, 905, 906, 907}));
}

// ---- input capture ----

TEST(InputCaptureCallback, PushesTheChosenChannelsConverted) {
    auto [producer, consumer] = SampleRing::create(64);
    // Three device channels, with channel 2 chosen for both left and right. One input frame
    // therefore puts the same value into the ring twice.
    InputCaptureState state{std::move(producer), 3, 2, 2};
    // Two frames of three samples; only the third of each is read, and 16384 / 32768 gives 0.5.
    const std::vector<std::int16_t> in = {100, 200, 16384, 1, 2, -16384};
    input_capture_callback(state, std::span<const std::int16_t>(in));
    std::vector<float> got;
    while (auto v = consumer.pop()) got.push_back(*v);
    EXPECT_EQ(got, (std::vector<float>{0.5f, 0.5f, -0.5f, -0.5f}));
}

TEST(InputCaptureCallback, StopsAtTheFirstFrameWithoutRoom) {
    // Room for two stereo frames and one sample over. The third frame would need both 5 and 6 to
    // fit, so neither is pushed and the ring never holds half a frame.
    auto [producer, consumer] = SampleRing::create(5);
    InputCaptureState state{std::move(producer), 2, 0, 1};
    const std::vector<float> in = {1, 2, 3, 4, 5, 6, 7, 8};
    input_capture_callback(state, std::span<const float>(in));
    std::vector<float> got;
    while (auto v = consumer.pop()) got.push_back(*v);
    EXPECT_EQ(got, (std::vector<float>{1, 2, 3, 4}));
    input_capture_callback(state, std::span<const float>());  // an empty buffer does nothing
}

TEST(InputCaptureHandler, DispatchesOnTheStreamFormat) {
    auto [producer, consumer] = SampleRing::create(64);
    // The handler takes over the write end with the state, while the test keeps the read end to
    // see what arrived.
    auto handler = make_input_capture_handler(InputCaptureState{std::move(producer), 1, 0, 0});
    const std::vector<std::uint16_t> in = {0, 32768};
    handler->on_input(InputBuffer{in.data(), in.size(), SampleFormat::U16});
    std::vector<float> got;
    while (auto v = consumer.pop()) got.push_back(*v);
    EXPECT_EQ(got, (std::vector<float>{-1.0f, -1.0f, 0.0f, 0.0f}));
}

// ---- master output ----

TEST(EngineOutputCallback, RendersTheEngine) {
    EngineHandle handle = playing_engine();
    MasterOutputState state(handle.engine, 2);
    std::vector<float> out(1024, 7.0f);
    // Each call overwrites the same 512-frame buffer, so the peak is that of the eighth block,
    // after the queued commands have been applied.
    for (int i = 0; i < 8; ++i) engine_output_callback(state, out);
    EXPECT_GT(peak_of(out), 0.1f);
}

TEST(EngineOutputCallback, SilenceWhileTheLockIsHeldWithCommandsLeftQueued) {
    EngineHandle handle = playing_engine();
    MasterOutputState state(handle.engine, 2);
    std::vector<float> out(1024, 7.0f);
    {
        auto lock = handle.engine->lock();
        ASSERT_TRUE(lock);
        // The callback runs on its own thread to meet a lock held by another one. The join comes
        // while the lock is still held, so a callback that waited for it would hang the test here.
        std::thread audio([&] { engine_output_callback(state, out); });
        audio.join();
        EXPECT_EQ(peak_of(out), 0.0f);
        // The render did not run: the deck has not taken its track yet.
        EXPECT_FALSE(lock->decks[0].track);
    }
    // With the lock released, the commands queued earlier are still there and the tone starts.
    for (int i = 0; i < 8; ++i) engine_output_callback(state, out);
    EXPECT_GT(peak_of(out), 0.1f);
}

TEST(EngineOutputCallback, SilenceForEverOnceTheLockIsUnusable) {
    EngineHandle handle = playing_engine();
    MasterOutputState state(handle.engine, 2);
    std::vector<float> out(1024, 7.0f);
    engine_output_callback(state, out);
    handle.engine->poison();
    for (int i = 0; i < 4; ++i) {
        // Refilled before each call, so silence has to be written anew and cannot be left over
        // from the previous round.
        std::fill(out.begin(), out.end(), 7.0f);
        engine_output_callback(state, out);
        EXPECT_EQ(peak_of(out), 0.0f);
    }
}

TEST(EngineOutputHandler, WritesEveryDeviceFormat) {
    using F = platform::SampleFormat;
    // A new engine for each format, so every pass starts from the same queued commands and the
    // start of the track.
    for (F f : {F::F32, F::F64, F::I32, F::I16, F::U16}) {
        SCOPED_TRACE(platform::sample_format_name(f));
        EngineHandle handle = playing_engine();
        auto handler = make_master_output_handler(MasterOutputState(handle.engine, 2));
        std::vector<unsigned char> bytes(512 * 2 * platform::sample_format_bytes(f));
        // The buffer length is counted in samples, not bytes: 512 stereo frames make 1024 in any
        // format.
        for (int i = 0; i < 8; ++i) handler->on_output(OutputBuffer{bytes.data(), 1024, f});
        // Read the last buffer back as floats through the input conversion.
        float p = 0;
        for (std::size_t i = 0; i < 1024; ++i) {
            float x = 0;
            switch (f) {
                case F::F32: x = reinterpret_cast<float*>(bytes.data())[i]; break;
                case F::F64: x = static_cast<float>(reinterpret_cast<double*>(bytes.data())[i]); break;
                case F::I32: x = sample_to_float(reinterpret_cast<std::int32_t*>(bytes.data())[i]); break;
                case F::I16: x = sample_to_float(reinterpret_cast<std::int16_t*>(bytes.data())[i]); break;
                default: x = sample_to_float(reinterpret_cast<std::uint16_t*>(bytes.data())[i]); break;
            }
            p = std::max(p, std::abs(x));
        }
        EXPECT_GT(p, 0.1f);
        // The upper bound matters for unsigned 16-bit. An untouched buffer of zero bytes would
        // read back as -1.0, whose peak of 1.0 passes the check above but fails this one.
        EXPECT_LT(p, 1.0f);
    }
}

// ---- errors ----

TEST(ReportStreamError, OneLinePerForm) {
    // The flag selects the output wording when true and the input wording when false; the newline
    // is part of the line.
    EXPECT_EQ(stream_error_line(true, "périphérique perdu"), "son : périphérique perdu\n");
    EXPECT_EQ(stream_error_line(false, "débordement"), "entrée son : débordement\n");
    ::testing::internal::CaptureStderr();
    report_stream_error_output("a");
    report_stream_error_input("b");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "son : a\nentrée son : b\n");
}

// ---- steady state: no allocation, no lock wait ----

TEST(StreamCallbacksSteadyState, NeitherAllocateNorWait) {
    EngineHandle handle = playing_engine();
    auto [hp_producer, hp_consumer] = SampleRing::create(16384);
    auto [in_producer, in_consumer] = SampleRing::create(16384);
    {
        // Scoped so the lock is released before the first cycle; while it is held, the master
        // callback gives silence instead of rendering.
        auto lock = handle.engine->lock();
        // The engine reads the ring that the input callback fills and writes the ring that the
        // headphone callback drains.
        lock->input = std::move(in_consumer);
        lock->headphones = HeadphoneRoute::Ring{std::move(hp_producer)};
    }
    send_engine_command(handle.commands, cmd::SetPfl{0, true});
    send_engine_command(handle.commands, cmd::SetInputMonitor{true, 1.0f});
    auto master = make_master_output_handler(MasterOutputState(handle.engine, 4));
    auto phones = make_headphone_output_handler(HeadphoneRingState(std::move(hp_consumer), 0, 2));
    auto input = make_input_capture_handler(InputCaptureState{std::move(in_producer), 2, 0, 1});
    std::vector<std::int16_t> master_buf(512 * 4);
    std::vector<float> phones_buf(512 * 2);
    // A constant level: 2^28 / 2^31 is 0.125 on both channels.
    std::vector<std::int32_t> input_buf(512 * 2, 1 << 28);
    // Follows the signal: captured input enters its ring, the master render reads it and fills the
    // headphone ring, and the headphone callback empties that. Each buffer holds 512 frames, so
    // the rings neither run dry nor pile up from cycle to cycle.
    auto cycle = [&] {
        input->on_input(InputBuffer{input_buf.data(), input_buf.size(), SampleFormat::I32});
        master->on_output(OutputBuffer{master_buf.data(), master_buf.size(), SampleFormat::I16});
        phones->on_output(OutputBuffer{phones_buf.data(), phones_buf.size(), SampleFormat::F32});
    };
    for (int i = 0; i < 4; ++i) cycle();  // commands drained, blocks grown once
    // Created after the warm-up, so the one-time growth of buffers is not counted against the 50
    // cycles that follow.
    quorvane::testing::AudioThreadGuard guard;
    for (int i = 0; i < 50; ++i) cycle();
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.frees(), 0u);
    EXPECT_EQ(guard.blocking_locks(), 0u);
    // Shows that the cycles carried real signal, since silent callbacks would also pass the counts
    // above. Indexes 0 and 4 are the first channel of two successive four-channel frames, so one
    // sample landing on zero does not fail the check.
    EXPECT_GT(std::abs(static_cast<int>(master_buf[0])) + std::abs(static_cast<int>(master_buf[4])), 0);
    EXPECT_GT(std::abs(phones_buf[2]) + std::abs(phones_buf[3]), 0.0f);
}
