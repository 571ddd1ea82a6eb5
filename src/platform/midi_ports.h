#pragma once
// Our MIDI port layer: lists the input and output ports, opens input connections whose
// callback receives each incoming message whole (status byte first) on a thread of the
// layer, and output connections that send byte messages. Releasing a connection closes it.
//
// Two layers implement it: the system's, over RtMidi (WinMM on Windows; ALSA or JACK here),
// and an in-process fake for tests (midi_ports_fake.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace quorvane::platform {

// Called on the layer's thread with the message's timestamp (microseconds) and bytes.
using MidiInputCallback = std::function<void(double timestamp_us, std::span<const std::uint8_t> bytes)>;

class MidiInputConnection {
public:
    virtual ~MidiInputConnection() = default;
};

class MidiOutputConnection {
public:
    virtual ~MidiOutputConnection() = default;
    // Sends one message; false when the layer refused it.
    virtual bool send(std::span<const std::uint8_t> bytes) = 0;
};

class MidiPorts {
public:
    virtual ~MidiPorts() = default;

    // The ports in the layer's stable order; a name that cannot be read gives none.
    virtual std::size_t input_port_count() = 0;
    virtual std::optional<std::string> input_port_name(std::size_t port) = 0;
    virtual std::size_t output_port_count() = 0;
    virtual std::optional<std::string> output_port_name(std::size_t port) = 0;
    // Whether the listed port belongs to one of this process's own connections (the ALSA
    // and JACK services list an output connection's port among the inputs, and an input
    // connection's among the outputs). The program never connects to its own ports.
    virtual bool is_own_input_port(std::size_t port) = 0;
    virtual bool is_own_output_port(std::size_t port) = 0;

    // A connection to the port under our connection name, or none when it does not open
    // (WinMM, among others, refuses a second opening of a port that is open already).
    // The callback is released with the connection, after its last call.
    virtual std::unique_ptr<MidiInputConnection> open_input(std::size_t port,
                                                            const std::string& connection_name,
                                                            MidiInputCallback callback) = 0;
    virtual std::unique_ptr<MidiOutputConnection> open_output(std::size_t port,
                                                              const std::string& connection_name) = 0;
};

// Which of the system's MIDI services the RtMidi layer talks to.
enum class MidiApi : std::uint8_t {
    System,  // WinMM on Windows; ALSA here
    Jack,    // the JACK server (JACK_DEFAULT_SERVER chooses it)
};

// The RtMidi layer. Never fails: a service that cannot be reached lists no port.
std::unique_ptr<MidiPorts> rtmidi_ports(MidiApi api = MidiApi::System);

// The layer the program opens its ports on: the system's RtMidi layer, made on first use,
// unless another was put in its place (tests put the fake there). UI thread only.
MidiPorts& system_midi_ports();
void set_system_midi_ports(MidiPorts* ports);  // nullptr: back to the system's

// Keeps the system's sound and MIDI libraries from writing their own error lines on the
// standard error stream (the ALSA library does at each start without a sequencer or a
// sound card): a missing service is silent, and the errors are handled where they occur.
// Safe to call more than once.
void quiet_system_library_messages();

}  // namespace quorvane::platform
