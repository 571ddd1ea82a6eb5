// Opening the ports on the fake layer, decoding, learning and the controller lights.
#include <gtest/gtest.h>

#include <atomic>

#include "../midi/temp_folder.h"
#include "core/files.h"
#include "midi/midi_state.h"
#include "platform/midi_ports_fake.h"

namespace quorvane {
namespace {

using K = MidiKind;
using Bytes = std::vector<std::uint8_t>;

struct CountingWaker final : UiWaker {
    std::atomic<int> calls{0};
    void request_redraw() override { calls.fetch_add(1); }
};

class MidiStateTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        ports_.inputs = {{"Pad"}};
        ports_.outputs = {{"Pad"}};
    }
    MidiState open() { return MidiState::open(waker_, path("midi.tsv"), ports_); }
    // One message through the layer's callback, then the frame's poll.
    std::vector<MidiEvent> feed(MidiState& midi, std::vector<Bytes> messages) {
        for (auto& m : messages) ports_.deliver(0, m);
        return midi.poll();
    }
    std::string saved() { return read_file(path("midi.tsv")).bytes; }

    platform::FakeMidiPorts ports_;
    std::shared_ptr<CountingWaker> waker_ = std::make_shared<CountingWaker>();
};

TEST_F(MidiStateTest, OpensEveryInputAndTheOutputsNamedLikeAConnectedInput) {
    ports_.inputs = {{"Pad"}, {"Pad"}, {std::nullopt}, {"Broken", false}, {"Keys"}};
    ports_.outputs = {{"Keys"}, {"Broken"}, {"Other"}, {"Pad"}, {""}};
    MidiState midi = open();
    // Two ports of one name are both connected; an unreadable name is the empty text.
    EXPECT_EQ(midi.input_names, (std::vector<std::string>{"Pad", "Pad", "", "Keys"}));
    EXPECT_EQ(midi.input_connections.size(), 4u);
    // "Keys", "Pad" and "" (like the unnamed input); not the input that failed to open.
    EXPECT_EQ(midi.output_connections.size(), 3u);
    EXPECT_EQ(ports_.open_outputs(), 3);
    for (const std::string& name : ports_.connection_names()) EXPECT_EQ(name, "Quorvane");
    midi = MidiState();
    EXPECT_EQ(ports_.open_inputs(), 0);
    EXPECT_EQ(ports_.open_outputs(), 0);
}

TEST_F(MidiStateTest, WithoutPortsTheMappingStillLoadsAndAMissingFileIsCreatedAtTheFirstSave) {
    ports_.inputs.clear();
    ports_.outputs.clear();
    MidiState empty = open();
    EXPECT_TRUE(empty.mapping.empty());
    EXPECT_FALSE(std::filesystem::exists(path("midi.tsv")));
    empty.learn_target = MidiAction::of(K::Play, 0);
    EXPECT_TRUE(empty.learn(MidiMessage{MIDI_NOTE, 0, 36, 127}));
    EXPECT_EQ(saved(), "Play(0)\t144\t0\t36\t0\n");

    MidiState midi = open();
    EXPECT_TRUE(midi.input_names.empty());
    ASSERT_EQ(midi.mapping.size(), 1u);
    EXPECT_EQ(midi.binding_of(MidiAction::of(K::Play, 0)), (MidiBinding{144, 0, 36, false}));
}

TEST_F(MidiStateTest, EachMessageWakesTheInterfaceAndArrivesInOrder) {
    write(path("midi.tsv"), "Play(0)\t144\t0\t36\t0\nCue(1)\t176\t2\t7\t0\n");
    MidiState midi = open();
    const auto events = feed(midi, {{0xB2, 7, 0}, {0x90, 36, 100}, {0xB2, 7, 1}});
    EXPECT_EQ(waker_->calls.load(), 3);
    EXPECT_EQ(events, (std::vector<MidiEvent>{{MidiAction::of(K::Cue, 1), MidiButton{false}},
                                              {MidiAction::of(K::Play, 0), MidiButton{true}},
                                              {MidiAction::of(K::Cue, 1), MidiButton{true}}}));
    EXPECT_TRUE(midi.poll().empty());
}

