#include "midi/midi_state.h"

#include "core/files.h"

namespace quorvane {

MidiState MidiState::with_mapping_file(std::optional<std::string> mapping_file) {
    MidiState state;
    state.mapping = read_mapping_file(mapping_file);
    state.mapping_file = std::move(mapping_file);
    return state;
}

void MidiState::save_mapping() const {
    if (!mapping_file) return;
    create_parent_folders(*mapping_file);
    // Replacing the file in one step: a crash while writing leaves the previous mapping.
    write_file_replacing(*mapping_file, format_midi_mapping(mapping));
}

std::optional<MidiBinding> MidiState::binding_of(const MidiAction& action) const {
    for (const MidiMappingEntry& e : mapping)
        if (e.action.eq(action)) return e.binding;
    return std::nullopt;
}

std::size_t MidiState::replace_mapping(std::string_view text) {
    mapping = parse_mapping_text(text);
    lights_sent.clear();
    save_mapping();
    return mapping.size();
}

}  // namespace quorvane
