#include "midi/midi_mapping.h"

#include <fmt/format.h>

#include "core/files.h"
#include "core/numbers.h"
#include "core/text_fields.h"
#include "core/utf8.h"

namespace quorvane {
namespace {

std::optional<std::uint8_t> parse_byte(std::string_view field) {
    const auto value = parse_unsigned_decimal(field);
    if (!value || *value > 255) return std::nullopt;
    return static_cast<std::uint8_t>(*value);
}

}  // namespace

void write_midi_mapping_lines(std::string& out, std::span<const MidiMappingEntry> entries) {
    for (const MidiMappingEntry& e : entries)
        fmt::format_to(std::back_inserter(out), "{}\t{}\t{}\t{}\t{}\n", e.action.fmt_key(),
                       e.binding.status_kind, e.binding.channel, e.binding.number,
                       e.binding.encoder ? 1 : 0);
}

std::string format_midi_mapping(std::span<const MidiMappingEntry> entries) {
    std::string out;
    write_midi_mapping_lines(out, entries);
    return out;
}

std::optional<MidiMappingEntry> parse_mapping_line(std::string_view line) {
    const auto fields = split_tab_fields(line);
    if (fields.size() != 5) return std::nullopt;
    const auto status = parse_byte(fields[1]);
    const auto channel = parse_byte(fields[2]);
    const auto number = parse_byte(fields[3]);
    if (!status || !channel || !number) return std::nullopt;
    const auto action = find_action_by_key(fields[0]);
    if (!action) return std::nullopt;
    return MidiMappingEntry{*action, MidiBinding{*status, *channel, *number, fields[4] == "1"}};
}

MidiMapping parse_mapping_text(std::string_view text) {
    MidiMapping mapping;
    for (std::string_view line : split_text_lines(text))
        if (auto entry = parse_mapping_line(line)) mapping.push_back(*entry);
    return mapping;
}

MidiMapping read_mapping_file(const std::optional<std::string>& path) {
    if (!path) return {};
    const FileRead read = read_file(*path);
    if (read.status != FileReadStatus::ok) return {};
    // A stray byte from a hand edit must not empty the whole mapping (and the next save
    // would then overwrite the file with what is left): the bad bytes become U+FFFD, which
    // no key text holds, so only their lines are skipped.
    if (is_valid_utf8(read.bytes)) return parse_mapping_text(read.bytes);
    return parse_mapping_text(utf8_lossy(read.bytes));
}

bool save_mapping_file(const std::string& path, std::span<const MidiMappingEntry> entries) {
    if (read_file(path).status == FileReadStatus::failed) return false;
    create_parent_folders(path);
    return write_file_replacing(path, format_midi_mapping(entries));
}

}  // namespace quorvane
