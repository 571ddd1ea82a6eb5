#pragma once
// The characters the interface's texts need beyond the glyphs built in at start-up, and
// the system's fonts that hold those the built-in faces lack (fontconfig on Linux, the
// Windows fonts folder on Windows).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quorvane {

// A font file of the system and the face in it (a collection holds several).
struct SystemFont {
    std::string path;
    int face = 0;
};

// The system's fonts that hold some of the characters, best first: each one listed holds
// at least one character that none listed before it holds. At most `limit` fonts.
std::vector<SystemFont> system_fonts_for(const std::vector<char32_t>& characters, std::size_t limit);

// The system font's bytes, when the file can be read and holds the face (a file above the
// size any real font has is refused unread).
std::optional<std::string> read_system_font(const SystemFont& font);

// Whether a font (the bytes of a TrueType or OpenType file, the face of a collection)
// holds the character; false for bytes that are no font.
bool font_has_character(std::string_view font, int face, char32_t character);
// The characters among those given that the font holds, in their order.
std::vector<char32_t> characters_in_font(std::string_view font, int face, const std::vector<char32_t>& characters);

// The characters asked for by the texts, beyond those always built in (`built_in` tells
// them), in the order they were first asked for, at most `limit` of them.
class WantedCharacters {
public:
    using BuiltIn = bool (*)(char32_t);
    WantedCharacters(BuiltIn built_in, std::size_t limit) : built_in_(built_in), limit_(limit) {}
    // Notes the characters of a UTF-8 text; true when one of them is new.
    bool add(std::string_view text);
    const std::vector<char32_t>& all() const { return order_; }
    // Forgets the latest ones, keeping the first `count`.
    void keep_first(std::size_t count);

private:
    BuiltIn built_in_;
    std::size_t limit_;
    std::vector<char32_t> order_;
    std::unordered_set<char32_t> known_;
};

}  // namespace quorvane
