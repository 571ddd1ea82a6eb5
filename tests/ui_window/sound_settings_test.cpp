// The "Réglages son" window: its choices, and applying an edited routing on the fake audio
// host.
#include <gtest/gtest.h>

#include "app/app_fixture.h"
#include "app/settings.h"
#include "ui/window/header.h"
#include "ui/window/sound_settings.h"

namespace quorvane {
namespace {

// Checks the lists and texts the sound settings window offers, then applies edited settings to an
// application running on fake cards. The first tests pass device lists and routings straight to
// the choice functions and compare labels and channel counts. The later ones open the window's
// state, edit a copy of it and hand that to carry_out_sound_settings, whose last two arguments ask
// for an apply and for a refresh, and whose result tells whether the window stays open.
std::vector<std::string> labels_of(const auto& choices) {
    std::vector<std::string> out;
    for (const auto& c : choices) out.push_back(c.label);
    return out;
}

TEST(SoundSettingsChoices, ChannelPairs) {
    using V = std::vector<std::string>;
    EXPECT_EQ(labels_of(channel_pair_choices(8)), (V{"canaux 1-2", "canaux 3-4", "canaux 5-6", "canaux 7-8"}));
    // The first pair is offered even for 0 or 1 channel, and the odd third channel of 3 makes no
    // pair of its own.
    for (std::size_t n : {0, 1, 2, 3}) EXPECT_EQ(labels_of(channel_pair_choices(n)), (V{"canaux 1-2"})) << n;
    // Pair indexes count from 0 and the end is left out: 1 to 3 gives pairs 1 and 2, where pair 1
    // is channels 3-4.
    EXPECT_EQ(channel_pair_labels(1, 3), (std::vector<std::pair<std::size_t, std::string>>{{1, "canaux 3-4"}, {2, "canaux 5-6"}}));
}

TEST(SoundSettingsChoices, InputChannels) {
    using V = std::vector<std::string>;
    // Mono entries come first, one per channel, then the full pairs; channel 3 has no partner, so
    // only 1-2 follows.
    EXPECT_EQ(labels_of(input_channel_choices(3)), (V{"entrée 1 (mono)", "entrée 2 (mono)", "entrée 3 (mono)", "entrées 1-2"}));
    EXPECT_EQ(labels_of(input_channel_choices(2)), (V{"entrée 1 (mono)", "entrée 2 (mono)", "entrées 1-2"}));
    EXPECT_EQ(input_channel_choices(3).back().value, (InputChannel{0, true}));
    AudioRouting routing;
    const std::vector<AudioDeviceInfo> inputs{{"in:zero", "Zéro", 0}, {"in:trois", "Trois", 3}};
    // The input has three states: no value means no input, an empty string the system input, and
    // other text a device id. The system input and an id missing from the list both count as 2
    // channels, while a listed device keeps its own count, even 0.
    EXPECT_EQ(input_channel_count(routing, inputs), 0u) << "no input: greyed out";
    routing.input = "";
    EXPECT_EQ(input_channel_count(routing, inputs), 2u) << "system input";
    routing.input = "in:zero";
    EXPECT_EQ(input_channel_count(routing, inputs), 0u);
    routing.input = "in:absente";
    EXPECT_EQ(input_channel_count(routing, inputs), 2u);
    EXPECT_EQ(input_device_text(routing.input, inputs), "carte absente");
    EXPECT_EQ(input_device_text(std::nullopt, inputs), "Aucune");
    EXPECT_EQ(input_device_text(std::string(), inputs), "Entrée du système");
}

TEST(SoundSettingsChoices, DevicesAndHeadphones) {
    const std::vector<AudioDeviceInfo> outputs{{"o:a", "Carte A", 2}, {"o:b", "Carte B", 4}};
    using V = std::vector<std::string>;
    EXPECT_EQ(labels_of(output_device_choices(outputs)), (V{"Sortie du système", "Carte A (2 canaux)", "Carte B (4 canaux)"}));
    // The master's card is left out of the list, since the same-card entry already stands for it.
    // With no master card named, both cards are listed after the two fixed entries, which makes 4.
    EXPECT_EQ(labels_of(headphone_device_choices(outputs, std::string("o:b"))),
              (V{"Pas de casque", "Même carte que le master", "Carte A (2 canaux)"}));
    EXPECT_EQ(headphone_device_choices(outputs, std::nullopt).size(), 4u);
    EXPECT_EQ(device_name_or_missing(std::string("o:b"), outputs, "Sortie du système"), "Carte B");
    EXPECT_EQ(device_name_or_missing(std::nullopt, outputs, "Sortie du système"), "Sortie du système");
    EXPECT_EQ(device_name_or_missing(std::string("o:x"), outputs, "Sortie du système"), "carte absente");
    EXPECT_EQ(headphone_device_text(std::string(), outputs), "Même carte que le master");

    SoundSettings settings;
    settings.devices.outputs = outputs;
    // The engine's count is used only for the system output. A listed card gives its own count (4,
    // not the engine's 6), and an absent one falls back to 2, as does a system output without an
    // engine.
    EXPECT_EQ(master_channel_count(settings, 6), 6u) << "system output: the engine's count";
    EXPECT_EQ(master_channel_count(settings, std::nullopt), 2u);
    settings.routing.output = "o:b";
    EXPECT_EQ(master_channel_count(settings, 6), 4u);
    settings.routing.output = "o:x";
    EXPECT_EQ(master_channel_count(settings, 6), 2u);
    AudioRouting routing;
    EXPECT_EQ(headphone_channel_count(routing, outputs, 4), 0u);
    routing.headphones = "";
    // Headphones on the master's card take the master's count, passed as the last argument; a card
    // of their own gives its own 4 even when the master has 2.
    EXPECT_EQ(headphone_channel_count(routing, outputs, 4), 4u);
    routing.headphones = "o:b";
    EXPECT_EQ(headphone_channel_count(routing, outputs, 2), 4u);
    routing.headphones = "o:x";
    EXPECT_EQ(headphone_channel_count(routing, outputs, 2), 2u);
}

class SoundSettingsApplyTest : public testing::AppTest {};

TEST_F(SoundSettingsApplyTest, ApplySavesTheRoutingOrKeepsTheError) {
    // Four channels are needed for the headphones to sit on channels 3-4 further down, and the
    // card is added before the start so the engine can open it.
    add_card(4);
    start();
    ASSERT_TRUE(app_->engine);
    open_sound_settings(*app_);
    ASSERT_TRUE(app_->sound_settings);
    ASSERT_FALSE(app_->sound_settings->devices.outputs.empty());
    EXPECT_EQ(app_->sound_settings->routing, app_->engine->routing);

    // A device that is not there: the error is kept, the window stays.
    SoundSettings settings = *app_->sound_settings;
    // Only the copy is edited, so the window's own state still holds the opened routing and can
    // serve as a clean start for the next step.
    settings.routing.output = "fake:absente";
    EXPECT_TRUE(carry_out_sound_settings(*app_, settings, true, false));
    ASSERT_TRUE(settings.error);
    EXPECT_FALSE(settings.error->empty());
    EXPECT_TRUE(app_->engine) << "the saved routing is opened again";

    // Headphones on channels 3-4 of the same card: opened, saved, window closed.
    settings = *app_->sound_settings;
    settings.routing.headphones = std::string();
    settings.routing.headphone_pair = 1;
    // False means the window closes, here after the new routing was both opened and saved.
    EXPECT_FALSE(carry_out_sound_settings(*app_, settings, true, false));
    EXPECT_EQ(app_->engine->routing.headphones, std::optional<std::string>(""));
    EXPECT_EQ(read_audio_routing(env_), app_->engine->routing);

    // A refresh keeps the edited routing and lists the devices again.
    settings.routing.master_pair = 1;
    // The list is emptied so that a filled one afterwards proves the refresh. The master pair
    // edited above was never applied, yet it must survive.
    settings.devices = {};
    EXPECT_TRUE(carry_out_sound_settings(*app_, settings, false, true));
    EXPECT_EQ(settings.routing.master_pair, 1u);
    EXPECT_FALSE(settings.devices.outputs.empty());
}

// A headphone output or an input that does not open: the master plays on, but the choice is
// not saved and the window stays with the reason.
TEST_F(SoundSettingsApplyTest, AChoiceThatDoesNotOpenIsNotSaved) {
    add_card(4);
    start();
    ASSERT_TRUE(app_->engine);
    // May hold nothing if no routing was saved; the engine is then compared with a default routing
    // below.
    const std::optional<AudioRouting> saved = read_audio_routing(env_);
    open_sound_settings(*app_);
    ASSERT_TRUE(app_->sound_settings);
    struct Case {
        const char* name;
        void (*choose)(AudioRouting&);
        const char* error;
    };
    const Case cases[] = {
        {"input", [](AudioRouting& r) { r.input = "fake:absente"; }, "entrée introuvable"},
        {"headphones", [](AudioRouting& r) { r.headphones = "fake:absente"; }, "sortie casque introuvable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps the choice and the error of the previous one out of
        // this one.
        SoundSettings settings = *app_->sound_settings;
        c.choose(settings.routing);
        EXPECT_TRUE(carry_out_sound_settings(*app_, settings, true, false)) << "the window stays";
        EXPECT_EQ(settings.error, std::optional<std::string>(c.error));
        EXPECT_EQ(read_audio_routing(env_), saved);
        ASSERT_TRUE(app_->engine);
        EXPECT_EQ(app_->engine->routing, saved.value_or(AudioRouting{})) << "the saved routing plays again";
        // An empty list tells the restored engine from one that plays on without the input or
        // headphones it was asked for.
        EXPECT_TRUE(app_->engine->unopened.empty());
    }
}

TEST_F(SoundSettingsApplyTest, WithoutAnEngineApplyDoesNothingAndTheWindowDraws) {
    start();
    // The engine is taken away after a normal start, so the window must cope with an application
    // that has none.
    app_->engine.reset();
    open_sound_settings(*app_);
    ASSERT_TRUE(app_->sound_settings);
    // Serves as a marker: opening the window anew would replace the state and lose this text.
    app_->sound_settings->error = "erreur gardée";
    open_sound_settings(*app_);
    EXPECT_EQ(app_->sound_settings->error, "erreur gardée") << "a second click keeps the open window";
    SoundSettings settings = *app_->sound_settings;
    EXPECT_TRUE(carry_out_sound_settings(*app_, settings, true, false));
    EXPECT_FALSE(read_audio_routing(env_));
    frame();
    EXPECT_TRUE(app_->sound_settings) << "the window stays open from frame to frame";
}

}  // namespace
}  // namespace quorvane
