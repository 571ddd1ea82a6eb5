/*
 * Keeps the user's settings as "key=value" lines of one text file and places the other user files
 * beside it. A read finds the path, takes the file's last read version from a cache shared by the
 * whole process, and reads the disk again only when the file changed. A write rebuilds the whole
 * text, replaces the file and puts the written bytes in the cache. In capture mode nothing is
 * written to the settings, while reading them still works. The functions further down turn audio
 * routing, library source, fade and graphic equalizer into such text values and back.
 */
#include "app/settings.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/file_notices.h"
#include "core/files.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "core/text_fields.h"
#include "core/utf8.h"
#include "recorder/recorder.h"

namespace quorvane {

namespace {

constexpr std::string_view kFolderName = "Quorvane";
// Looked into only when the present folder has no settings file; settings_path then copies the one
// found here.
constexpr std::string_view kFormerFolderName = "Talpeny Quorvane";
constexpr std::string_view kSettingsFileName = "reglages.txt";

// APPDATA comes first on every platform, then, outside Windows, XDG_CONFIG_HOME and HOME. The
// first two must be absolute, or the files would land in whatever directory the program was
// started from. None means that the callers do without a settings file.
std::optional<std::string> base_folder(const Environment& env) {
    if (auto appdata = env.get("APPDATA"); appdata && !appdata->empty() && path_is_absolute(*appdata)) {
        return appdata;
    }
#ifndef _WIN32
    if (auto xdg = env.get("XDG_CONFIG_HOME"); xdg && path_is_absolute(*xdg)) return xdg;
    if (auto home = env.get("HOME"); home && path_is_absolute(*home)) return path_join(*home, ".config");
#endif
    return std::nullopt;
}

// The size test keeps line[key.size()] within the line. The "=" must follow at once, so the key
// "casque" does not match "casque_paire=1"; an empty value such as "casque=" does match.
bool begins_with_key(std::string_view line, std::string_view key) {
    return line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=';
}

bool has_line_break(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// The settings file as last read, kept while the file stays the same: a start-up reads
// some twenty settings, and each would otherwise read and check the whole file again.
struct SettingsFile {
    FileVersion identity;
    // A copy of this object would have views into the bytes of the first one, so it is shared by
    // pointer and never copied.
    FileRead read;
    // Each key's first line: the text before the first "=" of a line, and what follows it.
    std::unordered_map<std::string_view, std::string_view> first_values;

    // Once `read` holds its final bytes (the views point into them).
    void index() {
        if (read.status != FileReadStatus::ok) return;
        for (std::string_view line : split_text_lines(read.bytes)) {
            const std::size_t equals = line.find('=');
            // A line without "=", or beginning with it, has no key and is left out of the index;
            // writes still carry it over.
            if (equals == std::string_view::npos || equals == 0) continue;
            // Only the first "=" divides the line, so a value may hold others, and the first line
            // of a key wins: "a=1" then "a=2" reads "1".
            first_values.try_emplace(line.substr(0, equals), line.substr(equals + 1));
        }
    }
};

// The mutex guards the map alone. The files in it are const once stored, so a reader goes on using
// its own after the lock is released.
struct SettingsFiles {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const SettingsFile>, std::less<>> by_path;
};

SettingsFiles& settings_files() {
    static SettingsFiles files;
    return files;
}

// The file's bytes as they are now (read again only when the file changed).
std::shared_ptr<const SettingsFile> settings_file(const std::string& path) {
    // The version is taken before the bytes are read and compared again afterwards; in this order
    // a change during the reading shows as a difference.
    const FileVersion now = file_version(path);
    SettingsFiles& files = settings_files();
    {
        // The lock is not held during the reading below, so a slow disk does not hold up other
        // threads. Two of them may then read the same file, and the last to finish is kept.
        std::lock_guard lock(files.mutex);
        const auto it = files.by_path.find(path);
        // A file that does not exist is not served from the cache: it is looked for again each
        // time.
        if (it != files.by_path.end() && it->second->identity == now && now.exists) return it->second;
    }
    auto fresh = std::make_shared<SettingsFile>();
    fresh->identity = now;
    fresh->read = read_user_file(path);
    // Changed while it was read, or not read (held by another program for a moment): not
    // kept, read again next time.
    if (file_version(path) != now || fresh->read.status == FileReadStatus::failed) fresh->identity = FileVersion{};
    fresh->index();
    std::lock_guard lock(files.mutex);
    // Replaces the entry without harm to those still reading the older one, which their shared
    // pointer keeps alive.
    files.by_path[path] = fresh;
    return fresh;
}

// The bytes just written become the kept version.
void keep_written_settings(const std::string& path, std::string bytes) {
    auto kept = std::make_shared<SettingsFile>();
    // Taken after the write, so that the next read finds the same version and needs no disk
    // access.
    kept->identity = file_version(path);
    kept->read.status = FileReadStatus::ok;
    // The bytes must be in their final place before index() runs: moving a short string also moves
    // its characters, and the views would point to the old place.
    kept->read.bytes = std::move(bytes);
    kept->index();
    SettingsFiles& files = settings_files();
    std::lock_guard lock(files.mutex);
    files.by_path[path] = std::move(kept);
}

// The value as text: bytes that are not UTF-8 (a hand edit, another program) become U+FFFD.
std::string value_text(std::string_view bytes) {
    return is_valid_utf8(bytes) ? std::string(bytes) : utf8_lossy(bytes);
}

// A failed write leaves the cache alone, since the file on disk did not get this text.
void write_text(const std::string& path, std::string text) {
    if (write_user_file(path, text)) keep_written_settings(path, std::move(text));
}

}  // namespace

// Only builds the path: unlike settings_path, it copies nothing from the former folder.
std::optional<std::string> user_folder(const Environment& env) {
    auto base = base_folder(env);
    if (!base) return std::nullopt;
    return path_join(*base, kFolderName);
}

// Being defined is enough: the value "0" turns the mode on too.
bool capture_mode(const Environment& env) { return env.get("QUORVANE_CAPTURE").has_value(); }

// May write to the disk: the first call without a settings file copies the former one. The path is
// returned even if neither exists or the copy fails, so callers must expect a missing file.
std::optional<std::string> settings_path(const Environment& env) {
    const auto base = base_folder(env);
    if (!base) return std::nullopt;
    std::string path = path_join(path_join(*base, kFolderName), kSettingsFileName);
    // Copying only when the file is missing keeps newer settings from being overwritten by the
    // former ones.
    if (path_is_missing(path)) {
        const std::string former = path_join(path_join(*base, kFormerFolderName), kSettingsFileName);
        if (path_exists(former)) {
            // Copied through a temporary file, so that a failed copy never leaves half a
            // file that would stop later copies.
            const FileRead old = read_file(former);
            if (old.status == FileReadStatus::ok) {
                create_parent_folders(path);
                write_file_replacing(path, old.bytes);
            }
        }
    }
    return path;
}

// Goes through settings_path, so asking for any user file can also set off the copy of the former
// settings.
std::optional<std::string> user_file_path(std::string_view file_name, const Environment& env) {
    const auto path = settings_path(env);
    if (!path) return std::nullopt;
    return path_with_file_name(*path, file_name);
}

// In capture mode there is no path, so the caller has no file to read or write; the MIDI mapping
// below follows the same rule.
std::optional<std::string> analysis_memory_path(const Environment& env) {
    if (capture_mode(env)) return std::nullopt;
    return user_file_path("analyses.tsv", env);
}

std::optional<std::string> midi_mapping_path(const Environment& env) {
    if (capture_mode(env)) return std::nullopt;
    return user_file_path("midi.tsv", env);
}

std::vector<std::string> user_file_paths(const Environment& env) {
    const auto path = settings_path(env);
    if (!path) return {};
    std::vector<std::string> paths{*path};
    // The cleaning of leftover temporary files goes by this list, so a new user file has to be
    // added here to be covered.
    for (const std::string_view name : {"analyses.tsv", "midi.tsv", "cache-dossier.tsv"})
        paths.push_back(path_with_file_name(*path, name));
    return paths;
}

void remove_leftover_user_temporary_files(const Environment& env) {
    for (const std::string& path : user_file_paths(env)) remove_leftover_temporary_files(path);
}

// The result tells whether the status changed. With several unresolved notices the last one stays.
bool follow_user_file_notices(std::string& status, const Environment& env) {
    const auto folder = user_folder(env);
    if (!folder) return false;
    bool changed = false;
    for (UserFileNotice& notice : take_user_file_notices(*folder)) {
        if (!notice.resolved) {
            status = std::move(notice.text);
            // A resolved notice clears the status only while it still shows that very text; a
            // newer message stays.
            changed = true;
        } else if (status == notice.text) {
            status.clear();
            changed = true;
        }
    }
    return changed;
}

// A missing file, a failed read and an empty file all give the same empty text.
std::string read_settings_text(const Environment& env) {
    const auto path = settings_path(env);
    if (!path) return {};
    const auto file = settings_file(*path);
    if (file->read.status != FileReadStatus::ok) return {};
    return value_text(file->read.bytes);
}

// None means that the key has no line or the file was not read; a line "key=" gives an empty text
// instead. Some callers rely on this difference.
std::optional<std::string> read_setting(std::string_view key, const Environment& env) {
    const auto path = settings_path(env);
    if (!path) return std::nullopt;
    const auto file = settings_file(*path);
    if (file->read.status != FileReadStatus::ok) return std::nullopt;
    if (key.empty() || key.find('=') != std::string_view::npos) {
        // A key no write makes: the lines themselves are looked at.
        for (std::string_view line : split_text_lines(file->read.bytes)) {
            if (begins_with_key(line, key)) return value_text(line.substr(key.size() + 1));
        }
        return std::nullopt;
    }
    const auto it = file->first_values.find(key);
    if (it == file->first_values.end()) return std::nullopt;
    return value_text(it->second);
}

// The views point into `text`, which must outlive them. Every line of the key goes, not just the
// first, so a write also removes duplicates.
std::vector<std::string_view> settings_lines_without_key(std::string_view text, std::string_view key) {
    std::vector<std::string_view> lines = split_text_lines(text);
    std::erase_if(lines, [&](std::string_view line) { return begins_with_key(line, key); });
    return lines;
}

// The key's line moves to the end: writing a=4 over "a=1", "b=2", "a=3" gives "b=2", "a=4". A key
// or value that would break the line format is dropped without a word, and the file stays as it
// was.
void write_setting(std::string_view key, std::string_view value, const Environment& env) {
    if (capture_mode(env)) return;
    // A line break would add lines of its own to the file.
    if (key.empty() || has_line_break(key) || key.find('=') != std::string_view::npos ||
        has_line_break(value)) {
        return;
    }
    const auto path = settings_path(env);
    if (!path) return;
    // This pointer has to live until the loop below is done, since the lines are views into its
    // bytes.
    const auto file = settings_file(*path);
    // A file that exists but cannot be read keeps everything it holds (its reading told why).
    if (file->read.status == FileReadStatus::failed) return;
    // The other lines go back as they were, bytes that are not UTF-8 included.
    std::string out;
    for (std::string_view line : settings_lines_without_key(file->read.bytes, key)) {
        out.append(line);
        out += '\n';
    }
    // Bytes that are not UTF-8 (a folder path from the command line or a dialog) become
    // U+FFFD: one such byte would make the whole file unreadable, every setting lost.
    out.append(is_valid_utf8(key) ? std::string(key) : utf8_lossy(key));
    out += '=';
    out.append(is_valid_utf8(value) ? std::string(value) : utf8_lossy(value));
    write_text(*path, std::move(out));
}

// The text is taken as the whole file: keys it lacks are gone afterwards, and its lines are not
// checked.
void replace_settings_text(std::string_view text, const Environment& env) {
    if (capture_mode(env)) return;
    const auto path = settings_path(env);
    if (!path) return;
    write_text(*path, std::string(text));
}

// Text that is not a number counts as 0, and so does a missing key, which read_audio_routing
// passes as empty text.
std::uint64_t read_setting_unsigned(std::string_view text) {
    return parse_unsigned_decimal(text).value_or(0);
}

std::optional<AudioRouting> read_audio_routing(const Environment& env) {
    const auto output = read_setting("son_sortie", env);
    // The presence of this one key tells whether a routing was ever saved. An empty value is a
    // saved routing without a named output.
    if (!output) return std::nullopt;
    const auto number = [&](std::string_view key) -> std::size_t {
        return static_cast<std::size_t>(read_setting_unsigned(read_setting(key, env).value_or(std::string())));
    };
    AudioRouting r;
    if (!output->empty()) r.output = *output;
    r.master_pair = number("son_paire");
    // Three cases share one text: a missing key or "aucun" gives no headphones, "meme" gives the
    // empty string, and anything else is the name itself. The input below does the same with
    // "aucune" and "systeme".
    if (const auto h = read_setting("casque", env); h && *h != "aucun") {
        r.headphones = (*h == "meme") ? std::string() : *h;
    }
    r.headphone_pair = number("casque_paire");
    if (const auto in = read_setting("entree", env); in && *in != "aucune") {
        r.input = (*in == "systeme") ? std::string() : *in;
    }
    r.input_channel = number("entree_canal");
    r.input_stereo = read_setting("entree_stereo", env) == "1";
    return r;
}

// Mirrors read_audio_routing, so the special words must stay the same in both. Each call rewrites
// the file, seven times in all.
void write_audio_routing(const AudioRouting& r, const Environment& env) {
    // Written even when empty, since the reading takes a missing key for "no routing saved".
    write_setting("son_sortie", r.output.value_or(std::string()), env);
    write_setting("son_paire", format_unsigned(r.master_pair), env);
    write_setting("casque", !r.headphones ? std::string("aucun") : r.headphones->empty() ? std::string("meme") : *r.headphones, env);
    write_setting("casque_paire", format_unsigned(r.headphone_pair), env);
    write_setting("entree", !r.input ? std::string("aucune") : r.input->empty() ? std::string("systeme") : *r.input, env);
    write_setting("entree_canal", format_unsigned(r.input_channel), env);
    write_setting("entree_stereo", r.input_stereo ? "1" : "0", env);
}

std::optional<std::string> read_library_source(const Environment& env) {
    // Any other value of "source", or none, selects the "xml" key.
    const bool folder = read_setting("source", env) == "dossier";
    auto path = read_setting(folder ? "dossier" : "xml", env);
    // A path that has since been moved or deleted counts as no source, though the setting stays in
    // the file.
    if (!path || !path_exists(*path)) return std::nullopt;
    return path;
}

std::string recordings_folder(const Environment& env) {
    // When the chosen folder is gone the default is used; the setting is not erased, so the folder
    // counts again once it is back.
    if (auto folder = read_setting("dossier_enregistrements", env); folder && is_folder(*folder)) {
        return *folder;
    }
    return default_recordings_folder(env);
}

float read_fade_seconds(const Environment& env) {
    const auto text = read_setting("fondu", env);
    if (!text) return 0.0f;
    const auto value = parse_decimal_number(*text);
    if (!value) return 0.0f;
    const float seconds = static_cast<float>(*value);
    // Tested after the narrowing to float, so that a number too large for a float is refused as
    // well.
    return std::isfinite(seconds) ? seconds : 0.0f;
}

// Deck 0 gives "egaliseur_a", deck 1 "egaliseur_b".
std::string graphic_eq_key(std::size_t deck) {
    std::string key = "egaliseur_";
    key += static_cast<char>('a' + deck);
    return key;
}

std::array<std::string, kGraphicEqBands> format_eq_gains(const GraphicEqGains& gains) {
    std::array<std::string, kGraphicEqBands> out;
    for (std::size_t i = 0; i < kGraphicEqBands; ++i) out[i] = format_fixed(gains[i], 1);
    return out;
}

// The flag, then the gains with one decimal: an active equalizer begins like "1;0.0,-3.5,". One
// decimal is enough for the half-decibel steps of the controller.
std::string format_graphic_eq_value(bool on, const GraphicEqGains& gains) {
    std::string out = on ? "1;" : "0;";
    const auto texts = format_eq_gains(gains);
    for (std::size_t i = 0; i < kGraphicEqBands; ++i) {
        if (i > 0) out += ',';
        out += texts[i];
    }
    return out;
}

// Band by band: "1;3.5,x,-20" gives 3.5, 0 for the unreadable piece and -12 for the one out of
// range. Bands without a piece keep the values passed in, and extra pieces are ignored.
void parse_graphic_eq_value(std::string_view value, bool& on, GraphicEqGains& gains) {
    const std::size_t semi = value.find(';');
    const std::string_view flag = value.substr(0, semi);
    // Only "0" turns it off; an empty flag counts as on.
    on = flag != "0";
    // Without ";" the gains field is empty: one empty piece, band 0 reads 0 dB.
    std::string_view field = semi == std::string_view::npos ? std::string_view() : value.substr(semi + 1);
    field = field.substr(0, field.find(';'));
    std::size_t band = 0;
    std::size_t start = 0;
    while (band < kGraphicEqBands) {
        const std::size_t comma = field.find(',', start);
        const std::string_view piece = field.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        double db = parse_decimal_number(piece).value_or(0.0);
        // Has to come before the clamp, which would let NaN through.
        if (std::isnan(db)) db = 0.0;
        gains[band++] = static_cast<float>(std::clamp(db, -12.0, 12.0));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
}

// Without a saved value, `on` and `gains` stay as the caller set them.
void read_graphic_eq_setting(std::size_t deck, bool& on, GraphicEqGains& gains, const Environment& env) {
    if (const auto value = read_setting(graphic_eq_key(deck), env)) parse_graphic_eq_value(*value, on, gains);
}

void write_graphic_eq_setting(std::size_t deck, bool on, const GraphicEqGains& gains, const Environment& env) {
    write_setting(graphic_eq_key(deck), format_graphic_eq_value(on, gains), env);
}

void load_graphic_eq_settings(const std::array<GraphicEqDeck, 2>& decks,
                              const std::function<void(EngineCommand)>& send, const Environment& env) {
    for (std::size_t deck = 0; deck < decks.size(); ++deck) {
        read_graphic_eq_setting(deck, decks[deck].on, decks[deck].gains, env);
        // Sent even when nothing was saved, so that the engine starts from the same values as the
        // deck.
        send(cmd::SetGraphicEq{deck, decks[deck].on, decks[deck].gains});
    }
}

void save_graphic_eq_settings(const std::array<GraphicEqDeck, 2>& decks, bool pointer_button_held,
                              const Environment& env) {
    // The marks stay set while a button is held, so a drag is written once, by the first call
    // after the release.
    if (pointer_button_held) return;
    for (std::size_t deck = 0; deck < decks.size(); ++deck) {
        // `changed` is a pointer and may be null; such a deck is not saved.
        if (!decks[deck].changed || !*decks[deck].changed) continue;
        *decks[deck].changed = false;
        write_graphic_eq_setting(deck, decks[deck].on, decks[deck].gains, env);
    }
}

}  // namespace quorvane
