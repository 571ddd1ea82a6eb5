#include "platform/gui.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "platform/gui_font_data.h"
#include "platform/gui_glyphs.h"

namespace quorvane {

Texture::Texture(std::uintptr_t id, std::uint32_t width, std::uint32_t height,
                 std::function<void(std::uintptr_t)> release)
    : handle_(std::make_shared<Handle>(id, width, height, std::move(release))) {}

DeckShortcutKeys deck_shortcut_keys(const Gui& gui) {
    return {gui.key_presses("q") > 0, gui.key_presses("p") > 0};
}

void WakerState::request_redraw() {
    requested_.store(true);
    std::lock_guard lock(mutex_);
    if (wake_) wake_();
}

void WakerState::disconnect() {
    std::lock_guard lock(mutex_);
    wake_ = nullptr;
}

namespace {

// Built in at start-up: Latin-1, Latin Extended-A, general punctuation, arrows,
// mathematical operators (U+2212 minus), geometric shapes and miscellaneous symbols
// (● ■ ♫ ›), and the replacement character that stands for any character no font holds.
// Every other character the faces hold (Latin Extended-B and Additional, Greek, Cyrillic,
// Armenian, Hebrew, Georgian...) is added when a text asks for it.
const ImWchar GLYPH_RANGES[] = {
    0x0020, 0x017F, 0x2000, 0x206F, 0x2190, 0x22FF, 0x25A0, 0x26FF, 0xFFFD, 0xFFFD, 0,
};

constexpr bool WIDE_CHARACTERS = sizeof(ImWchar) >= 4;
// Miscellaneous symbols and pictographs (U+1F50D the magnifier), emoticons, transport
// and map symbols: the emoji subset the build embeds.
const ImWchar EMOJI_RANGES[] = {
    static_cast<ImWchar>(0x1F300), static_cast<ImWchar>(0x1F64F),
    static_cast<ImWchar>(0x1F680), static_cast<ImWchar>(0x1F6FF), 0,
};

ImFont* add_font(const unsigned char* data, std::size_t size, float pixels, const ImWchar* ranges = GLYPH_RANGES,
                 bool merge = false, int face = 0) {
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;
    config.OversampleH = merge ? 1 : 2;
    config.OversampleV = 1;
    config.MergeMode = merge;
    config.FontNo = face;
    return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(data),
                                                      static_cast<int>(size), pixels, &config,
                                                      ranges);
}

bool in_ranges(const ImWchar* ranges, char32_t c) {
    for (const ImWchar* r = ranges; r[0]; r += 2)
        if (c >= static_cast<char32_t>(r[0]) && c <= static_cast<char32_t>(r[1])) return true;
    return false;
}

// The characters every atlas holds, and those the toolkit cannot address.
bool built_in_character(char32_t c) {
    if (c < 0x20 || c > IM_UNICODE_CODEPOINT_MAX || in_ranges(GLYPH_RANGES, c)) return true;
    return gui_fonts_have_emoji() && in_ranges(EMOJI_RANGES, c);
}

// A font read from the system, with the face of it the atlas takes.
struct LoadedFont {
    std::string bytes;
    int face = 0;
};

// What the atlas adds beyond the start-up characters: the ranges (pairs, zero-ended) of
// every face's own characters, and the fonts of the system merged after the built-in face.
struct AtlasExtras {
    std::vector<ImWchar> all;    // the start-up ranges and the added characters
    std::vector<ImWchar> added;  // the added characters alone
    std::vector<LoadedFont> system_fonts;
};

// The regular font of a size, with the emoji merged in when they can be; the characters
// it lacks come from the system's fonts.
ImFont* add_regular(float pixels, const AtlasExtras* extras) {
    ImFont* font = add_font(quorvane_font_regular, quorvane_font_regular_size, pixels,
                            extras ? extras->all.data() : GLYPH_RANGES);
    if (extras)
        for (const LoadedFont& f : extras->system_fonts)
            add_font(reinterpret_cast<const unsigned char*>(f.bytes.data()), f.bytes.size(), pixels,
                     extras->added.data(), true, f.face);
    if (gui_fonts_have_emoji()) add_font(quorvane_font_emoji, quorvane_font_emoji_size, pixels, EMOJI_RANGES, true);
    return font;
}

// The bold font of a size; what the bold face lacks comes from the regular one, then from
// the system's fonts; its emoji are the regular font's (share_emoji).
ImFont* add_bold(float pixels, const AtlasExtras* extras) {
    ImFont* font = add_font(quorvane_font_bold, quorvane_font_bold_size, pixels,
                            extras ? extras->all.data() : GLYPH_RANGES);
    if (!extras) return font;
    add_font(quorvane_font_regular, quorvane_font_regular_size, pixels, extras->added.data(), true);
    for (const LoadedFont& f : extras->system_fonts)
        add_font(reinterpret_cast<const unsigned char*>(f.bytes.data()), f.bytes.size(), pixels,
                 extras->added.data(), true, f.face);
    return font;
}

// Appends the characters, sorted, as ranges of consecutive ones.
void append_ranges(std::vector<ImWchar>& ranges, std::vector<char32_t> characters) {
    std::sort(characters.begin(), characters.end());
    for (std::size_t i = 0; i < characters.size();) {
        std::size_t j = i;
        while (j + 1 < characters.size() && characters[j + 1] == characters[j] + 1) ++j;
        ranges.push_back(static_cast<ImWchar>(characters[i]));
        ranges.push_back(static_cast<ImWchar>(characters[j]));
        i = j + 1;
    }
}

std::size_t nearest(const float* sizes, std::size_t count, float size) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < count; ++i)
        if (std::fabs(sizes[i] - size) < std::fabs(sizes[best] - size)) best = i;
    return best;
}

}  // namespace

