// MIDI between RtMidi ports of this process through the JACK server: a controller made of
// a virtual output port sends to the state's input connection, and an output connection
// of the layer sends lights to a virtual input port.
#include <gtest/gtest.h>
#include <unistd.h>

#include <RtMidi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "midi/midi_state.h"
#include "platform/midi_ports.h"

namespace quorvane {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// The count is atomic because RtMidi calls back on its own thread while the test reads it.
struct CountingWaker final : UiWaker {
    std::atomic<int> calls{0};
    void request_redraw() override { calls.fetch_add(1); }
};

// Tries the condition every 5 ms for up to 5 s, since messages arrive through the server at no
// fixed time. The condition runs on the calling thread and may do work of its own: the callers
// poll or read messages inside it.
template <class Done>
bool wait_for(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Returns the first port with the wanted name. A port whose name cannot be read gives an empty
// optional, which equals no string. The index holds only while the list of ports stays as it is,
// so callers open the port right away.
std::optional<std::size_t> find_port(std::size_t count, const std::function<std::optional<std::string>(std::size_t)>& name,
                                     const std::string& wanted) {
    for (std::size_t i = 0; i < count; ++i)
        if (name(i) == wanted) return i;
    return std::nullopt;
}

// Needs a running JACK server, so it is skipped unless the environment variable is set. The
// virtual ports are created before the layer is asked for its list, as only existing ports can be
// found in it.
TEST(MidiPortsJackTest, MessagesReachTheStateAndLightsReachTheController) {
    if (!std::getenv("QUORVANE_TEST_JACK")) GTEST_SKIP() << "QUORVANE_TEST_JACK n'est pas défini";
    // The process number keeps the names apart when several runs share one server.
    const std::string client = "ctl" + std::to_string(::getpid());

    // The controller's keys: a virtual output port.
    RtMidiOut controller(RtMidi::UNIX_JACK, client);
    controller.openVirtualPort("pad");
    auto layer = platform::rtmidi_ports(platform::MidiApi::Jack);

    auto waker = std::make_shared<CountingWaker>();
    MidiState midi = MidiState::open(waker, std::nullopt, *layer);
    // JACK names a port as client, colon, port.
    const std::string pad = client + ":pad";
    ASSERT_NE(std::find(midi.input_names.begin(), midi.input_names.end(), pad), midi.input_names.end());
    midi.mapping = parse_mapping_text("Play(0)\t144\t0\t36\t0\nPitch(1)\t224\t2\t0\t0\n");

    // The bend's low seven bits come first: 0x00 and 0x40 make 64 × 128 = 8192, just over half of
    // 16383. The low digit of 0xE2 is channel 2 counted from 0, which the mapping line uses and
    // the message text shows as "canal 3".
    const Bytes note_on = {0x90, 36, 127}, note_off = {0x80, 36, 0}, bend = {0xE2, 0x00, 0x40};
    for (const Bytes& m : {note_on, note_off, bend}) controller.sendMessage(m.data(), m.size());
    std::vector<MidiEvent> events;
    // One poll may return only some of the three messages, so events are gathered across polls.
    ASSERT_TRUE(wait_for([&] {
        for (MidiEvent& e : midi.poll()) events.push_back(e);
        return events.size() >= 3;
    }));
    EXPECT_GE(waker->calls.load(), 3);
    EXPECT_EQ(events, (std::vector<MidiEvent>{
                          {MidiAction::of(MidiKind::Play, 0), MidiButton{true}},
                          {MidiAction::of(MidiKind::Play, 0), MidiButton{false}},
                          {MidiAction::of(MidiKind::Pitch, 1), MidiAbsolute{8192.0f / 16383.0f}},
                      }));
    EXPECT_EQ(midi.last_message, "Pitch bend · canal 3 · valeur 8192");
    // Closes the input connections before the lights are tried.
    midi = MidiState();

    // The controller's lights: a virtual input port.
    RtMidiIn lights(RtMidi::UNIX_JACK, client + "l");
    // RtMidi drops system exclusive, timing and active sensing messages by default; with the
    // filter off, anything unexpected would show up in the comparison.
    lights.ignoreTypes(false, false, false);
    lights.openVirtualPort("leds");
    const auto port = find_port(layer->output_port_count(),
                                [&](std::size_t i) { return layer->output_port_name(i); },
                                client + "l:leds");
    ASSERT_TRUE(port);
    auto output = layer->open_output(*port, "Quorvane");
    ASSERT_TRUE(output);
    const Bytes lit = {0x91, 40, 127};
    EXPECT_TRUE(output->send(lit));
    std::vector<unsigned char> received;
    ASSERT_TRUE(wait_for([&] {
        // getMessage does not wait: it empties the vector when nothing has arrived, so the loop
        // stops at the first real message and keeps it.
        lights.getMessage(&received);
        return !received.empty();
    }));
    EXPECT_EQ(Bytes(received.begin(), received.end()), lit);
}

// The light output's own port is readable, so JACK lists it among the inputs, and each
// input connection's port among the outputs: the state never connects to them.
TEST(MidiPortsJackTest, TheProgramsOwnPortsAreNotListed) {
    if (!std::getenv("QUORVANE_TEST_JACK")) GTEST_SKIP() << "QUORVANE_TEST_JACK n'est pas défini";
    const std::string client = "ctl" + std::to_string(::getpid());
    RtMidiOut controller(RtMidi::UNIX_JACK, client);
    controller.openVirtualPort("pad");
    RtMidiIn lights(RtMidi::UNIX_JACK, client + "l");
    lights.openVirtualPort("leds");
    auto layer = platform::rtmidi_ports(platform::MidiApi::Jack);
    const auto port = find_port(layer->output_port_count(),
                                [&](std::size_t i) { return layer->output_port_name(i); }, client + "l:leds");
    ASSERT_TRUE(port);
    // Opening the output is what creates the readable port that the checks below look for.
    auto output = layer->open_output(*port, "Quorvane");
    ASSERT_TRUE(output);

    // Counts afresh at each call, because it is used both while the output is open and after its
    // release.
    auto own_inputs = [&] {
        std::vector<std::string> own;
        for (std::size_t i = 0; i < layer->input_port_count(); ++i)
            if (layer->is_own_input_port(i)) own.push_back(layer->input_port_name(i).value_or(""));
        return own;
    };
    const auto own = own_inputs();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_NE(own[0].find("Quorvane"), std::string::npos) << own[0];

    auto waker = std::make_shared<CountingWaker>();
    MidiState midi = MidiState::open(waker, std::nullopt, *layer);
    // The controller must still be found: the filter leaves out the program's own ports, not every
    // port of this process.
    EXPECT_NE(std::find(midi.input_names.begin(), midi.input_names.end(), client + ":pad"), midi.input_names.end());
    for (const std::string& name : midi.input_names) EXPECT_EQ(name.find("Quorvane"), std::string::npos) << name;
    std::size_t own_outputs = 0;
    // Each true adds one, so the sum is the number of output ports the layer recognises as its
    // own.
    for (std::size_t i = 0; i < layer->output_port_count(); ++i) own_outputs += layer->is_own_output_port(i);
    EXPECT_EQ(own_outputs, midi.input_connections.size());  // one writable port per input connection

    midi = MidiState();
    // The readable port belongs to the output connection and has to disappear with it.
    output.reset();
    EXPECT_TRUE(own_inputs().empty());
}

// An index past the end stands for a port unplugged between listing and opening. Opening must give
// an empty result and not throw.
TEST(MidiPortsJackTest, APortThatIsGoneDoesNotOpen) {
    if (!std::getenv("QUORVANE_TEST_JACK")) GTEST_SKIP() << "QUORVANE_TEST_JACK n'est pas défini";
    auto layer = platform::rtmidi_ports(platform::MidiApi::Jack);
    const std::size_t count = layer->input_port_count();
    EXPECT_FALSE(layer->open_input(count + 5, "Quorvane", [](double, std::span<const std::uint8_t>) {}));
    EXPECT_FALSE(layer->open_output(layer->output_port_count() + 5, "Quorvane"));
    // Both no name and an empty name are accepted for such an index.
    EXPECT_FALSE(layer->input_port_name(count + 5).value_or("").size() > 0);
}

}  // namespace
}  // namespace quorvane
