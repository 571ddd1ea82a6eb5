// Raw MIDI bytes as the input ports deliver them: messages of one to three bytes, each
// decoded, described and turned into an event for every action bound to its key.
#include "midi/midi_state.h"
#include "fuzz_support.h"

#include <algorithm>

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<MidiAction> actions = MidiAction::all();
    std::size_t i = 0;
    while (i < size) {
        const std::size_t length = 1 + data[i] % 3;
        ++i;
        const std::size_t n = std::min(length, size - i);
        const auto message = decode_midi_message({data + i, n});
        i += n;
        if (!message) continue;
        (void)midi_message_text(*message);
        const MidiBinding binding{message->status_kind, message->channel, message->number, (message->value & 1) != 0};
        (void)midi_binding_text(binding);
        for (const MidiAction& action : actions) {
            const MidiEvent event = midi_event_for(MidiMappingEntry{action, binding}, *message);
            if (const auto* absolute = std::get_if<MidiAbsolute>(&event.value))
                fuzz::require(absolute->value >= 0.0f && absolute->value <= 1.0f);
        }
    }
    return 0;
}
