// Titles in any script, as the track table and the deck paint them once a library loads:
// the characters the built-in faces hold beyond the start-up ones (Latin Extended-B and
// Additional, Greek, Cyrillic), and those only a font of the system holds (CJK, found
// through the system's font lookup: the test machine has a CJK font installed), each
// painted as its own glyph, read back from what was painted; a character that no font
// holds shows as one replacement glyph. Emoji show as themselves in the table and in the
// deck's bold title alike.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "engine/commands.h"
#include "library/library.h"
#include "platform/gui_glyphs.h"
#include "ui/widgets.h"
#include "support/deck_fixture.h"
#include "support/system_fonts.h"

namespace quorvane::testing {
namespace {

// The characters of a UTF-8 text, spaces left out (they paint nothing).
std::u32string visible_characters(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = n == 1 ? b : b & (0x7F >> n);
        for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (c != U' ') out.push_back(c);
        i += static_cast<std::size_t>(n);
    }
    return out;
}

std::string shown(const std::u32string& characters) {
    std::string out;
    for (char32_t c : characters) out += fmt::format("U+{:04X} ", static_cast<std::uint32_t>(c));
    return out;
}

struct Title {
    const char* name;
    const char* text;
    // A character of the text that no font holds (0: none).
    char32_t absent = 0;
    // Whether only a font of the system holds some of its characters.
    bool system_font = false;
    // Whether it holds emoji, which lie beyond what a toolkit of 16-bit characters addresses.
    bool emoji = false;
};

class GlyphsTest : public DeckTest {
protected:
    void SetUp() override {
        DeckTest::SetUp();
        set_item_probe(&probe_);
    }
    void TearDown() override {
        set_item_probe(nullptr);
        DeckTest::TearDown();
    }

    // A library of one track, handed over as a scan or an import hands it, and installed.
    void install_library_of(const Track& track) {
        Library library;
        library.source = (root_ / "Musique.xml").string();
        library.tracks.push_back(track);
        library.playlists.push_back(Playlist{"Bibliothèque", {0}, 0, false});
        auto [tx, rx] = make_channel<LibraryLoad>();
        app_->library_rx = std::move(rx);
        tx.send(std::move(library));
        tx.reset();
        frame();
        ASSERT_TRUE(app_->library);
    }

    // The texts painted that hold the title in a window whose name holds `window` (the
    // table's row, the deck's title line), each with the characters of its glyphs.
    struct Painted {
        std::string label;
        std::u32string glyphs;
    };
    std::vector<Painted> painted(const std::string& text, const std::string& window) const {
        std::vector<Painted> out;
        for (const ProbedItem& item : probe_.labels) {
            if (item.label.find(text) == std::string::npos || item.window.find(window) == std::string::npos ||
                !item.paint_known)
                continue;
            Painted p{item.label, {}};
            for (const PaintedGlyph& g : item.glyphs) p.glyphs.push_back(g.whole ? g.character : U'\0');
            out.push_back(std::move(p));
        }
        return out;
    }

    ItemProbe probe_;
};

class TextGlyphsTest : public GlyphsTest, public ::testing::WithParamInterface<Title> {};

TEST_P(TextGlyphsTest, TheTableAndTheDeckPaintEveryCharacterOfTheTitle) {
    const Title& title = GetParam();
    if (title.emoji && !gui_fonts_have_emoji())
        GTEST_SKIP() << "the toolkit uses 16-bit characters: emoji cannot be addressed";
#ifdef _WIN32
    // A Windows without the fonts of these scripts cannot show them. Wine's prefix has none
    // of its own: the Wine runner puts a CJK face there under a Windows font's file name
    // (support/system_fonts.h); Linux test machines install one with the test dependencies.
    std::vector<char32_t> far;  // the CJK and Hangul characters
    for (char32_t c : visible_characters(title.text))
        if (c >= 0x3000) far.push_back(c);
    if (title.system_font && !cjk_font_promised() && system_fonts_for(far, 1).empty())
        GTEST_SKIP() << "no font of this system holds the title's characters";
#endif
    Track track;
    track.title = title.text;
    track.artist = "Artiste";
    track.location = (root_ / "morceau.mp3").string();
    track.duration_ms = 200000;
    install_library_of(track);
    put_track(0, 120.0);
    app_->decks[0].title = title.text;
    app_->decks[0].library_index = 0;
    for (int i = 0; i < 4; ++i) frame();

    for (const char* window : {"library", "colonne_a"}) {
        SCOPED_TRACE(window);
        const auto texts = painted(title.text, window);
        ASSERT_FALSE(texts.empty()) << "no painted text holds \"" << title.text << "\"";
        for (const Painted& p : texts) {
            SCOPED_TRACE(p.label);
            std::u32string expected = visible_characters(p.label);
            for (char32_t& c : expected)
                if (c == title.absent) c = U'\uFFFD';
            EXPECT_EQ(shown(p.glyphs), shown(expected));
            EXPECT_EQ(p.glyphs.find(U'?'), std::u32string::npos);
        }
    }
}

const Title TITLES[] = {
    {"Cjk", "東京 ça", 0, true},
    {"Korean", "서울의 밤", 0, true},
    {"Romanian", "Știință și artă"},
    {"Vietnamese", "Người ơi"},
    {"Greek", "Ωδή στη θάλασσα"},
    {"Cyrillic", "Жар-птица"},
    // U+0378 is unassigned: no font holds it, and it paints one replacement glyph.
    {"NoFont", "a\xCD\xB8z", U'\u0378'},
    // The deck's title line is bold: its face takes the emoji from the emoji face too.
    {"Emoji", "Nuit \U0001F319 blanche \U0001F3B5", 0, false, true},
    // The same once the atlas is built again with characters of a system font.
    {"EmojiAndCjk", "\U0001F319 東京", 0, true, true},
};

INSTANTIATE_TEST_SUITE_P(Scripts, TextGlyphsTest, ::testing::ValuesIn(TITLES),
                         [](const ::testing::TestParamInfo<Title>& info) { return std::string(info.param.name); });

// Latin texts add nothing to the atlas built at start-up: no system font is read.
TEST_F(GlyphsTest, LatinTitlesAddNothingToTheFonts) {
    Track track;
    track.title = "Café crème — déjà vu œuvre 5 ½";
    const int glyphs_before = ImGui::GetIO().Fonts->Fonts[0]->Glyphs.Size;
    install_library_of(track);
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0]->Glyphs.Size, glyphs_before);
    EXPECT_TRUE(gui_.system_font_paths().empty());
}

}  // namespace
}  // namespace quorvane::testing
