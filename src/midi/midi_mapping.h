#pragma once
// The MIDI mapping: controller keys bound to actions, in order, and its text form (the
// content of "midi.tsv", of ".quorvane-midi" files and of a configuration's "[midi]"
// section): one line per entry, five TAB-separated fields, LF after every line.
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "midi/midi_action.h"

namespace quorvane {

inline constexpr std::uint8_t MIDI_NOTE = 144;
inline constexpr std::uint8_t MIDI_CONTROL_CHANGE = 176;
inline constexpr std::uint8_t MIDI_PITCH_BEND = 224;

// A controller key. A released note is recorded as a note (144), never as 128.
struct MidiBinding {
    std::uint8_t status_kind = MIDI_NOTE;  // the status byte with its channel bits clear
    std::uint8_t channel = 0;              // MIDI channel minus 1
    std::uint8_t number = 0;               // note or controller number; 0 for pitch bend
    bool encoder = false;                  // an endless encoder sending offsets around 64

    // All four fields: the key of the record of lights sent.
    auto operator<=>(const MidiBinding&) const = default;
    bool operator==(const MidiBinding&) const = default;
    // Incoming messages match on kind, channel and number, never on the encoder flag.
    bool matches(std::uint8_t kind, std::uint8_t chan, std::uint8_t num) const {
        return status_kind == kind && channel == chan && number == num;
    }
};

struct MidiMappingEntry {
    MidiAction action;
    MidiBinding binding;
    bool operator==(const MidiMappingEntry&) const = default;
};

// File order; learned entries are appended; lookups take the first match.
using MidiMapping = std::vector<MidiMappingEntry>;

// The whole text of the entries ("" for none), then the lines kept as they were.
std::string format_midi_mapping(std::span<const MidiMappingEntry> entries,
                                std::span<const std::string> kept_lines = {});
// Appends one line per entry to `out`.
void write_midi_mapping_lines(std::string& out, std::span<const MidiMappingEntry> entries);

// A mapping text as read: the entries of the lines understood, and every other line that is
// not blank, unchanged (an action of a later version, a hand edit), to be written back.
struct MidiMappingText {
    MidiMapping entries;
    std::vector<std::string> kept_lines;
};
MidiMappingText parse_mapping_document(std::string_view text);
// The entries of every line that parses, in order; other lines are skipped silently. A
// byte-order mark before the first line is no part of it.
MidiMapping parse_mapping_text(std::string_view text);
// One line (without its LF): exactly five fields, a known key text, three numbers 0-255
// (an optional "+" then digits), "1" in the fifth field for an encoder; spaces around a
// field are no part of it.
std::optional<MidiMappingEntry> parse_mapping_line(std::string_view line);

// The mapping kept in a file, read at start-up: no path, a missing or unreadable file give
// an empty mapping. Bytes that are not UTF-8 cost only the lines that hold them (kept
// byte for byte).
MidiMappingText read_mapping_document(const std::optional<std::string>& path);
MidiMapping read_mapping_file(const std::optional<std::string>& path);

// Writes the entries and the kept lines to the mapping file in one step (a temporary file
// renamed over it), creating its folder. A file that exists but cannot be read is left as it
// is: what it holds was never loaded, and replacing it would lose every binding. Returns
// whether the file now holds the entries; a failure is told once on the status line.
bool save_mapping_file(const std::string& path, std::span<const MidiMappingEntry> entries,
                       std::span<const std::string> kept_lines = {});

}  // namespace quorvane
