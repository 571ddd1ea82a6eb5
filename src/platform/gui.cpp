#include "platform/gui.h"

#include <imgui.h>

#include <cmath>

#include "platform/gui_font_data.h"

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

// Latin-1, Latin Extended-A, general punctuation, arrows, mathematical operators
// (U+2212 minus), geometric shapes and miscellaneous symbols (● ■ ♫ ›).
const ImWchar GLYPH_RANGES[] = {
    0x0020, 0x017F, 0x2000, 0x206F, 0x2190, 0x22FF, 0x25A0, 0x26FF, 0,
};

constexpr bool WIDE_CHARACTERS = sizeof(ImWchar) >= 4;
// Miscellaneous symbols and pictographs (U+1F50D the magnifier), emoticons, transport
// and map symbols: the emoji subset the build embeds.
const ImWchar EMOJI_RANGES[] = {
    static_cast<ImWchar>(0x1F300), static_cast<ImWchar>(0x1F64F),
    static_cast<ImWchar>(0x1F680), static_cast<ImWchar>(0x1F6FF), 0,
};

ImFont* add_font(const unsigned char* data, std::size_t size, float pixels, const ImWchar* ranges = GLYPH_RANGES,
                 bool merge = false) {
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;
    config.OversampleH = merge ? 1 : 2;
    config.OversampleV = 1;
    config.MergeMode = merge;
    return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(data),
                                                      static_cast<int>(size), pixels, &config,
                                                      ranges);
}

// The regular font of a size, with the emoji merged in when they can be.
ImFont* add_regular(float pixels) {
    ImFont* font = add_font(quorvane_font_regular, quorvane_font_regular_size, pixels);
    if (gui_fonts_have_emoji()) add_font(quorvane_font_emoji, quorvane_font_emoji_size, pixels, EMOJI_RANGES, true);
    return font;
}

std::size_t nearest(const float* sizes, std::size_t count, float size) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < count; ++i)
        if (std::fabs(sizes[i] - size) < std::fabs(sizes[best] - size)) best = i;
    return best;
}

}  // namespace

bool gui_fonts_have_emoji() { return WIDE_CHARACTERS && quorvane_font_emoji_size > 0; }

void GuiFonts::load() {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    atlas->Clear();
    // The default size goes first: ImGui draws with the atlas's first font.
    std::size_t first = 0;
    for (std::size_t i = 0; i < std::size(GUI_FONT_SIZES); ++i)
        if (GUI_FONT_SIZES[i] == GUI_DEFAULT_FONT_SIZE) first = i;
    regular[first] = add_regular(GUI_FONT_SIZES[first]);
    for (std::size_t i = 0; i < std::size(GUI_FONT_SIZES); ++i) {
        if (i != first) regular[i] = add_regular(GUI_FONT_SIZES[i]);
        bold[i] = add_font(quorvane_font_bold, quorvane_font_bold_size, GUI_FONT_SIZES[i]);
    }
    for (std::size_t i = 0; i < std::size(GUI_MONO_FONT_SIZES); ++i)
        mono[i] = add_font(quorvane_font_mono, quorvane_font_mono_size, GUI_MONO_FONT_SIZES[i]);
    atlas->Build();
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
