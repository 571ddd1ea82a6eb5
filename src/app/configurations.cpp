/*
 * Joins the settings text and the MIDI mapping into one text and splits it again, and applies an
 * opened configuration to the running program. Lines are compared after trimming by decoded code
 * points, and writer and reader share one test for lines that look like section lines, so escaping
 * and unescaping match. Opening reads, checks and parses the whole file before changing anything,
 * so an unreadable one leaves the setup as it was. Then the settings are replaced, applied, and
 * the mapping installed, in that order.
 */
#include "app/configurations.h"

#include <fmt/core.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/app.h"
#include "app/settings.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/text_fields.h"
#include "core/utf8.h"
#include "engine/devices.h"
#include "midi/midi_mapping.h"

namespace quorvane {

namespace {

// Decodes the code point at `i` of well-formed or ill-formed UTF-8; an ill-formed byte
// counts as one non-space character.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    // Needs i to be inside the text. Every path moves i forward, so the callers' loops end even on
    // ill-formed bytes.
    const auto byte = static_cast<unsigned char>(text[i]);
    // The high bits of the first byte give the length: 0xE2 >> 4 is 0xE, so 3 bytes. A
    // continuation byte standing alone gives 0.
    std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
        ++i;
        return 0xFFFD;
    }
    // The mask drops the length bits, 0x7F >> 3 = 0x0F for three bytes. E2 80 83 starts as 0x2,
    // becomes 0x80, then 0x2003, which is a white space.
    char32_t value = length == 1 ? byte : byte & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            // Steps over the first byte only, so a valid character right after the broken sequence
            // is still read.
            ++i;
            return 0xFFFD;
        }
        value = (value << 6) | (next & 0x3F);
    }
    i += length;
    return value;
}

// The Unicode White_Space property.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The line with the Unicode white space at both ends removed.
std::string_view trim_unicode_space(std::string_view line) {
    std::size_t begin = 0;
    while (begin < line.size()) {
        std::size_t next = begin;
        if (!is_unicode_space(next_code_point(line, next))) break;
        begin = next;
    }
    // Scans forward and keeps the end of the last non-space character, because UTF-8 is decoded
    // from its first byte. For " a b " begin is 1 and end moves to 2, then 4. A line of white
    // space alone leaves end at begin, giving an empty view.
    std::size_t end = begin;
    for (std::size_t i = begin; i < line.size();) {
        const bool space = is_unicode_space(next_code_point(line, i));
        if (!space) end = i;
    }
    return line.substr(begin, end - begin);
}

// A content line that reads as a section line once trimmed, behind any number of
// backslashes ("[midi]", "\[midi]", "\\[reglages]"...): the position of its first
// non-space byte.
std::optional<std::size_t> section_like_line(std::string_view line, std::size_t min_backslashes) {
    const std::string_view trimmed = trim_unicode_space(line);
    std::size_t slashes = 0;
    while (slashes < trimmed.size() && trimmed[slashes] == '\\') ++slashes;
    const std::string_view rest = trimmed.substr(slashes);
    // The writer passes 0 to catch plain section lines as well; the reader passes 1, so only
    // escaped lines are unescaped.
    if (slashes < min_backslashes || (rest != "[midi]" && rest != "[reglages]")) return std::nullopt;
    // Valid because trimmed is a view into the same bytes as line.
    return static_cast<std::size_t>(trimmed.data() - line.data());
}

// Content lines go out with one more backslash before them when they would otherwise read
// as a section line, so that a "[midi]" line of the settings file stays a settings line.
void append_non_blank_lines(std::string& out, std::string_view text) {
    for (std::string_view line : split_text_lines(text)) {
        if (is_blank_line(line)) continue;
        // The backslash goes after the leading white space, which is kept: "  [midi]" has position
        // 2 and becomes "  \[midi]".
        if (const auto at = section_like_line(line, 0)) {
            out.append(line.substr(0, *at));
            out.push_back('\\');
            out.append(line.substr(*at));
        } else {
            out.append(line);
        }
        out.push_back('\n');
    }
}

}  // namespace

FileFilter configuration_filter() { return FileFilter{"Configuration Quorvane", {"quorvane"}}; }

bool is_blank_line(std::string_view line) { return trim_unicode_space(line).empty(); }

std::string write_configuration(std::string_view settings_text, std::string_view mapping_text) {
    std::string out;
    out.append(CONFIGURATION_HEADER);
    // The header constant has no line end, so this text begins with the one that closes it.
    out.append("\n[reglages]\n");
    append_non_blank_lines(out, settings_text);
    out.append("[midi]\n");
    append_non_blank_lines(out, mapping_text);
    return out;
}

