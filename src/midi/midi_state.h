#pragma once
// The MIDI controller state kept by the application object, touched on the UI thread only.
// This holds the mapping side (the entries, their file, the record of controller lights
// sent); the port connections and the input channel join it with the MIDI port layer.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "midi/midi_action.h"
#include "midi/midi_mapping.h"

namespace quorvane {

// The raw bytes of one incoming MIDI message, status byte first.
struct MidiBytes {
    std::vector<std::uint8_t> bytes;
};

struct MidiState {
    // The action waiting for a controller message while learning.
    std::optional<MidiAction> learn_target;
    // The names of the connected inputs, in connection order.
    std::vector<std::string> input_names;
    MidiMapping mapping;
    // Text of the last accepted message, for the MIDI window.
    std::optional<std::string> last_message;
    // "midi.tsv"; none in capture mode or without a settings folder.
    std::optional<std::string> mapping_file;
    // The last light state sent per binding.
    std::map<MidiBinding, bool> lights_sent;

    // A state without ports whose mapping is read from the file (an empty one when the
    // file is missing or unreadable).
    static MidiState with_mapping_file(std::optional<std::string> mapping_file);

    // Writes the whole mapping to the mapping file (through a temporary file beside it,
    // creating its folder); errors are ignored. Nothing without a mapping file.
    void save_mapping() const;
    // The binding of the first entry of the action.
    std::optional<MidiBinding> binding_of(const MidiAction& action) const;
    // Replaces the whole mapping with the entries of the text, forgets the lights sent
    // (every light is sent again), saves, and returns the number of entries.
    std::size_t replace_mapping(std::string_view text);
};

}  // namespace quorvane