bool gui_fonts_have_emoji() { return WIDE_CHARACTERS && quorvane_font_emoji_size > 0; }

struct GuiFonts::Added {
    WantedCharacters wanted{built_in_character, MAX_ADDED_CHARACTERS};
    // How many of the wanted characters the atlas was last built with.
    std::size_t built = 0;
    // The characters the system's fonts were searched for, sorted.
    std::vector<char32_t> searched;
    std::vector<SystemFont> system_fonts;
};

namespace {

// Fills the atlas: the fonts of every size, with the extras when given.
void fill_atlas(GuiFonts& fonts, const AtlasExtras* extras) {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    atlas->Clear();
    // The start-up atlas keeps the toolkit's own choice of width.
    atlas->TexDesiredWidth = extras ? GuiFonts::MAX_ATLAS_SIDE : 0;
    // The default size goes first: ImGui draws with the atlas's first font.
    std::size_t first = 0;
    for (std::size_t i = 0; i < std::size(GUI_FONT_SIZES); ++i)
        if (GUI_FONT_SIZES[i] == GUI_DEFAULT_FONT_SIZE) first = i;
    fonts.regular[first] = add_regular(GUI_FONT_SIZES[first], extras);
    for (std::size_t i = 0; i < std::size(GUI_FONT_SIZES); ++i) {
        if (i != first) fonts.regular[i] = add_regular(GUI_FONT_SIZES[i], extras);
        fonts.bold[i] = add_bold(GUI_FONT_SIZES[i], extras);
    }
    for (std::size_t i = 0; i < std::size(GUI_MONO_FONT_SIZES); ++i)
        fonts.mono[i] = add_font(quorvane_font_mono, quorvane_font_mono_size, GUI_MONO_FONT_SIZES[i]);
}

// The bold face has no emoji of its own: each bold font shows the emoji of the regular font
// of its size, whose glyphs the atlas already holds (rasterising them again for every bold
// size would double the atlas's build time and its emoji area).
void share_emoji(GuiFonts& fonts) {
    if (!gui_fonts_have_emoji()) return;
    for (std::size_t i = 0; i < std::size(GUI_FONT_SIZES); ++i) {
        const ImFont* from = fonts.regular[i];
        ImFont* to = fonts.bold[i];
        // Glyphs sit on their font's rounded ascent.
        const float shift = std::floor(to->Ascent + 0.5f) - std::floor(from->Ascent + 0.5f);
        for (const ImFontGlyph& g : from->Glyphs) {
            const auto c = static_cast<char32_t>(g.Codepoint);
            if (!in_ranges(EMOJI_RANGES, c) || to->FindGlyphNoFallback(static_cast<ImWchar>(c))) continue;
            ImFontGlyph glyph = g;
            glyph.Y0 += shift;
            glyph.Y1 += shift;
            to->Glyphs.push_back(glyph);
        }
        to->BuildLookupTable();
    }
}

// Builds the atlas filled by fill_atlas; false when the toolkit cannot.
bool build_atlas(GuiFonts& fonts) {
    if (!ImGui::GetIO().Fonts->Build()) return false;
    share_emoji(fonts);
    return true;
}

}  // namespace

