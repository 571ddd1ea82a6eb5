/*
 * Checks the settings that have a type of their own: numbers, audio routing, library and
 * recordings folders, fade length and the two graphic equalizers. Tests with the fixture go
 * through the real file, while the number and equalizer text rules are also tested directly on
 * strings. A common thread is that bad text falls back to a fixed value instead of raising an
 * error, and that an absent equalizer key leaves the caller's variables untouched.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "app/settings.h"
#include "core/paths.h"
#include "settings_fixture.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

using TypedSettingsTest = SettingsTest;

TEST(SettingNumbers, UnsignedReadsZeroWhenUnreadable) {
    // One past the largest 64-bit value gives 0, not the maximum, and a leading space is refused,
    // unlike in the UTC offset parser.
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"+2", 2}, {"2", 2}, {"18446744073709551615", UINT64_MAX}, {"-1", 0}, {"2a", 0},
        {" 2", 0}, {"", 0}, {"+", 0}, {"18446744073709551616", 0},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(read_setting_unsigned(text), value) << text;
}

TEST_F(TypedSettingsTest, RoutingReadsEachKeyAsTheTableSays) {
    struct Case {
        const char* file;
        std::optional<AudioRouting> routing;
    };
    const auto routing = [](std::optional<std::string> out, std::size_t pair, std::optional<std::string> hp,
                            std::size_t hp_pair, std::optional<std::string> in, std::size_t ch, bool stereo) {
        return AudioRouting{out, pair, hp, hp_pair, in, ch, stereo};
    };
    // Without a son_sortie line there is no routing at all, whatever the other keys say; an empty
    // one means a routing with no named output. For casque, "meme" and an empty value both read as
    // "", while "aucun" and a missing key read as nullopt. The words are case-sensitive, so
    // "Aucun" is taken as a device name. Stereo needs exactly "1": "true" reads as false.
    const Case cases[] = {
        {"son_paire=1\ncasque=meme\nentree=systeme", std::nullopt},
        {"son_sortie=", routing(std::nullopt, 0, std::nullopt, 0, std::nullopt, 0, false)},
        {"son_sortie=wasapi:{a}\nson_paire=+2\ncasque=\ncasque_paire=1\nentree=\nentree_canal=3\nentree_stereo=1",
         routing("wasapi:{a}", 2, "", 1, "", 3, true)},
        {"son_sortie=\ncasque=meme\nentree=systeme\nentree_stereo=true",
         routing(std::nullopt, 0, "", 0, "", 0, false)},
        {"son_sortie=\ncasque=aucun\nentree=aucune\nson_paire=-1",
         routing(std::nullopt, 0, std::nullopt, 0, std::nullopt, 0, false)},
        {"son_sortie=\ncasque=wasapi:{hp}\nentree=wasapi:{mic}\nentree_canal=2a",
         routing(std::nullopt, 0, "wasapi:{hp}", 0, "wasapi:{mic}", 0, false)},
        {"son_sortie=\ncasque=Aucun", routing(std::nullopt, 0, "Aucun", 0, std::nullopt, 0, false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        put(c.file);
        EXPECT_EQ(read_audio_routing(env_), c.routing);
    }
}

TEST_F(TypedSettingsTest, RoutingRoundTripWithTheSevenKeysLast) {
    put("son_paire=9\nfondu=3\nentree=x");
    // The second and third entries differ in "" against nullopt for casque and entree, so the
    // written form has to keep the two apart.
    const AudioRouting routings[] = {
        AudioRouting{"wasapi:{out}", 1, "wasapi:{hp}", 0, "wasapi:{in}", 4, true},
        AudioRouting{std::nullopt, 0, "", 2, "", 0, false},
        AudioRouting{},
    };
    for (const AudioRouting& r : routings) {
        write_audio_routing(r, env_);
        EXPECT_EQ(read_audio_routing(env_), r);
    }
    // The old son_paire and entree lines are gone and fondu has moved to the front, because each
    // routing write removes its seven keys and appends them in this fixed order.
    EXPECT_EQ(bytes(),
              "fondu=3\nson_sortie=\nson_paire=0\ncasque=aucun\ncasque_paire=0\nentree=aucune\n"
              "entree_canal=0\nentree_stereo=0");
}

TEST_F(TypedSettingsTest, LibrarySourceOnlyWhenItExists) {
    // Both the folder and the XML file really exist, so a nullopt below comes from the source
    // word, a missing key or the "gone" path.
    const std::string folder = (root_ / "musique").string();
    const std::string xml = (root_ / "lib.xml").string();
    fs::create_directory(folder);
    std::ofstream(xml) << "<plist/>";
    const std::string missing = (root_ / "gone").string();
    struct Case {
        std::string file;
        std::optional<std::string> source;
    };
    const Case cases[] = {
        {"source=dossier\ndossier=" + folder + "\nxml=" + xml, folder},
        {"source=xml\ndossier=" + folder + "\nxml=" + xml, xml},
        {"dossier=" + folder + "\nxml=" + xml, xml},  // no source: xml
        {"source=Dossier\ndossier=" + folder, std::nullopt},
        {"source=dossier\ndossier=" + missing + "\nxml=" + xml, std::nullopt},  // no fallback
        {"source=dossier", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        put(c.file);
        EXPECT_EQ(read_library_source(env_), c.source);
    }
}

TEST_F(TypedSettingsTest, RecordingsFolder) {
    const std::string sep(1, native_separator());
    const std::string mine = (root_ / "enregistrements").string();
    fs::create_directory(mine);
    env_.set("HOME", "/home/u");
    env_.set("USERPROFILE", "/profile/u");
    put("dossier_enregistrements=" + mine);
    EXPECT_EQ(recordings_folder(env_), mine);
    put("dossier_enregistrements=" + (root_ / "absent").string());
    // A configured folder that does not exist is passed over. The fallback under HOME is returned
    // although the test never creates it, so a caller cannot assume that the folder exists.
    EXPECT_EQ(recordings_folder(env_), "/home/u" + sep + "Music" + sep + "Quorvane");
    env_.unset("HOME");
    EXPECT_EQ(recordings_folder(env_), "/profile/u" + sep + "Music" + sep + "Quorvane");
    env_.unset("USERPROFILE");
    // With neither variable set the result is a relative path, which depends on the working
    // directory.
    EXPECT_EQ(recordings_folder(env_), "Music" + sep + "Quorvane");
}

TEST_F(TypedSettingsTest, FadeLength) {
    // Values that are not finite as a float give 0, including 1e99, which is a valid number but
    // exceeds the float range.
    const std::pair<const char*, float> cases[] = {
        {"fondu=3", 3.0f}, {"fondu=2.5", 2.5f}, {"fondu=x", 0.0f}, {"fondu=", 0.0f},
        {"fondu=inf", 0.0f}, {"fondu=nan", 0.0f}, {"fondu=1e99", 0.0f}, {"", 0.0f},
    };
    for (const auto& [file, seconds] : cases) {
        put(file);
        EXPECT_EQ(read_fade_seconds(env_), seconds) << file;
    }
}

TEST(GraphicEqSetting, Keys) {
    EXPECT_EQ(graphic_eq_key(0), "egaliseur_a");
    EXPECT_EQ(graphic_eq_key(1), "egaliseur_b");
}

TEST(GraphicEqSetting, FormatGains) {
    GraphicEqGains g{};
    g[0] = 3.0f;
    g[1] = -12.0f;
    // Negative zero keeps its sign in the text, so a gain that compares equal to 0 can still be
    // written as "-0.0".
    g[2] = -0.0f;
    g[3] = 0.5f;
    g[15] = 12.0f;
    const auto texts = format_eq_gains(g);
    EXPECT_EQ(texts[0], "3.0");
    EXPECT_EQ(texts[1], "-12.0");
    EXPECT_EQ(texts[2], "-0.0");
    EXPECT_EQ(texts[3], "0.5");
    EXPECT_EQ(texts[4], "0.0");
    EXPECT_EQ(texts[15], "12.0");
    EXPECT_EQ(format_graphic_eq_value(true, GraphicEqGains{}),
              "1;0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0");
    const GraphicEqGains voice{-6, -5, -4, -2, 0, 0, 1, 2, 3, 4, 4, 3, 1, 0, -1, -2};
    EXPECT_EQ(format_graphic_eq_value(true, voice),
              "1;-6.0,-5.0,-4.0,-2.0,0.0,0.0,1.0,2.0,3.0,4.0,4.0,3.0,1.0,0.0,-1.0,-2.0");
}

TEST(GraphicEqSetting, ParseValue) {
    GraphicEqGains start;
    start.fill(5.0f);
    struct Case {
        const char* value;
        bool on;
        std::vector<float> first;  // the bands given; the others keep 5
    };
    // Only "0" before the semicolon switches off here; "x" or nothing switches on. Gains are
    // limited to -12 and 12, so 20 gives 12, and an unreadable or empty item gives 0. An empty
    // list still counts as one empty item, so "1" sets the first band to 0. A second semicolon
    // ends the list, and a 17th gain is ignored. Unlike the fade length, 1e99 is limited to 12,
    // while "inf" gives 0.
    const Case cases[] = {
        {"0;1,2,3", false, {1, 2, 3}},
        {"1;20,-20,x", true, {12, -12, 0}},
        {"1", true, {0}},
        {"1;", true, {0}},
        {";", true, {0}},
        {"x;1", true, {1}},
        {"1;3;9", true, {3}},
        {"0;3.0,x,,-20", false, {3, 0, 0, -12}},
        {"1;1e99,-1e99,inf,nan, 1", true, {12, -12, 0, 0, 0}},
        {"1;1,2,3,4,5,6,7,8,9,10,11,12,-1,-2,-3,-4,-5", true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, -1, -2, -3, -4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // The flag starts as the opposite of the expected result, so a parser that never sets it
        // fails.
        bool on = !c.on;
        GraphicEqGains g = start;
        parse_graphic_eq_value(c.value, on, g);
        EXPECT_EQ(on, c.on);
        for (std::size_t i = 0; i < g.size(); ++i) {
            // Bands beyond the list must keep the 5 they started with; a short list is not padded
            // with zeros.
            EXPECT_EQ(g[i], i < c.first.size() ? c.first[i] : 5.0f) << "band " << i;
        }
    }
}

TEST_F(TypedSettingsTest, GraphicEqRoundTripPerDeck) {
    GraphicEqGains a{};
    a[0] = -3.0f;
    a[7] = 6.5f;
    write_graphic_eq_setting(0, false, a, env_);
    // Deck 0 starts with the flag opposite to what was saved, and deck 1 with values that must
    // survive, so both a missed read and an unwanted reset show up.
    bool on_a = true, on_b = false;
    GraphicEqGains got_a{}, got_b{};
    got_b.fill(1.0f);
    read_graphic_eq_setting(0, on_a, got_a, env_);
    read_graphic_eq_setting(1, on_b, got_b, env_);  // absent: unchanged
    EXPECT_FALSE(on_a);
    EXPECT_EQ(got_a, a);
    EXPECT_FALSE(on_b);
    EXPECT_EQ(got_b[3], 1.0f);
    EXPECT_EQ(read_setting("egaliseur_a", env_),
              "0;-3.0,0.0,0.0,0.0,0.0,0.0,0.0,6.5,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0");
}

TEST_F(TypedSettingsTest, LoadingSendsBothDecksInOrder) {
    put("egaliseur_b=0;3.0,x,,-20\negaliseur_A=0;9");  // the key is lower case
    bool on_a = true, on_b = true;
    GraphicEqGains a{}, b{};
    a.fill(2.0f);
    b.fill(4.0f);
    std::vector<cmd::SetGraphicEq> sent;
    // The decks refer to the caller's variables, which is why on_b and b change below. std::get
    // throws if any other command is sent.
    load_graphic_eq_settings({GraphicEqDeck{on_a, a}, GraphicEqDeck{on_b, b}},
                             [&](EngineCommand c) { sent.push_back(std::get<cmd::SetGraphicEq>(c)); }, env_);
    // A command goes out for deck 0 as well, although its key is absent: the engine gets the
    // current values, not just those found in the file.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].deck, 0u);
    EXPECT_TRUE(sent[0].on);
    EXPECT_EQ(sent[0].gains, a);
    EXPECT_EQ(a[0], 2.0f);  // absent key: unchanged
    EXPECT_EQ(sent[1].deck, 1u);
    EXPECT_FALSE(on_b);
    EXPECT_EQ(b[0], 3.0f);
    EXPECT_EQ(b[1], 0.0f);
    EXPECT_EQ(b[2], 0.0f);
    EXPECT_EQ(b[3], -12.0f);
    EXPECT_EQ(b[4], 4.0f);
    EXPECT_EQ(sent[1].gains, b);
}

TEST_F(TypedSettingsTest, SavingWaitsForThePointerAndWritesChangedDecks) {
    // Only deck 1 is marked as changed, so the final file must have no egaliseur_a line.
    bool on_a = true, on_b = false, changed_a = false, changed_b = true;
    GraphicEqGains a{}, b{};
    b[15] = -1.0f;
    const std::array<GraphicEqDeck, 2> decks{GraphicEqDeck{on_a, a, &changed_a}, GraphicEqDeck{on_b, b, &changed_b}};
    // While the pointer is down nothing is written and the mark stays set; clearing it here would
    // lose the change.
    save_graphic_eq_settings(decks, true, env_);
    EXPECT_TRUE(changed_b);
    EXPECT_FALSE(fs::exists(file()));
    // With the pointer released the deck is saved and its mark cleared, so a later call has
    // nothing to write again.
    save_graphic_eq_settings(decks, false, env_);
    EXPECT_FALSE(changed_b);
    EXPECT_EQ(bytes(), "egaliseur_b=0;0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,-1.0");
}

}  // namespace
}  // namespace quorvane
