#pragma once
// The MIDI controller state kept by the application object, touched on the UI thread only:
// the open port connections, the receiving end of the channel the input callbacks fill,
// the mapping and its file, the learn target, the last message received and the record of
// controller lights sent.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/channel.h"
#include "midi/midi_action.h"
#include "midi/midi_mapping.h"
#include "platform/midi_ports.h"
#include "platform/waker.h"

namespace quorvane {

// The raw bytes of one incoming MIDI message, status byte first.
struct MidiBytes {
    std::vector<std::uint8_t> bytes;
};

// The value of a controller event, by the kind of its action.
struct MidiButton {
    bool pressed = false;
    bool operator==(const MidiButton&) const = default;
};
struct MidiAbsolute {
    float value = 0.0f;  // 0..1
    bool operator==(const MidiAbsolute&) const = default;
};
struct MidiRelative {
    std::int32_t step = 0;
    bool operator==(const MidiRelative&) const = default;
};
using MidiValue = std::variant<MidiButton, MidiAbsolute, MidiRelative>;

struct MidiEvent {
    MidiAction action;
    MidiValue value;
    bool operator==(const MidiEvent&) const = default;
};

enum class MidiValueKind : std::uint8_t { Button, Absolute, Relative };
// Faders and knobs are absolute, the jog and the browse encoder relative, the rest buttons.
MidiValueKind midi_value_kind(MidiKind kind);

// A note, control change or pitch bend as the mapping sees it.
struct MidiMessage {
    std::uint8_t status_kind = MIDI_NOTE;  // 144, 176 or 224
    std::uint8_t channel = 0;
    std::uint8_t number = 0;               // 0 for pitch bend
    std::uint16_t value = 0;               // 0 for a note off; 0-16383 for pitch bend
};
// None for every other message and for one too short for its kind.
std::optional<MidiMessage> decode_midi_message(std::span<const std::uint8_t> bytes);

// "Note 36 · canal 1", "CC 7 · canal 2", "Pitch bend · canal 1".
std::string midi_key_text(std::uint8_t status_kind, std::uint8_t channel, std::uint8_t number);
std::string midi_binding_text(const MidiBinding& binding);
// "Note 36 · canal 1 · valeur 127".
std::string midi_message_text(const MidiMessage& message);

// The event of one message for one mapping entry.
MidiEvent midi_event_for(const MidiMappingEntry& entry, const MidiMessage& message);

struct MidiState {
    // Drained by poll; the sending ends live only in the input callbacks.
    Receiver<MidiBytes> receiver;
    // The action waiting for a controller message while learning.
    std::optional<MidiAction> learn_target;
    // Released before the receiver: a connection closes before its channel goes.
    std::vector<std::unique_ptr<platform::MidiInputConnection>> input_connections;
    std::vector<std::unique_ptr<platform::MidiOutputConnection>> output_connections;
    // The names of the connected inputs, in connection order.
    std::vector<std::string> input_names;
    MidiMapping mapping;
    // The lines of the mapping text that this version does not understand, written back
    // after the entries at every save.
    std::vector<std::string> kept_mapping_lines;
    // Text of the last accepted message, for the MIDI window.
    std::optional<std::string> last_message;
    // "midi.tsv"; none in capture mode or without a settings folder.
    std::optional<std::string> mapping_file;
    // The last light state sent per controller key (a binding without its encoder flag).
    std::map<MidiBinding, bool> lights_sent;

    MidiState() = default;
    MidiState(MidiState&&) = default;
    MidiState& operator=(MidiState&&) = default;

    // Connects every input port under the name "Quorvane" (its callback queues the message
    // and asks for a redraw), every output port named like a connected input, and reads
    // the mapping file (none, missing or unreadable: an empty mapping). The ports of the
    // program's own connections are neither listed nor opened. Never fails.
    static MidiState open(SharedWaker waker, std::optional<std::string> mapping_file,
                          platform::MidiPorts& ports);
    // The same on the program's port layer.
    static MidiState open(SharedWaker waker, std::optional<std::string> mapping_file);
    // "Actualiser" and an opened configuration: the state is replaced by a newly opened
    // one. The old connections are released first, since a port layer may refuse a second
    // opening of a port (WinMM does) and would leave the controller out.
    void reopen(SharedWaker waker, std::optional<std::string> mapping_file, platform::MidiPorts& ports);
    void reopen(SharedWaker waker, std::optional<std::string> mapping_file);
    // A state without ports whose mapping is read from the file.
    static MidiState with_mapping_file(std::optional<std::string> mapping_file);

    // Takes every queued message without waiting: the last message text follows each one;
    // with a learn target the first suitable message is learned (no event), otherwise each
    // message gives one event per matching entry, in mapping order.
    std::vector<MidiEvent> poll();
    // Binds the message to the learn target (replacing the target's old entries and every
    // entry on the same key), clears the target and saves. A released note does not count:
    // false, and the target keeps waiting.
    bool learn(const MidiMessage& message);

    // Sends the light of the action's first binding when its state changed since the last
    // one sent: status and channel, number, 127 or 0, to every output.
    void set_light(const MidiAction& action, bool on);
    // The key whose light the action's first binding drives: only a note or a control
    // change that input can match (channel 0-15, number 0-127). Pitch-bend keys and keys
    // no message can match have no light.
    std::optional<MidiBinding> light_key(const MidiAction& action) const;
    // Sends the key's light when its state changed since the last one sent.
    void send_light(const MidiBinding& key, bool on);

    // Writes the whole mapping to the mapping file (through a temporary file beside it,
    // creating its folder); a failure is told once on the status line. Nothing without a mapping file.
    void save_mapping() const;
    // The binding of the first entry of the action.
    std::optional<MidiBinding> binding_of(const MidiAction& action) const;
    // Removes every entry of the action and saves.
    void forget(const MidiAction& action);
    // Replaces the whole mapping with the entries of the text, forgets the lights sent
    // (every light is sent again), saves, and returns the number of entries.
    std::size_t replace_mapping(std::string_view text);
};

}  // namespace quorvane