GuiFonts::GuiFonts() : added_(std::make_shared<Added>()) {}

void GuiFonts::load() {
    fill_atlas(*this, nullptr);
    build_atlas(*this);
    added_->built = 0;
}

bool GuiFonts::want(std::string_view text) {
    return added_->wanted.add(text) || added_->wanted.all().size() != added_->built;
}

bool GuiFonts::update() {
    Added& a = *added_;
    if (a.wanted.all().size() == a.built) return false;
    std::vector<char32_t> characters = a.wanted.all();
    // The system's fonts are searched once for each character the built-in face lacks.
    const std::string_view regular_face(reinterpret_cast<const char*>(quorvane_font_regular),
                                        quorvane_font_regular_size);
    std::vector<char32_t> held = characters_in_font(regular_face, 0, characters);
    std::sort(held.begin(), held.end());
    std::vector<char32_t> unsearched;
    for (char32_t c : characters)
        if (!std::binary_search(held.begin(), held.end(), c) &&
            !std::binary_search(a.searched.begin(), a.searched.end(), c))
            unsearched.push_back(c);
    if (!unsearched.empty() && a.system_fonts.size() < MAX_SYSTEM_FONTS) {
        for (SystemFont& found : system_fonts_for(unsearched, MAX_SYSTEM_FONTS - a.system_fonts.size())) {
            const bool known = std::any_of(a.system_fonts.begin(), a.system_fonts.end(), [&](const SystemFont& f) {
                return f.path == found.path && f.face == found.face;
            });
            if (!known) a.system_fonts.push_back(std::move(found));
        }
    }
    a.searched.insert(a.searched.end(), unsearched.begin(), unsearched.end());
    std::sort(a.searched.begin(), a.searched.end());
    build(characters);
    return true;
}

void GuiFonts::build(const std::vector<char32_t>& wanted) {
    Added& a = *added_;
    AtlasExtras extras;
    system_font_paths_.clear();
    for (const SystemFont& f : a.system_fonts) {
        if (auto bytes = read_system_font(f)) {
            extras.system_fonts.push_back({std::move(*bytes), f.face});
            system_font_paths_.push_back(f.path);
        }
    }
    std::vector<char32_t> characters = wanted;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    for (;;) {
        extras.all.assign(std::begin(GLYPH_RANGES), std::end(GLYPH_RANGES) - 1);
        append_ranges(extras.all, characters);
        extras.all.push_back(0);
        extras.added.clear();
        append_ranges(extras.added, characters);
        extras.added.push_back(0);
        fill_atlas(*this, &extras);
        const bool built = build_atlas(*this);
        if (built && atlas->TexHeight <= MAX_ATLAS_SIDE) break;
        // Too many characters for the atlas (or a system font it cannot read): the latest
        // ones asked for go, and show as the replacement glyph.
        if (characters.empty()) {
            load();
            break;
        }
        if (!built && !extras.system_fonts.empty()) {
            extras.system_fonts.clear();
            system_font_paths_.clear();
            continue;
        }
        characters.resize(built ? characters.size() / 2 : 0);
    }
    a.wanted.keep_first(characters.size());
    a.built = a.wanted.all().size();
    // The system fonts' bytes are not kept: the next rebuild reads them again.
    atlas->ClearInputData();
}

ImFont* GuiFonts::pick(float size, bool want_bold) const {
    const std::size_t best = nearest(GUI_FONT_SIZES, std::size(GUI_FONT_SIZES), size);
    return want_bold ? bold[best] : regular[best];
}

ImFont* GuiFonts::pick_mono(float size) const {
    return mono[nearest(GUI_MONO_FONT_SIZES, std::size(GUI_MONO_FONT_SIZES), size)];
}

void configure_imgui_io() {
    ImGuiIO& io = ImGui::GetIO();
    // Nothing is stored through the toolkit.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
}

}  // namespace quorvane
