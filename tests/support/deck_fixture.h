/*
 * Lets a test play the part of the engine. with_engine gives the application the sending end of a
 * channel and keeps the receiving end, sent() empties that end and describe() turns each command
 * into a string to compare. In the other direction, set_playing writes the meters the
 * application's engine handle holds, and put_track places a track straight in a deck's state. The
 * system MIDI ports are replaced for the length of each test.
 */
#pragma once
// A started application object whose engine is a bare command channel: the test reads
// every command the interface sends and sets the published meters itself.
#include <fmt/core.h>

#include <string>
#include <variant>
#include <vector>

#include "app/app_fixture.h"
#include "app/deck_state.h"
#include "engine/commands.h"
#include "platform/midi_ports.h"
#include "platform/midi_ports_fake.h"

namespace quorvane::testing {

// A command as short text: "Seek(0, 1234.5)", "SetPlaying(1, on)".
inline std::string describe(const EngineCommand& command) {
    auto flag = [](bool b) { return b ? "on" : "off"; };
    // A command type without a branch, such as LoadTrack, comes out as "command " and its index in
    // the variant, so it still shows up in the list a test compares.
    return std::visit(
        [&](const auto& c) -> std::string {
            using T = std::decay_t<decltype(c)>;
            // `if constexpr` is required: the command types have different fields, and the
            // branches for other types must not be compiled for this one. The fixed number of
            // decimals hides tiny floating-point differences.
            if constexpr (std::is_same_v<T, cmd::SetPlaying>) return fmt::format("SetPlaying({}, {})", c.deck, flag(c.playing));
            else if constexpr (std::is_same_v<T, cmd::Seek>) return fmt::format("Seek({}, {:.1f})", c.deck, c.position);
            else if constexpr (std::is_same_v<T, cmd::SetSpeed>) return fmt::format("SetSpeed({}, {:.4f})", c.deck, c.speed);
            else if constexpr (std::is_same_v<T, cmd::SetNudge>) return fmt::format("SetNudge({}, {:.4f})", c.deck, c.nudge);
            else if constexpr (std::is_same_v<T, cmd::SetLoop>) {
                // Removing a loop is a SetLoop without a value, so it must be told apart before
                // the bounds are read.
                if (!c.loop) return fmt::format("SetLoop({}, none)", c.deck);
                return fmt::format("SetLoop({}, {:.1f}, {:.1f})", c.deck, c.loop->start, c.loop->end);
            } else if constexpr (std::is_same_v<T, cmd::SetKeyLock>)
                return fmt::format("SetKeyLock({}, {}, {})", c.deck, flag(c.on), c.stretcher ? "stretcher" : "none");
            else if constexpr (std::is_same_v<T, cmd::SetFader>) return fmt::format("SetFader({}, {:.3f})", c.deck, c.level);
            else if constexpr (std::is_same_v<T, cmd::SetPfl>) return fmt::format("SetPfl({}, {})", c.deck, flag(c.on));
            else if constexpr (std::is_same_v<T, cmd::SetEq>)
                return fmt::format("SetEq({}, {:.2f}, {:.2f}, {:.2f})", c.deck, c.gains[0], c.gains[1], c.gains[2]);
            else if constexpr (std::is_same_v<T, cmd::SetCrossfader>) return fmt::format("SetCrossfader({:.3f})", c.position);
            else if constexpr (std::is_same_v<T, cmd::SetMaster>) return fmt::format("SetMaster({:.3f})", c.volume);
            else if constexpr (std::is_same_v<T, cmd::SetCueMix>) return fmt::format("SetCueMix({:.3f})", c.mix);
            else if constexpr (std::is_same_v<T, cmd::SetCueVolume>) return fmt::format("SetCueVolume({:.3f})", c.volume);
            else if constexpr (std::is_same_v<T, cmd::SetInputMonitor>)
                return fmt::format("SetInputMonitor({}, {:.4f})", flag(c.on), c.gain);
            else if constexpr (std::is_same_v<T, cmd::SetFx>) {
                const FxSettings& s = c.settings;
                // The three switches are printed as digits with no separator: on, off, on gives
                // "101".
                return fmt::format("SetFx({}, {:.3f} {:.3f} {:.3f}, {:.3f} {:.3f} {:.3f}, {}{}{})", c.deck, s.amount[0],
                                   s.amount[1], s.amount[2], s.delay_length, s.echo_feedback, s.flanger_period,
                                   int(s.on[0]), int(s.on[1]), int(s.on[2]));
            } else if constexpr (std::is_same_v<T, cmd::SetGraphicEq>) {
                std::string gains;
                // Each gain brings its own leading space, so gains of 1 and 0.5 end as
                // "SetGraphicEq(0, on, 1 0.5)".
                for (float g : c.gains) gains += fmt::format(" {:g}", g);
                return fmt::format("SetGraphicEq({}, {},{})", c.deck, flag(c.on), gains);
            } else if constexpr (std::is_same_v<T, cmd::SetBeatPeriod>)
                return fmt::format("SetBeatPeriod({}, {:.5f})", c.deck, c.seconds);
            else if constexpr (std::is_same_v<T, cmd::AttachRecorder>) return "AttachRecorder";
            else if constexpr (std::is_same_v<T, cmd::DetachRecorder>) return "DetachRecorder";
            else return fmt::format("command {}", EngineCommand(std::in_place_type<T>).index());
        },
        command);
}

class DeckTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // Set before start(), so the application finds the fake ports from its first moment.
        platform::set_system_midi_ports(&midi_ports_);  // no MIDI service of the system
        start();  // no sound card: no engine
    }
    void TearDown() override {
        // The base class goes first, while the fake ports are still installed. The pointer is then
        // cleared because midi_ports_ is a member and is destroyed with the fixture.
        AppTest::TearDown();
        platform::set_system_midi_ports(nullptr);
    }

    // An engine that is only its channel and its meters, at `rate`.
    void with_engine(std::uint32_t rate = 48000, bool headphones = false, bool input = false) {
        // The channel's ends are shared out below: the application's handle gets the command
        // sender and the release receiver, and the fixture keeps the command receiver.
        auto channels = EngineChannels::create();
        EngineHandle handle;
        handle.commands = channels.command_tx;
        handle.released = std::move(channels.release_rx);
        handle.meters = std::make_shared<EngineMeters>();
        handle.master_level = std::make_shared<SharedLevel>();
        handle.input_level = std::make_shared<SharedLevel>();
        handle.sample_rate = rate;
        // Both entries stay unset unless asked for, so by default the engine has neither
        // headphones nor an input.
        if (headphones) handle.routing.headphones = std::string();
        if (input) handle.routing.input = std::string();
        // Replaces the receiver of any earlier engine, so commands not yet read from it are lost
        // to the test.
        commands_ = std::move(channels.command_rx);
        app_->engine.emplace(std::move(handle));
    }
    // After this, meters() and set_playing() must not be called until with_engine() has run again,
    // since they dereference the engine.
    void without_engine() { app_->engine.reset(); }

    // The commands sent since the last call.
    std::vector<std::string> sent() {
        // Empties the channel, so a call whose result is ignored clears the commands of the set-up
        // before the step under test.
        std::vector<std::string> out;
        EngineCommand c;
        while (commands_.try_receive(c)) out.push_back(describe(c));
        return out;
    }
    // Every SetKeyLock and its stretcher are released here.

    DeckMeters& meters(std::size_t deck) { return app_->engine->meters->decks[deck]; }
    void set_playing(std::size_t deck, bool playing, double position_seconds, std::uint32_t rate = 44100) {
        meters(deck).playing = playing;
        // The meter holds frames, not seconds: 2 s at 44100 gives 88200. The rate is the track's,
        // with the same default as put_track, and not the 48000 of the engine; a track at another
        // rate needs it passed here too.
        meters(deck).position = position_seconds * rate;
    }

    // A track of `seconds` of silence at `rate` with a tempo and first beat.
    void put_track(std::size_t deck, std::optional<double> bpm, double first_beat = 0.0, std::uint32_t rate = 44100,
                   double seconds = 60.0) {
        // Two floats per frame: the default 60 s at 44100 is 2,646,000 frames, so 5,292,000
        // samples. The cast drops a fraction of a frame before doubling, which keeps the count
        // even.
        std::vector<float> samples(2 * static_cast<std::size_t>(seconds * rate), 0.0f);
        LoadedTrack track;
        // May be empty, which stands for a track whose tempo is not known.
        track.bpm = bpm;
        track.first_beat = first_beat;
        track.audio = std::make_shared<const TrackAudio>(std::move(samples), rate);
        // Goes round the application's own loading, so this step sends no command and works
        // without an engine. It replaces whatever track the deck had.
        app_->decks[deck].track = std::move(track);
    }

    // Connected to the application only once with_engine() has run.
    EngineCommandReceiver commands_;
    // The platform layer holds this object's address from SetUp to TearDown, so it must stay a
    // member and not become a local.
    platform::FakeMidiPorts midi_ports_;
};

}  // namespace quorvane::testing
