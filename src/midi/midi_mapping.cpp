#include "midi/midi_mapping.h"

#include <fmt/format.h>

#include "core/file_notices.h"
#include "core/files.h"
#include "core/numbers.h"
#include "core/text_fields.h"
#include "core/utf8.h"

namespace quorvane {
namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// A field without the spaces a hand edit may leave around it.
std::string_view trim_field(std::string_view field) {
    const std::size_t begin = field.find_first_not_of(' ');
    if (begin == std::string_view::npos) return {};
    return field.substr(begin, field.find_last_not_of(' ') - begin + 1);
}

bool is_blank_mapping_line(std::string_view line) {
    return line.find_first_not_of(" \t\r\v\f") == std::string_view::npos;
}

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

std::string format_midi_mapping(std::span<const MidiMappingEntry> entries, std::span<const std::string> kept_lines) {
    std::string out;
    write_midi_mapping_lines(out, entries);
    for (const std::string& line : kept_lines) {
        out += line;
        out += '\n';
    }
    return out;
}

std::optional<MidiMappingEntry> parse_mapping_line(std::string_view line) {
    auto fields = split_tab_fields(line);
    if (fields.size() != 5) return std::nullopt;
    for (std::string_view& field : fields) field = trim_field(field);
    const auto status = parse_byte(fields[1]);
    const auto channel = parse_byte(fields[2]);
    const auto number = parse_byte(fields[3]);
    if (!status || !channel || !number) return std::nullopt;
    const auto action = find_action_by_key(fields[0]);
    if (!action) return std::nullopt;
    return MidiMappingEntry{*action, MidiBinding{*status, *channel, *number, fields[4] == "1"}};
}

MidiMappingText parse_mapping_document(std::string_view text) {
    MidiMappingText document;
    // Some editors start a UTF-8 file with a byte-order mark.
    if (text.substr(0, BYTE_ORDER_MARK.size()) == BYTE_ORDER_MARK) text.remove_prefix(BYTE_ORDER_MARK.size());
    for (std::string_view line : split_text_lines(text)) {
        if (auto entry = parse_mapping_line(line)) {
            document.entries.push_back(*entry);
        } else if (!is_blank_mapping_line(line)) {
            document.kept_lines.emplace_back(line);
        }
    }
    return document;
}

MidiMapping parse_mapping_text(std::string_view text) { return parse_mapping_document(text).entries; }

MidiMappingText read_mapping_document(const std::optional<std::string>& path) {
    if (!path) return {};
    const FileRead read = read_user_file(*path);
    if (read.status != FileReadStatus::ok) return {};
    // A stray byte from a hand edit must not empty the whole mapping (and the next save
    // would then overwrite the file with what is left): no key text holds a byte that is
    // not UTF-8, so only its line is left out of the entries, and kept as it is.
    return parse_mapping_document(read.bytes);
}

MidiMapping read_mapping_file(const std::optional<std::string>& path) { return read_mapping_document(path).entries; }

bool save_mapping_file(const std::string& path, std::span<const MidiMappingEntry> entries,
                       std::span<const std::string> kept_lines) {
    // Read again first: a file of the user's that cannot be read (so was never loaded) is
    // never replaced by the mapping in memory.
    if (const FileRead probe = read_user_file(path); probe.status == FileReadStatus::failed) return false;
    return write_user_file(path, format_midi_mapping(entries, kept_lines));
}

}  // namespace quorvane