TEST(MidiDecodeTest, DecodesNotesControlChangesAndPitchBendsOnly) {
    struct Case {
        Bytes bytes;
        std::optional<std::string> text;  // none: dropped
    };
    const Case cases[] = {
        {{0x90, 36, 127}, "Note 36 · canal 1 · valeur 127"},
        {{0x80, 36}, "Note 36 · canal 1 · valeur 0"},         // two bytes are enough for a note off
        {{0x83, 36, 90}, "Note 36 · canal 4 · valeur 0"},     // its velocity is not read
        {{0x9F, 1, 0}, "Note 1 · canal 16 · valeur 0"},
        {{0xB1, 7, 64}, "CC 7 · canal 2 · valeur 64"},
        {{0xE1, 0x00, 0x40}, "Pitch bend · canal 2 · valeur 8192"},
        {{0xE0, 0x7F, 0x7F}, "Pitch bend · canal 1 · valeur 16383"},
        {{0x90, 36}, std::nullopt},                            // a note on needs three bytes
        {{0xB0, 7}, std::nullopt},
        {{0xE0, 0}, std::nullopt},
        {{0xC0, 5}, std::nullopt},                             // program change
        {{0xD0, 5}, std::nullopt},                             // channel pressure
        {{0xA0, 36, 5}, std::nullopt},                         // poly pressure
        {{0xF8}, std::nullopt},                                // clock
        {{0xF0, 0x7E, 0xF7}, std::nullopt},                    // system exclusive
        {{0x24, 36, 1}, std::nullopt},                         // running status byte
        // Data bytes are 7-bit: one with the top bit set is a stray status byte.
        {{0xB0, 7, 248}, std::nullopt},
        {{0xB0, 0x87, 5}, std::nullopt},
        {{0x90, 36, 0x90}, std::nullopt},
        {{0x80, 0xA4}, std::nullopt},
        {{0x80, 36, 0xF8}, std::nullopt},                      // a clock byte in place of the velocity
        {{0xE0, 0x7F, 0xFF}, std::nullopt},
        {{0xE0, 0x80, 0x40}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto message = decode_midi_message(c.bytes);
        ASSERT_EQ(message.has_value(), c.text.has_value()) << ::testing::PrintToString(c.bytes);
        if (message) {
            EXPECT_EQ(midi_message_text(*message), *c.text);
        }
    }
}

// Whatever bytes arrive, a fader or knob moves within 0..1 and a note or control change
// gives a 7-bit value.
TEST(MidiDecodeTest, NoAcceptedMessageTakesAControlOutOfItsRange) {
    const MidiMappingEntry fader{MidiAction::of(K::Volume, 0), {}};
    std::size_t accepted = 0;
    for (int status = 0x80; status <= 0xF0; status += 0x10)
        for (int first = 0; first < 256; ++first)
            for (int second = 0; second < 256; ++second) {
                const Bytes bytes{std::uint8_t(status), std::uint8_t(first), std::uint8_t(second)};
                const auto message = decode_midi_message(bytes);
                if (!message) continue;
                ++accepted;
                if (message->status_kind != MIDI_PITCH_BEND) {
                    ASSERT_LE(message->value, 127) << ::testing::PrintToString(bytes);
                }
                ASSERT_LE(message->number, 127) << ::testing::PrintToString(bytes);
                const float value = std::get<MidiAbsolute>(midi_event_for(fader, *message).value).value;
                ASSERT_TRUE(value >= 0.0f && value <= 1.0f) << ::testing::PrintToString(bytes);
            }
    EXPECT_EQ(accepted, 4u * 128 * 128);  // note off, note on, control change, pitch bend
}

TEST_F(MidiStateTest, DroppedMessagesLeaveTheLastMessageTextAlone) {
    MidiState midi = open();
    EXPECT_FALSE(midi.last_message);
    feed(midi, {{0xB0, 1, 2}, {0xC0, 5}, {0xF8}, {0x90, 3}});
    EXPECT_EQ(midi.last_message, "CC 1 · canal 1 · valeur 2");
}

TEST_F(MidiStateTest, ValuesFollowTheKindOfTheAction) {
    write(path("midi.tsv"),
          "Pitch(0)\t224\t0\t0\t0\n"
          "Volume(1)\t176\t0\t7\t0\n"
          "Jog(0)\t176\t0\t33\t1\n"
          "Browse\t176\t0\t34\t0\n"
          "Pfl(0)\t176\t0\t35\t0\n"
          "Eq(0, 2)\t144\t0\t40\t0\n");
    MidiState midi = open();
    struct Case {
        Bytes bytes;
        MidiValue value;
    };
    const Case cases[] = {
        {{0xE0, 0x00, 0x40}, MidiAbsolute{8192.0f / 16383.0f}},
        {{0xE0, 0x7F, 0x7F}, MidiAbsolute{1.0f}},
        {{0xB0, 7, 127}, MidiAbsolute{1.0f}},
        {{0xB0, 7, 0}, MidiAbsolute{0.0f}},
        {{0xB0, 33, 65}, MidiRelative{1}},     // encoder around 64
        {{0xB0, 33, 60}, MidiRelative{-4}},
        {{0xB0, 33, 64}, MidiRelative{0}},
        {{0xB0, 33, 63}, MidiRelative{-1}},
        {{0xB0, 33, 0}, MidiRelative{-64}},
        {{0xB0, 33, 127}, MidiRelative{63}},
        {{0xB0, 34, 65}, MidiRelative{-63}},   // two's complement
        {{0xB0, 34, 127}, MidiRelative{-1}},
        {{0xB0, 34, 1}, MidiRelative{1}},
        {{0xB0, 34, 63}, MidiRelative{63}},    // the last step up
        {{0xB0, 34, 64}, MidiRelative{-64}},   // the first step down
        {{0xB0, 34, 0}, MidiRelative{0}},
        {{0xB0, 35, 1}, MidiButton{true}},
        {{0xB0, 35, 0}, MidiButton{false}},
        {{0x90, 40, 64}, MidiAbsolute{64.0f / 127.0f}},
        {{0x80, 40, 64}, MidiAbsolute{0.0f}},  // a note off is a note of value 0
    };
    for (const Case& c : cases) {
        const auto events = feed(midi, {c.bytes});
        ASSERT_EQ(events.size(), 1u) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(events[0].value, c.value) << ::testing::PrintToString(c.bytes);
    }
}

TEST_F(MidiStateTest, AKeyBoundTwiceGivesTwoEventsInMappingOrderWhateverItsEncoderFlag) {
    write(path("midi.tsv"), "Sync(1)\t144\t3\t9\t1\nCue(0)\t144\t3\t9\t0\nPlay(0)\t144\t2\t9\t0\n");
    MidiState midi = open();
    EXPECT_EQ(feed(midi, {{0x93, 9, 1}}),
              (std::vector<MidiEvent>{{MidiAction::of(K::Sync, 1), MidiButton{true}},
                                      {MidiAction::of(K::Cue, 0), MidiButton{true}}}));
}

TEST_F(MidiStateTest, LearningReplacesTheActionsOldKeyAndTheKeysOldActionAndSaves) {
    write(path("midi.tsv"),
          "Play(0)\t144\t0\t36\t0\n"      // the target's old key
          "Cue(0)\t176\t0\t7\t0\n"        // the key about to be learned
          "Sync(0)\t144\t0\t37\t0\n"
          "Volume(0)\t176\t0\t7\t1\n");   // the same key with the encoder flag
    MidiState midi = open();
    midi.learn_target = MidiAction::of(K::Play, 0);
    // The message learned gives no event; the rest of the movement acts on the new binding.
    const auto events = feed(midi, {{0xB0, 7, 10}, {0xB0, 7, 0}});
    EXPECT_FALSE(midi.learn_target);
    EXPECT_EQ(events, (std::vector<MidiEvent>{{MidiAction::of(K::Play, 0), MidiButton{false}}}));
    EXPECT_EQ(saved(), "Sync(0)\t144\t0\t37\t0\nPlay(0)\t176\t0\t7\t0\n");
    EXPECT_EQ(midi.last_message, "CC 7 · canal 1 · valeur 0");
}

TEST_F(MidiStateTest, AReleasedNoteDoesNotConsumeTheTargetButAControlChangeOfZeroDoes) {
    MidiState midi = open();
    midi.learn_target = MidiAction::of(K::HotCue, 1, 2);
    EXPECT_TRUE(feed(midi, {{0x80, 36, 0}, {0x91, 36, 0}}).empty());
    EXPECT_TRUE(midi.learn_target);
    EXPECT_EQ(midi.last_message, "Note 36 · canal 2 · valeur 0");
    EXPECT_FALSE(std::filesystem::exists(path("midi.tsv")));
    feed(midi, {{0xB5, 20, 0}});
    EXPECT_FALSE(midi.learn_target);
    EXPECT_EQ(saved(), "HotCue(1, 2)\t176\t5\t20\t0\n");
}

TEST_F(MidiStateTest, AnEncoderIsRecognisedFromItsFirstValueAroundSixtyFour) {
    struct Case {
        MidiKind kind;
        std::uint8_t value;
        bool encoder;
    };
    const Case cases[] = {
        {K::Jog, 64, true}, {K::Jog, 58, true}, {K::Jog, 70, true}, {K::Jog, 57, false},
        {K::Jog, 71, false}, {K::Jog, 1, false}, {K::Browse, 63, true}, {K::Browse, 127, false},
        {K::Volume, 64, false},
    };
    for (const Case& c : cases) {
        MidiState midi = open();
        midi.learn_target = MidiAction::of(c.kind, 0);
        feed(midi, {{0xB0, 33, c.value}});
        ASSERT_EQ(midi.mapping.size(), 1u);
        EXPECT_EQ(midi.mapping[0].binding.encoder, c.encoder) << int(c.value);
    }
}

TEST_F(MidiStateTest, LightsAreSentOnlyWhenTheirStateChanges) {
    write(path("midi.tsv"),
          "Play(0)\t144\t1\t36\t0\n"
          "Play(0)\t144\t1\t40\t0\n"   // a second key: only the first gets the light
          "Sync(1)\t176\t2\t9\t1\n"
          "Pitch(0)\t224\t0\t0\t0\n");
    ports_.outputs = {{"Pad"}, {"Pad"}};
    MidiState midi = open();
    const auto play = MidiAction::of(K::Play, 0);
    midi.set_light(play, true);
    midi.set_light(play, true);
    midi.set_light(MidiAction::of(K::Sync, 1), false);  // the first state is always sent
    midi.set_light(play, false);
    midi.set_light(MidiAction::of(K::Pitch, 0), true);  // pitch bend: no light
    midi.set_light(MidiAction::of(K::Cue, 0), true);    // no binding
    const std::vector<Bytes> expected = {{0x91, 36, 127}, {0xB2, 9, 0}, {0x91, 36, 0}};
    EXPECT_EQ(ports_.sent(0), expected);
    EXPECT_EQ(ports_.sent(1), expected);

    // A replaced mapping sends every light again, even one whose state did not change.
    ports_.clear_sent();
    midi.replace_mapping(format_midi_mapping(midi.mapping));
    midi.set_light(play, false);
    EXPECT_EQ(ports_.sent(0), (std::vector<Bytes>{{0x91, 36, 0}}));
}

TEST_F(MidiStateTest, LightStatesAreRecordedWithoutOutputsAndSendFailuresAreIgnored) {
    write(path("midi.tsv"), "Play(0)\t144\t0\t36\t0\n");
    ports_.outputs = {{"Other"}};
    MidiState silent = open();
    silent.set_light(MidiAction::of(K::Play, 0), true);
    EXPECT_EQ(silent.lights_sent.at(MidiBinding{144, 0, 36, false}), true);

    ports_.outputs = {{"Pad", true, true}};
    MidiState failing = open();
    failing.set_light(MidiAction::of(K::Play, 0), true);
    failing.set_light(MidiAction::of(K::Play, 0), true);
    EXPECT_EQ(failing.lights_sent.size(), 1u);
}

TEST_F(MidiStateTest, ARefreshResetsWhatIsNotInTheFile) {
    MidiState midi = open();
    midi.learn_target = MidiAction::of(K::Cue, 0);
    feed(midi, {{0x90, 1, 1}});  // learned and saved
    midi.learn_target = MidiAction::of(K::Sync, 0);
    midi.set_light(MidiAction::of(K::Cue, 0), true);
    ports_.deliver(0, {0x90, 1, 1});  // still queued in the old state

    midi.reopen(waker_, path("midi.tsv"), ports_);
    EXPECT_FALSE(midi.learn_target);
    EXPECT_FALSE(midi.last_message);
    EXPECT_TRUE(midi.lights_sent.empty());
    EXPECT_EQ(midi.binding_of(MidiAction::of(K::Cue, 0)), (MidiBinding{144, 0, 1, false}));
    EXPECT_TRUE(midi.poll().empty());  // what the old state held is lost
    EXPECT_EQ(ports_.open_inputs(), 1);

    // Without a mapping file (capture mode) a refresh leaves an empty mapping.
    midi.reopen(waker_, std::nullopt, ports_);
    EXPECT_TRUE(midi.mapping.empty());
}

// The fake, like WinMM, opens a port once at a time: a state opened while the old one still
// holds the controller would have none. A refresh releases the old connections first.
TEST_F(MidiStateTest, ARefreshKeepsTheControllerOnALayerThatOpensAPortOnce) {
    MidiState midi = open();
    EXPECT_TRUE(MidiState::open(waker_, std::nullopt, ports_).input_names.empty());
    for (int refresh = 0; refresh < 2; ++refresh) {
        midi.reopen(waker_, path("midi.tsv"), ports_);
        EXPECT_EQ(midi.input_names, std::vector<std::string>{"Pad"});
        EXPECT_EQ(midi.output_connections.size(), 1u);
        EXPECT_EQ(ports_.open_inputs(), 1);
        EXPECT_EQ(ports_.open_outputs(), 1);
        EXPECT_EQ(ports_.deliver(0, {0x90, 1, 1}), 1);
        EXPECT_EQ(midi.last_message, std::nullopt);
        midi.poll();
        EXPECT_EQ(midi.last_message, "Note 1 · canal 1 · valeur 1");
    }
}

// On ALSA and JACK the light output shows a readable port of ours, and each input
// connection a writable one: neither is listed nor opened, even while the old state holds
// them (a second state opened beside it) or after a refresh.
TEST_F(MidiStateTest, TheProgramsOwnPortsAreNeverListedNorOpened) {
    ports_.inputs = {{"Pad"}, {"Keys"}};
    ports_.outputs = {{"Pad"}};
    MidiState midi = open();
    ASSERT_EQ(midi.output_connections.size(), 1u);
    ASSERT_EQ(ports_.input_port_count(), 3u);   // "Pad", "Keys", the light output's own port
    ASSERT_EQ(ports_.output_port_count(), 3u);  // "Pad", the two input connections' ports
    const std::string own_input = *ports_.input_port_name(2);
    ports_.inputs.push_back({own_input});  // a port named like ours, from another client
    ports_.outputs.push_back({own_input});
    MidiState beside = MidiState::open(waker_, std::nullopt, ports_);
    EXPECT_EQ(beside.input_names, (std::vector<std::string>{own_input}));
    EXPECT_EQ(beside.output_connections.size(), 1u);  // the other client's, not our own
    beside = MidiState();

    ports_.inputs = {{"Pad"}, {"Keys"}};
    ports_.outputs = {{"Pad"}};
    midi.reopen(waker_, std::nullopt, ports_);
    EXPECT_EQ(midi.input_names, (std::vector<std::string>{"Pad", "Keys"}));
    EXPECT_EQ(midi.output_connections.size(), 1u);
    EXPECT_EQ(ports_.open_inputs(), 2);
    EXPECT_EQ(ports_.open_outputs(), 1);
}

// Each field of a mapping file may hold 0-255: only a note or a control change on a
// channel and number input can carry gets a light, and its bytes are a valid message.
TEST_F(MidiStateTest, OnlyBindingsThatCanMatchInputGetALight) {
    struct Case {
        const char* line;
        std::vector<Bytes> sent;
    };
    const Case cases[] = {
        {"Play(0)\t144\t0\t36\t0", {{0x90, 36, 127}}},
        {"Play(0)\t176\t15\t127\t1", {{0xBF, 127, 127}}},
        {"Play(0)\t144\t16\t36\t0", {}},   // would light channel 1's note
        {"Play(0)\t144\t32\t36\t0", {}},   // would become a control change
        {"Play(0)\t144\t0\t200\t0", {}},   // not a data byte
        {"Play(0)\t176\t0\t128\t0", {}},
        {"Play(0)\t240\t0\t36\t0", {}},    // would begin a system-exclusive message
        {"Play(0)\t255\t0\t36\t0", {}},    // system reset
        {"Play(0)\t128\t0\t36\t0", {}},    // a note off never comes in: learned as 144
        {"Play(0)\t160\t0\t36\t0", {}},    // poly pressure
        {"Play(0)\t224\t0\t0\t0", {}},     // pitch bend: no light
        {"Play(0)\t145\t0\t36\t0", {}},    // channel bits in the status kind
    };
    for (const Case& c : cases) {
        write(path("midi.tsv"), std::string(c.line) + "\n");
        MidiState midi = open();
        ASSERT_EQ(midi.mapping.size(), 1u) << c.line;
        ports_.clear_sent();
        midi.set_light(MidiAction::of(K::Play, 0), true);
        EXPECT_EQ(ports_.sent(0), c.sent) << c.line;
        midi = MidiState();
    }
}

TEST_F(MidiStateTest, MessagesSentAfterTheStateIsGoneAreIgnored) {
    MidiState midi = open();
    midi.receiver.reset();
    EXPECT_EQ(ports_.deliver(0, {0x90, 1, 1}), 1);
    EXPECT_TRUE(midi.poll().empty());
}

}  // namespace
}  // namespace quorvane
