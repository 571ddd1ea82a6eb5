#pragma once
// The settings file "reglages.txt" in the per-user folder: lines of a key, "=" and a value.
// Every setting is written when it changes, by rewriting the whole file; nothing is written
// in capture mode (QUORVANE_CAPTURE set), while the settings are still read. No operation
// returns an error: a file that cannot be read counts as empty, one that cannot be written
// stays as it was, and either is told once on the status line (follow_user_file_notices).
//
// Every operation takes the environment last (the process's own by default), so tests give
// their own folder and capture flag.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/audio_routing.h"
#include "engine/commands.h"
#include "engine/eq_bands.h"
#include "platform/environment.h"

namespace quorvane {

// The per-user folder ".../Quorvane": APPDATA when it is set, not empty and absolute;
// elsewhere than on Windows then XDG_CONFIG_HOME when absolute, else HOME/.config (HOME
// absolute). None: no per-user file is read or written.
std::optional<std::string> user_folder(const Environment& env = system_environment());
// The capture mode is on while QUORVANE_CAPTURE is set.
bool capture_mode(const Environment& env = system_environment());

// The path of "reglages.txt", whether or not it exists. When that file is missing and the
// former folder "Talpeny Quorvane" beside it holds one, that one is copied first (the old
// file stays; a failed copy is tried again at the next call).
std::optional<std::string> settings_path(const Environment& env = system_environment());
// The settings path with its file name replaced ("analyses.tsv", "cache-dossier.tsv").
std::optional<std::string> user_file_path(std::string_view file_name,
                                          const Environment& env = system_environment());
// "analyses.tsv" beside the settings file, where the analysis memory is kept; none in
// capture mode (the memory then starts empty without a file) or without a settings path.
std::optional<std::string> analysis_memory_path(const Environment& env = system_environment());
// "midi.tsv" beside the settings file; none in capture mode or without a settings path.
std::optional<std::string> midi_mapping_path(const Environment& env = system_environment());

// The per-user files beside the settings file: "reglages.txt", "analyses.tsv", "midi.tsv",
// "cache-dossier.tsv".
std::vector<std::string> user_file_paths(const Environment& env = system_environment());
// At start-up: removes the temporary files that a write cut short (a kill, a crash, a power
// cut) left beside each per-user file, and nothing else.
void remove_leftover_user_temporary_files(const Environment& env = system_environment());
// Once per frame: puts the new notices of the per-user files on the status line, and takes
// a notice off it when its problem is over (only if it is still shown). True when the
// status changed.
bool follow_user_file_notices(std::string& status, const Environment& env = system_environment());

// The file is read once and kept while it stays the same (identity, size and times). It is
// used only when it is a regular file of at most 64 MB; otherwise it counts as empty, is
// never written, and its notice tells why. Bytes that are not UTF-8 read as U+FFFD in the
// values, and go back unchanged in the lines of the other keys.

// The whole file text (U+FFFD for bytes that are not UTF-8); empty when there is no path or
// the file cannot be read.
std::string read_settings_text(const Environment& env = system_environment());
// The value of the first line that begins with the key and "=".
std::optional<std::string> read_setting(std::string_view key,
                                        const Environment& env = system_environment());
// Rewrites the file: every line not of the key, then "key=value" last, joined by LF with
// no final LF; bytes of the key or value that are not UTF-8 are written as U+FFFD, the other
// lines go back byte for byte. Leaves the file as it was in capture mode, when the file
// exists but cannot be read, and for a key or value holding a line break. A write that
// fails is told once on the status line (follow_user_file_notices).
void write_setting(std::string_view key, std::string_view value,
                   const Environment& env = system_environment());
// Writes the text unchanged over the whole file (not in capture mode).
void replace_settings_text(std::string_view text, const Environment& env = system_environment());
// The lines of the text (split at LF, a CR before LF dropped) that do not begin with the
// key and "=".
std::vector<std::string_view> settings_lines_without_key(std::string_view text,
                                                         std::string_view key);

// Pair and channel numbers: an optional "+" then digits; anything else reads 0.
std::uint64_t read_setting_unsigned(std::string_view text);

// The audio routing of the keys son_sortie ... entree_stereo; none when son_sortie is
// absent (no routing was ever saved).
std::optional<AudioRouting> read_audio_routing(const Environment& env = system_environment());
// Seven writes, in the order son_sortie, son_paire, casque, casque_paire, entree,
// entree_canal, entree_stereo.
void write_audio_routing(const AudioRouting& routing,
                         const Environment& env = system_environment());

// The library source: the `dossier` path when `source` is "dossier", else the `xml` path;
// only when that path exists.
std::optional<std::string> read_library_source(const Environment& env = system_environment());

// The folder for recordings: `dossier_enregistrements` when it names an existing folder,
// else the home folder's Music/Quorvane.
std::string recordings_folder(const Environment& env = system_environment());

// The fade length of "Lecture simple" (`fondu`) in seconds: 0 when missing or not a finite
// decimal number.
float read_fade_seconds(const Environment& env = system_environment());

// 16-band equaliser settings, keys "egaliseur_a" and "egaliseur_b".
inline constexpr std::size_t kGraphicEqBands = EQ_BAND_COUNT;
using GraphicEqGains = std::array<float, kGraphicEqBands>;

// "egaliseur_" and the lower-case deck letter (deck 0 = A).
std::string graphic_eq_key(std::size_t deck);
// Each gain with one digit after the point ("-3.0", "0.0", "-0.0", "12.0").
std::array<std::string, kGraphicEqBands> format_eq_gains(const GraphicEqGains& gains);
// The setting's value: "1" or "0", ";", the 16 gains joined by ",".
std::string format_graphic_eq_value(bool on, const GraphicEqGains& gains);
// Reads a value into the flag and the gains: off exactly when the field before the first
// ";" is "0"; the pieces of the gains field (up to a second ";"), split at ",", fill bands
// 0, 1, ... (at most 16), each read as a decimal number (0 when unreadable) limited to
// -12..+12; bands without a piece keep their value.
void parse_graphic_eq_value(std::string_view value, bool& on, GraphicEqGains& gains);
// Reads the deck's setting into the flag and the gains; nothing changes when it is absent.
void read_graphic_eq_setting(std::size_t deck, bool& on, GraphicEqGains& gains,
                             const Environment& env = system_environment());
// Writes the deck's setting.
void write_graphic_eq_setting(std::size_t deck, bool on, const GraphicEqGains& gains,
                              const Environment& env = system_environment());

// One deck's 16-band equaliser state as the deck interface keeps it.
struct GraphicEqDeck {
    bool& on;
    GraphicEqGains& gains;
    // Set by the equaliser panel when the settings changed and are to be written.
    bool* changed = nullptr;
};

// For deck A then deck B: reads the deck's setting into its state (absent: unchanged) and
// sends SetGraphicEq with the state, whether or not the key was there.
void load_graphic_eq_settings(const std::array<GraphicEqDeck, 2>& decks,
                              const std::function<void(EngineCommand)>& send,
                              const Environment& env = system_environment());
// The per-frame writer: nothing while a pointer button is held; otherwise, for deck A then
// deck B, takes and clears the deck's changed flag and writes its setting when it was set.
void save_graphic_eq_settings(const std::array<GraphicEqDeck, 2>& decks, bool pointer_button_held,
                              const Environment& env = system_environment());

}  // namespace quorvane
