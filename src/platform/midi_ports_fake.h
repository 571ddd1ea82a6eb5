#pragma once
// An in-process MIDI port layer for tests: scripted ports (names that cannot be read,
// ports that refuse to open), messages delivered to the open input connections on the
// calling thread, and a record of what every output connection sent.
// It is as strict as the system's layers: a port opens once at a time (as on WinMM), and
// every open connection shows a port of its own in the listing, after the scripted ones
// (as on ALSA and JACK): an output connection's among the inputs, an input connection's
// among the outputs, named "<connection name>-<n>:<connection name>".
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/midi_ports.h"

namespace quorvane::platform {

struct FakeMidiPort {
    std::optional<std::string> name;  // none: reading the name fails
    bool opens = true;
    bool send_fails = false;          // outputs: every send is refused
};

class FakeMidiPorts final : public MidiPorts {
public:
    FakeMidiPorts();
    ~FakeMidiPorts() override;

    std::vector<FakeMidiPort> inputs;
    std::vector<FakeMidiPort> outputs;

    // Delivers one message to every open connection on the input port, as the layer's thread
    // would; returns how many connections got it.
    int deliver(std::size_t input_port, std::vector<std::uint8_t> bytes);
    // The messages sent so far on connections to the output port, in order.
    std::vector<std::vector<std::uint8_t>> sent(std::size_t output_port) const;
    void clear_sent();
    // Connections open now, and the connection names asked for so far.
    int open_inputs() const;
    int open_outputs() const;
    std::vector<std::string> connection_names() const;

    std::size_t input_port_count() override;
    std::optional<std::string> input_port_name(std::size_t port) override;
    std::size_t output_port_count() override;
    std::optional<std::string> output_port_name(std::size_t port) override;
    bool is_own_input_port(std::size_t port) override;
    bool is_own_output_port(std::size_t port) override;
    std::unique_ptr<MidiInputConnection> open_input(std::size_t port, const std::string& connection_name,
                                                    MidiInputCallback callback) override;
    std::unique_ptr<MidiOutputConnection> open_output(std::size_t port,
                                                      const std::string& connection_name) override;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace quorvane::platform