std::variant<ParsedConfiguration, std::string> parse_configuration(std::string_view text) {
    if (text.size() < CONFIGURATION_HEADER.size() || text.substr(0, CONFIGURATION_HEADER.size()) != CONFIGURATION_HEADER)
        return std::string(NOT_A_CONFIGURATION);
    ParsedConfiguration parsed;
    std::string* section = &parsed.settings;
    const auto lines = split_text_lines(text);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::string_view trimmed = trim_unicode_space(line);
        if (trimmed.empty()) continue;
        if (trimmed == "[midi]") {
            section = &parsed.midi;
        } else if (trimmed == "[reglages]") {
            section = &parsed.settings;
        } else if (const auto at = section_like_line(line, 1)) {
            // Written with one backslash more by write_configuration.
            section->append(line.substr(0, *at));
            // Skips exactly one backslash, so "\\[midi]" comes back as "\[midi]" and repeated
            // saving and opening does not pile them up.
            section->append(line.substr(*at + 1));
            section->push_back('\n');
        } else {
            section->append(line);
            section->push_back('\n');
        }
    }
    return parsed;
}

std::optional<std::string> write_configuration_file(const std::string& path, std::string_view text) {
    // Written beside the chosen file, then renamed over it, so a failed save never leaves a
    // half-written configuration in its place.
    std::error_code error;
    if (write_file_replacing(path, text, &error)) return std::nullopt;
    // A failure that left no error code is reported as an I/O error, since the text of an empty
    // code would read as success.
    return file_error_text(error ? error : std::make_error_code(std::errc::io_error));
}

std::variant<ParsedConfiguration, std::string> read_configuration_file(const std::string& path) {
    const FileRead read = read_file(path);
    if (read.status == FileReadStatus::missing)
        return file_error_text(std::make_error_code(std::errc::no_such_file_or_directory));
    if (read.status != FileReadStatus::ok)
        return file_error_text(read.error ? read.error : std::make_error_code(std::errc::io_error));
    // Checked here because the parser accepts ill-formed bytes as ordinary characters and would
    // pass them on.
    if (!is_valid_utf8(read.bytes)) return std::string("le fichier n'est pas du texte UTF-8 valide");
    return parse_configuration(read.bytes);
}

std::optional<std::string> save_configuration_with_dialog(App& app) {
    if (!app.file_dialogs) return std::nullopt;
    auto path = app.file_dialogs->save_file({configuration_filter()}, PROPOSED_CONFIGURATION_NAME);
    if (!path) return std::nullopt;
    // A configuration is UTF-8 text: a kept mapping line with a stray byte goes with U+FFFD.
    const std::string mapping = format_midi_mapping(app.midi.mapping, app.midi.kept_mapping_lines);
    const std::string text =
        write_configuration(read_settings_text(app.env()), is_valid_utf8(mapping) ? mapping : utf8_lossy(mapping));
    if (auto error = write_configuration_file(*path, text)) return fmt::format("Configuration non enregistrée : {}", *error);
    return fmt::format("Configuration enregistrée : {}", *path);
}

std::optional<std::string> open_configuration_with_dialog(App& app, Gui& gui) {
    if (!app.file_dialogs) return std::nullopt;
    auto path = app.file_dialogs->open_file({configuration_filter()});
    if (!path) return std::nullopt;
    auto read = read_configuration_file(*path);
    if (auto* error = std::get_if<std::string>(&read)) return fmt::format("Configuration illisible : {}", *error);
    auto& parsed = std::get<ParsedConfiguration>(read);
    // Must precede apply_configuration, which reads its values back through the same environment.
    replace_settings_text(parsed.settings, app.env());
    apply_configuration(app, gui);
    // Must follow apply_configuration, which reopens the MIDI state: a mapping installed earlier
    // would be lost with the old state.
    const std::size_t entries = app.midi.replace_mapping(parsed.midi);
    return fmt::format("Configuration ouverte ({} commandes MIDI) : {}", entries, *path);
}

void apply_configuration(App& app, Gui& gui) {
    const Environment& env = app.env();
    // While a recording runs the stored routing is passed over, and nothing here tries it again
    // when the recording ends.
    if (!app.recorder) {
        if (auto routing = read_audio_routing(env); routing && app.engine) {
            (void)open_audio_devices(*app.engine, std::move(*routing));
        }
    }
    app.midi.reopen(gui.waker(), midi_mapping_path(env));
    // A missing setting compares unequal, so it gives false like any value other than "haut_plus".
    app.pitch_fader_up_faster = read_setting("midi_pitch", env) == std::optional<std::string>("haut_plus");
    app.record_format = record_format_setting(read_setting("enregistrement", env));
    app.fade_seconds = read_fade_seconds(env);
    // Each entry points at the deck's own geq_changed, so the call can write the flag in place,
    // while engine commands go out through the callback.
    std::array<GraphicEqDeck, 2> eq_decks{
        GraphicEqDeck{app.decks[0].geq_on, app.decks[0].geq_gains, &app.decks[0].geq_changed},
        GraphicEqDeck{app.decks[1].geq_on, app.decks[1].geq_gains, &app.decks[1].geq_changed}};
    load_graphic_eq_settings(eq_decks, [&app](EngineCommand command) { app.send_engine(std::move(command)); }, env);
    // Without a stored source no scan or import starts. A source that is_folder rejects is taken
    // as a file to import.
    if (auto source = read_library_source(env)) {
        if (is_folder(*source)) {
            app.start_folder_scan(*source, gui);
        } else {
            app.start_itunes_import(*source, gui);
        }
    }
}

}  // namespace quorvane
