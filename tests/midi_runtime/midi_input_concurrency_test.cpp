// Messages queued by an input callback thread while the UI thread polls: none lost, none
// reordered, each wakes the interface.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "midi/midi_state.h"
#include "platform/midi_ports_fake.h"

namespace quorvane {
namespace {

struct CountingWaker final : UiWaker {
    std::atomic<int> calls{0};
    void request_redraw() override { calls.fetch_add(1, std::memory_order_relaxed); }
};

TEST(MidiInputConcurrencyTest, TheCallbackThreadAndThePollMeetOnlyInTheChannel) {
    platform::FakeMidiPorts ports;
    ports.inputs = {{"Pad"}};
    auto waker = std::make_shared<CountingWaker>();
    MidiState midi = MidiState::open(waker, std::nullopt, ports);
    midi.mapping = parse_mapping_text("Volume(0)\t176\t0\t7\t0\n");
    constexpr int count = 2000;
    std::thread callbacks([&] {
        for (int i = 0; i < count; ++i) ports.deliver(0, {0xB0, 7, static_cast<std::uint8_t>(i % 128)});
    });
    std::vector<MidiEvent> events;
    while (events.size() < count) {
        for (MidiEvent& e : midi.poll()) events.push_back(e);
        std::this_thread::yield();
    }
    callbacks.join();
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(events[i].value, MidiValue(MidiAbsolute{static_cast<float>(i % 128) / 127.0f})) << i;
    EXPECT_EQ(waker->calls.load(), count);

    // The state released while a callback thread still sends: the sends are refused.
    std::atomic<bool> stop{false};
    std::thread late([&] {
        while (!stop.load()) ports.deliver(0, {0x90, 1, 1});
    });
    midi = MidiState();
    stop = true;
    late.join();
}

}  // namespace
}  // namespace quorvane
