#include "midi/midi_state.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/files.h"

namespace quorvane {
namespace {

constexpr const char* CONNECTION_NAME = "Quorvane";

// The body of every input callback: copy the message into the channel, then wake the UI
// thread so that it polls even when nothing else moves. A closed channel is ignored.
void midi_input_callback(const Sender<MidiBytes>& sender, const SharedWaker& waker,
                         std::span<const std::uint8_t> bytes) {
    sender.send(MidiBytes{std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
    if (waker) waker->request_redraw();
}

}  // namespace

MidiValueKind midi_value_kind(MidiKind kind) {
    switch (kind) {
    case MidiKind::Pitch: case MidiKind::Volume: case MidiKind::Eq: case MidiKind::FxAmount:
    case MidiKind::Geq: case MidiKind::Crossfader: case MidiKind::Master: case MidiKind::CueMix:
    case MidiKind::CueVolume:
        return MidiValueKind::Absolute;
    case MidiKind::Jog: case MidiKind::Browse:
        return MidiValueKind::Relative;
    default:
        return MidiValueKind::Button;
    }
}

std::optional<MidiMessage> decode_midi_message(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    const std::uint8_t status = bytes[0];
    const auto channel = static_cast<std::uint8_t>(status & 0x0F);
    // Data bytes are 7-bit: one with the top bit set (a stray status byte) makes the message
    // invalid, so that no value can reach past a control's range.
    const std::size_t length = std::min<std::size_t>(bytes.size(), 3);
    for (std::size_t i = 1; i < length; ++i)
        if (bytes[i] & 0x80) return std::nullopt;
    switch (status & 0xF0) {
    case 0x80:
        if (bytes.size() < 2) return std::nullopt;
        return MidiMessage{MIDI_NOTE, channel, bytes[1], 0};
    case 0x90:
        if (bytes.size() < 3) return std::nullopt;
        return MidiMessage{MIDI_NOTE, channel, bytes[1], bytes[2]};
    case 0xB0:
        if (bytes.size() < 3) return std::nullopt;
        return MidiMessage{MIDI_CONTROL_CHANGE, channel, bytes[1], bytes[2]};
    case 0xE0:
        if (bytes.size() < 3) return std::nullopt;
        return MidiMessage{MIDI_PITCH_BEND, channel, 0,
                           static_cast<std::uint16_t>(bytes[1] + 128 * bytes[2])};
    default:
        return std::nullopt;
    }
}

std::string midi_key_text(std::uint8_t status_kind, std::uint8_t channel, std::uint8_t number) {
    const unsigned shown_channel = channel + 1u;
    switch (status_kind) {
    case MIDI_NOTE: return fmt::format("Note {} · canal {}", number, shown_channel);
    case MIDI_CONTROL_CHANGE: return fmt::format("CC {} · canal {}", number, shown_channel);
    case MIDI_PITCH_BEND: return fmt::format("Pitch bend · canal {}", shown_channel);
    default:
        // A file may hold any status kind; such an entry never matches a message.
        return fmt::format("Statut {} · {} · canal {}", status_kind, number, shown_channel);
    }
}

std::string midi_binding_text(const MidiBinding& binding) {
    return midi_key_text(binding.status_kind, binding.channel, binding.number);
}

std::string midi_message_text(const MidiMessage& message) {
    return fmt::format("{} · valeur {}", midi_key_text(message.status_kind, message.channel, message.number),
                       message.value);
}

MidiEvent midi_event_for(const MidiMappingEntry& entry, const MidiMessage& message) {
    const int value = message.value;
    switch (midi_value_kind(entry.action.kind)) {
    case MidiValueKind::Absolute: {
        const float full = message.status_kind == MIDI_PITCH_BEND ? 16383.0f : 127.0f;
        return {entry.action, MidiAbsolute{static_cast<float>(value) / full}};
    }
    case MidiValueKind::Relative: {
        const int step = entry.binding.encoder ? value - 64 : (value < 64 ? value : value - 128);
        return {entry.action, MidiRelative{step}};
    }
    case MidiValueKind::Button:
        break;
    }
    return {entry.action, MidiButton{value != 0}};
}

MidiState MidiState::open(SharedWaker waker, std::optional<std::string> mapping_file,
                          platform::MidiPorts& ports) {
    MidiState state;
    auto [sender, receiver] = make_channel<MidiBytes>();
    state.receiver = std::move(receiver);

    const std::size_t input_count = ports.input_port_count();
    for (std::size_t port = 0; port < input_count; ++port) {
        if (ports.is_own_input_port(port)) continue;
        std::string name = ports.input_port_name(port).value_or(std::string());
        auto connection = ports.open_input(
            port, CONNECTION_NAME,
            [sender = sender, waker](double, std::span<const std::uint8_t> bytes) {
                midi_input_callback(sender, waker, bytes);
            });
        if (!connection) continue;
        state.input_connections.push_back(std::move(connection));
        state.input_names.push_back(std::move(name));
    }

    // A controller that shows its input and its output under one name gets its lights.
    const std::size_t output_count = ports.output_port_count();
    for (std::size_t port = 0; port < output_count; ++port) {
        if (ports.is_own_output_port(port)) continue;
        const std::string name = ports.output_port_name(port).value_or(std::string());
        if (std::find(state.input_names.begin(), state.input_names.end(), name) == state.input_names.end())
            continue;
        if (auto connection = ports.open_output(port, CONNECTION_NAME))
            state.output_connections.push_back(std::move(connection));
    }

    // Only the callbacks keep senders from here on.
    sender.reset();

    {
        MidiMappingText document = read_mapping_document(mapping_file);
        state.mapping = std::move(document.entries);
        state.kept_mapping_lines = std::move(document.kept_lines);
    }
    state.mapping_file = std::move(mapping_file);
    return state;
}

MidiState MidiState::open(SharedWaker waker, std::optional<std::string> mapping_file) {
    return open(std::move(waker), std::move(mapping_file), platform::system_midi_ports());
}

void MidiState::reopen(SharedWaker waker, std::optional<std::string> mapping_file, platform::MidiPorts& ports) {
    output_connections.clear();
    input_connections.clear();
    *this = open(std::move(waker), std::move(mapping_file), ports);
}

void MidiState::reopen(SharedWaker waker, std::optional<std::string> mapping_file) {
    reopen(std::move(waker), std::move(mapping_file), platform::system_midi_ports());
}

MidiState MidiState::with_mapping_file(std::optional<std::string> mapping_file) {
    MidiState state;
    {
        MidiMappingText document = read_mapping_document(mapping_file);
        state.mapping = std::move(document.entries);
        state.kept_mapping_lines = std::move(document.kept_lines);
    }
    state.mapping_file = std::move(mapping_file);
    return state;
}

std::vector<MidiEvent> MidiState::poll() {
    std::vector<MidiEvent> events;
    while (auto bytes = receiver.try_receive()) {
        const auto message = decode_midi_message(bytes->bytes);
        if (!message) continue;  // system, program change, pressure, malformed
        last_message = midi_message_text(*message);
        if (learn_target) {
            learn(*message);
            continue;
        }
        for (const MidiMappingEntry& entry : mapping)
            if (entry.binding.matches(message->status_kind, message->channel, message->number))
                events.push_back(midi_event_for(entry, *message));
    }
    return events;
}

bool MidiState::learn(const MidiMessage& message) {
    if (!learn_target) return false;
    if (message.status_kind == MIDI_NOTE && message.value == 0) return false;
    const MidiAction target = *learn_target;
    // An endless encoder in offset-64 mode sends values close to 64; one in two's-complement
    // mode sends 1 or 127 and is learned without the flag.
    const bool relative = target.kind == MidiKind::Jog || target.kind == MidiKind::Browse;
    const bool encoder = relative && message.value >= 58 && message.value <= 70;
    std::erase_if(mapping, [&](const MidiMappingEntry& e) {
        return e.action.eq(target) || e.binding.matches(message.status_kind, message.channel, message.number);
    });
    mapping.push_back({target, MidiBinding{message.status_kind, message.channel, message.number, encoder}});
    learn_target.reset();
    save_mapping();
    return true;
}

void MidiState::set_light(const MidiAction& action, bool on) {
    if (const auto key = light_key(action)) send_light(*key, on);
}

std::optional<MidiBinding> MidiState::light_key(const MidiAction& action) const {
    auto binding = binding_of(action);
    // A mapping file may hold any byte in each field: status|channel and the number must
    // make a note or a control change, or the controller would get another message.
    if (!binding || (binding->status_kind != MIDI_NOTE && binding->status_kind != MIDI_CONTROL_CHANGE) ||
        binding->channel > 15 || binding->number > 127)
        return std::nullopt;
    binding->encoder = false;
    return binding;
}

void MidiState::send_light(const MidiBinding& key, bool on) {
    auto [it, inserted] = lights_sent.try_emplace(key, on);
    if (!inserted) {
        if (it->second == on) return;
        it->second = on;
    }
    const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(key.status_kind | key.channel), key.number,
                                   static_cast<std::uint8_t>(on ? 127 : 0)};
    for (auto& output : output_connections) output->send(bytes);  // failures are ignored
}

void MidiState::save_mapping() const {
    if (!mapping_file) return;
    save_mapping_file(*mapping_file, mapping, kept_mapping_lines);
}

std::optional<MidiBinding> MidiState::binding_of(const MidiAction& action) const {
    for (const MidiMappingEntry& e : mapping)
        if (e.action.eq(action)) return e.binding;
    return std::nullopt;
}

void MidiState::forget(const MidiAction& action) {
    std::erase_if(mapping, [&](const MidiMappingEntry& e) { return e.action.eq(action); });
    save_mapping();
}

std::size_t MidiState::replace_mapping(std::string_view text) {
    MidiMappingText document = parse_mapping_document(text);
    mapping = std::move(document.entries);
    kept_mapping_lines = std::move(document.kept_lines);
    lights_sent.clear();
    save_mapping();
    return mapping.size();
}

}  // namespace quorvane
