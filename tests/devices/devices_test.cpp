// Device routing on the in-process fake host.
#include "engine/devices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "engine/stream_callbacks.h"
#include "platform/audio_fake.h"

using namespace quorvane;
using platform::FakeAudioHost;
using platform::FakeDeviceSpec;
using platform::FakeStream;
using platform::SampleFormat;
using platform::fake_range;

namespace {

// The rate given is just the device's default; its single range takes anything from 8000 to 192000
// Hz. Tests that need a rate refused replace output_ranges afterwards.
FakeDeviceSpec out_device(std::string id, std::string name, std::uint16_t channels, std::uint32_t rate = 44100,
                          SampleFormat format = SampleFormat::F32) {
    FakeDeviceSpec d;
    d.id = std::move(id);
    d.name = std::move(name);
    d.default_rate = rate;
    d.output_ranges = {fake_range(channels, 8000, 192000, format)};
    return d;
}

// Output is switched off, so the device can serve as an input and not as a place to play. No rate
// is given because an input has to follow the rate of the master.
FakeDeviceSpec in_device(std::string id, std::string name, std::uint16_t channels,
                         SampleFormat format = SampleFormat::F32) {
    FakeDeviceSpec d;
    d.id = std::move(id);
    d.name = std::move(name);
    d.output = false;
    d.input = true;
    d.input_ranges = {fake_range(channels, 8000, 192000, format)};
    return d;
}

// Builds interleaved stereo with the same sample on both sides. For 2 s at 44100 Hz that is 88200
// frames, or 176400 floats.
std::shared_ptr<const TrackAudio> tone_track(double freq, std::uint32_t rate, double seconds, float amp) {
    const std::size_t frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> s(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const float v = amp * static_cast<float>(std::sin(2.0 * M_PI * freq * static_cast<double>(i) / rate));
        s[2 * i] = s[2 * i + 1] = v;
    }
    return std::make_shared<const TrackAudio>(std::move(s), rate);
}

// Tells which kind of headphone route the engine holds by its place in the variant. It takes the
// engine lock for the read, so the tests call it before taking a lock of their own.
std::size_t route_kind(EngineHandle& handle) {
    auto lock = handle.engine->lock();
    return lock->headphones.route.index();  // 0 none, 1 pair, 2 ring
}

// Gives each test a fake host with one stereo default output and an engine that has no stream yet.
// Tests add the devices they need, then open routings on the same handle.
class Routing : public ::testing::Test {
protected:
    void SetUp() override {
        host->add_device(out_device("carte", "Carte", 2));
        host->set_default_output("carte");
    }

    // Returns nothing on success and the error text on failure. Repeated calls reuse the handle,
    // so a second opening also has to release the streams of the first.
    std::optional<std::string> open(AudioRouting routing) { return open_audio_devices(handle, std::move(routing)); }

    // A second device for the headphones ("Casque") and an input ("Micro"), opened.
    AudioRouting open_headphones_and_micro() {
        host->add_device(out_device("casque", "Casque", 2));
        host->add_device(in_device("micro", "Micro", 2));
        AudioRouting r;
        // A device id in a routing is the host's name, a colon, then the id given to the fake
        // device.
        r.headphones = "wasapi:casque";
        r.input = "wasapi:micro";
        // EXPECT and not ASSERT, because an ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_EQ(open(r), std::nullopt);
        return r;
    }

    // Names the running streams with their direction; a stream that was built but did not start is
    // left out.
    std::vector<std::string> started() {
        std::vector<std::string> out;
        for (auto* s : host->streams())
            if (s->started) out.push_back(s->device_id + (s->is_output ? " out" : " in"));
        return out;
    }

    // A 441 Hz tone at 44100 Hz repeats every 100 frames, so even a small block holds full peaks.
    // With the fader at 1 and the crossfader on A, the deck reaches the master.
    void play_tone_on_deck_a() {
        send_engine_command(handle.commands, cmd::LoadTrack{0, tone_track(441.0, 44100, 2.0, 0.5f)});
        send_engine_command(handle.commands, cmd::SetPlaying{0, true});
        send_engine_command(handle.commands, cmd::SetFader{0, 1.0f});
        send_engine_command(handle.commands, cmd::SetCrossfader{0.0f});
    }

    // Declaration order matters for these three: the handle and its streams are destroyed first,
    // then the scope that installed the host, then this reference to the host.
    std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
    platform::ScopedAudioHost scope{host};
    EngineHandle handle = Engine::build();
};

AudioRouting routing_with(std::optional<std::string> output, std::size_t master_pair = 0) {
    AudioRouting r;
    r.output = std::move(output);
    r.master_pair = master_pair;
    return r;
}

}  // namespace

// ---- status texts ----

TEST_F(Routing, DefaultDeviceOpensWithItsStatus) {
    ASSERT_EQ(open({}), std::nullopt);
    EXPECT_EQ(handle.status, "Carte 1-2 · 44100 Hz");
    EXPECT_EQ(handle.channels, 2u);
    EXPECT_EQ(handle.sample_rate, 44100u);
    EXPECT_EQ(started(), (std::vector<std::string>{"carte out"}));
    EXPECT_EQ(handle.streams.size(), 1u);
    auto* master = host->stream("carte", true);
    EXPECT_EQ(master->config.channels, 2);
    EXPECT_EQ(master->config.sample_rate, 44100u);
    EXPECT_EQ(master->config.buffer_frames, 0u);
}

// A master pair the device cannot hold falls back to pair 0. Pair 2 would need channels 5 and 6 of
// a device with 4, so the first pair plays. A mono device still shows 1-2.
TEST_F(Routing, MasterPairTable) {
    host->add_device(out_device("quatre", "Quatre", 4));
    host->add_device(out_device("mono", "Mono", 1));
    struct Case {
        std::string device;
        std::size_t pair;
        std::string status;
        // The pair that really plays, which differs from the requested one when that did not fit.
        std::size_t used;
    };
    const Case cases[] = {
        {"wasapi:carte", 3, "Carte 1-2 · 44100 Hz", 0},
        {"wasapi:quatre", 1, "Quatre 3-4 · 44100 Hz", 1},
        {"wasapi:quatre", 2, "Quatre 1-2 · 44100 Hz", 0},
        {"wasapi:mono", 0, "Mono 1-2 · 44100 Hz", 0},
        {"wasapi:mono", 1, "Mono 1-2 · 44100 Hz", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device + " " + std::to_string(c.pair));
        ASSERT_EQ(open(routing_with(c.device, c.pair)), std::nullopt);
        EXPECT_EQ(handle.status, c.status);
        // The routing kept in the handle holds the corrected pair, not the one asked for.
        EXPECT_EQ(handle.routing.master_pair, c.used);
        EXPECT_EQ(handle.routing.output, c.device);
        auto lock = handle.engine->lock();
        // The engine counts in channels where the routing counts in pairs: pair 1 starts at
        // channel 2.
        EXPECT_EQ(lock->master_offset, 2 * c.used);
    }
}

// On one card the master and the headphones need different pairs, and both are brought into range
// before they are compared. Headphone pair 2 on 4 channels becomes 0, meets master pair 0 and is
// refused with a warning while the master still plays.
TEST_F(Routing, SameCardHeadphonesTable) {
    host->add_device(out_device("quatre", "Quatre", 4));
    struct Case {
        std::string device;
        std::size_t master_pair, headphone_pair;
        std::string status;
        std::size_t route;
    };
    const std::string warn = " — casque : choisis une autre paire de canaux que le master";
    const Case cases[] = {
        {"wasapi:quatre", 0, 1, "Quatre 1-2 · casque 3-4 · 44100 Hz", 1},
        {"wasapi:quatre", 1, 0, "Quatre 3-4 · casque 1-2 · 44100 Hz", 1},
        {"wasapi:quatre", 1, 1, "Quatre 3-4 · 44100 Hz" + warn, 0},
        // The master pair 5 is clamped to 0, which the headphones then equal.
        {"wasapi:quatre", 5, 0, "Quatre 1-2 · 44100 Hz" + warn, 0},
        {"wasapi:quatre", 0, 2, "Quatre 1-2 · 44100 Hz" + warn, 0},
        {"wasapi:carte", 0, 0, "Carte 1-2 · 44100 Hz" + warn, 0},
        {"wasapi:carte", 0, 1, "Carte 1-2 · 44100 Hz" + warn, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        AudioRouting r = routing_with(c.device, c.master_pair);
        r.headphones = "";
        r.headphone_pair = c.headphone_pair;
        ASSERT_EQ(open(r), std::nullopt);
        EXPECT_EQ(handle.status, c.status);
        EXPECT_EQ(route_kind(handle), c.route);
        EXPECT_EQ(host->streams().size(), 1u) << "no second stream";
    }
    // The table checks the kind of route; this last opening checks where it points. Headphone pair
    // 1 has to start at channel 2.
    AudioRouting r = routing_with("wasapi:quatre");
    r.headphones = "";
    r.headphone_pair = 1;
    ASSERT_EQ(open(r), std::nullopt);
    auto lock = handle.engine->lock();
    EXPECT_EQ(std::get<HeadphoneRoute::Pair>(lock->headphones.route).first_channel, 2u);
}

// Trouble with the second device never fails the opening: the master plays alone and the reason
// goes after the dash in the status.
TEST_F(Routing, SecondHeadphoneDeviceTable) {
    host->add_device(out_device("casque", "Casque USB", 2));
    host->add_device(out_device("quatre", "Quatre", 4));
    host->add_device(out_device("lent", "Lent", 2));
    // This device runs at 48000 Hz alone while the master runs at 44100 Hz. Both must share one
    // rate, so it is refused.
    host->device("lent")->output_ranges = {fake_range(2, 48000, 48000)};
    host->add_device(out_device("i24", "Vingt-quatre", 2, 44100, SampleFormat::I24));
    host->add_device(out_device("casse", "Cassé", 2));
    host->device("casse")->build_error = "accès refusé";
    host->add_device(out_device("muet", "Muet", 2));
    // The list of ranges cannot be read, so no format can be chosen and the device's own message
    // is shown.
    host->device("muet")->output_ranges_error = "configurations illisibles";
    struct Case {
        std::string device;
        std::size_t pair;
        std::string status;
        std::size_t route;
    };
    const std::string base = "Carte 1-2";
    // Rows that succeed come before rows that fail on the same engine, so a ring left over from an
    // earlier row would show up as route 2 where 0 is expected.
    const Case cases[] = {
        {"wasapi:casque", 0, base + " · casque : Casque USB 1-2 · 44100 Hz", 2},
        {"wasapi:quatre", 1, base + " · casque : Quatre 3-4 · 44100 Hz", 2},
        {"wasapi:quatre", 3, base + " · casque : Quatre 1-2 · 44100 Hz", 2},
        {"wasapi:carte", 0, base + " · casque : Carte 1-2 · 44100 Hz", 2},  // same device: no check
        {"wasapi:absent", 0, base + " · 44100 Hz — sortie casque introuvable", 0},
        {"casque", 0, base + " · 44100 Hz — sortie casque introuvable", 0},
        {"wasapi:lent", 0, base + " · 44100 Hz — casque : cette sortie ne fonctionne pas à 44100 Hz", 0},
        {"wasapi:i24", 0, base + " · 44100 Hz — casque : format de sortie non géré : i24", 0},
        {"wasapi:casse", 0, base + " · 44100 Hz — casque : accès refusé", 0},
        {"wasapi:muet", 0, base + " · 44100 Hz — casque : configurations illisibles", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        AudioRouting r;
        r.headphones = c.device;
        r.headphone_pair = c.pair;
        ASSERT_EQ(open(r), std::nullopt);
        EXPECT_EQ(handle.status, c.status);
        EXPECT_EQ(route_kind(handle), c.route);
        // A headphone stream that could not be built leaves nothing behind besides the master.
        EXPECT_EQ(handle.streams.size(), c.route == 2 ? 2u : 1u);
        EXPECT_EQ(started().size(), handle.streams.size());
    }
}

// Checks both the status and which device channels reach the engine, by sending one frame through
// the input callback and reading it back from the ring.
TEST_F(Routing, InputTable) {
    host->add_device(in_device("micro", "Micro", 1));
    host->add_device(in_device("ligne", "Ligne", 4, SampleFormat::I16));
    host->add_device(in_device("f64", "Double", 2, SampleFormat::F64));
    host->add_device(in_device("lent", "Lent", 2));
    // Same rule as for headphones: the input has to support the master's 44100 Hz.
    host->device("lent")->input_ranges = {fake_range(2, 96000, 96000)};
    host->add_device(in_device("casse", "Cassé", 2));
    host->device("casse")->build_error = "occupé";
    host->add_device(in_device("muet", "Muet", 2));
    host->device("muet")->input_ranges_error = "illisible";
    host->set_default_input("micro");
    struct Case {
        std::string input;
        std::size_t channel;
        bool stereo;
        std::string status;
        // Zero-based device channels expected on each side. In mono both sides carry the same one.
        int left, right;  // -1: no input stream
    };
    const std::string base = "Carte 1-2";
    // The status repeats the channels asked for, while the capture stays within those the device
    // has. Channel 3 in stereo on a 4-channel device shows 4-5, but the right side would be
    // channel 4, so both sides read channel 3.
    const Case cases[] = {
        {"", 1, true, base + " · entrée : Micro 2-3 · 44100 Hz", 0, 0},
        {"", 0, false, base + " · entrée : Micro 1 · 44100 Hz", 0, 0},
        {"wasapi:ligne", 3, true, base + " · entrée : Ligne 4-5 · 44100 Hz", 3, 3},
        {"wasapi:ligne", 1, true, base + " · entrée : Ligne 2-3 · 44100 Hz", 1, 2},
        {"wasapi:ligne", 2, false, base + " · entrée : Ligne 3 · 44100 Hz", 2, 2},
        {"wasapi:absent", 0, false, base + " · 44100 Hz — entrée introuvable", -1, -1},
        {"wasapi:f64", 0, true, base + " · 44100 Hz — entrée : format d'entrée non géré : f64", -1, -1},
        {"wasapi:lent", 0, true, base + " · 44100 Hz — entrée : cette entrée ne fonctionne pas à 44100 Hz", -1, -1},
        {"wasapi:casse", 0, true, base + " · 44100 Hz — entrée : occupé", -1, -1},
        {"wasapi:muet", 0, true, base + " · 44100 Hz — entrée : illisible", -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        AudioRouting r;
        r.input = c.input;
        r.input_channel = c.channel;
        r.input_stereo = c.stereo;
        ASSERT_EQ(open(r), std::nullopt);
        EXPECT_EQ(handle.status, c.status);
        auto streams = host->streams();
        // A refused input is a warning like any other: the master is the one stream and the engine
        // holds no input ring.
        if (c.left < 0) {
            EXPECT_EQ(streams.size(), 1u);
            auto lock = handle.engine->lock();
            EXPECT_FALSE(lock->input.has_value());
            continue;
        }
        ASSERT_EQ(streams.size(), 2u);
        // The order of the host's streams is not relied on; with two open, the input is the one
        // that is not an output.
        FakeStream* in = streams[0]->is_output ? streams[1] : streams[0];
        ASSERT_FALSE(in->is_output);
        EXPECT_TRUE(in->started);
        // One device frame whose channel k holds (k + 1) / 8: the ring gets channels left, right.
        const std::size_t ch = in->config.channels;
        if (in->format == SampleFormat::I16) {
            std::vector<std::int16_t> frame(ch);
            // Full scale is 32768, so 4096 times (k + 1) gives the same eighths as the float
            // branch: channel 3 holds 16384, which is 0.5.
            for (std::size_t k = 0; k < ch; ++k) frame[k] = static_cast<std::int16_t>(4096 * (k + 1));
            in->pump_input(frame);
        } else {
            std::vector<float> frame(ch);
            for (std::size_t k = 0; k < ch; ++k) frame[k] = static_cast<float>(k + 1) / 8.0f;
            in->pump_input(frame);
        }
        auto lock = handle.engine->lock();
        ASSERT_TRUE(lock->input.has_value());
        float l = 0, rr = 0;
        ASSERT_TRUE(pop_frame(*lock->input, l, rr));
        // Eighths are exact in binary floating point and in the conversion from 16 bits, so plain
        // equality is enough.
        EXPECT_EQ(l, static_cast<float>(c.left + 1) / 8.0f);
        EXPECT_EQ(rr, static_cast<float>(c.right + 1) / 8.0f);
    }
    // No default input device.
    host->set_default_input(std::nullopt);
    AudioRouting r;
    r.input = "";
    ASSERT_EQ(open(r), std::nullopt);
    EXPECT_EQ(handle.status, base + " · 44100 Hz — entrée introuvable");
}

// Warnings appear in the order they arise: the missing input is found while streams are being
// built, the headphone failure comes at the start, so it is last. The headphones stay in the first
// part of the status because their stream was built.
TEST_F(Routing, WarningsJoinAndStartFailuresAreWarnings) {
    host->add_device(out_device("casque", "Casque", 2));
    host->device("casque")->start_error = "le casque ne démarre pas";
    AudioRouting r;
    r.headphones = "wasapi:casque";
    r.input = "wasapi:absent";
    ASSERT_EQ(open(r), std::nullopt);
    EXPECT_EQ(handle.status, "Carte 1-2 · casque : Casque 1-2 · 44100 Hz — entrée introuvable ; le casque ne démarre pas");
    EXPECT_EQ(handle.streams.size(), 2u) << "a stream that did not start is kept";
}

TEST_F(Routing, UnreadableNameShowsCarteSon) {
    // With no readable name the status shows a generic one and the opening goes on.
    host->device("carte")->name.reset();
    ASSERT_EQ(open({}), std::nullopt);
    EXPECT_EQ(handle.status, "carte son 1-2 · 44100 Hz");
}

// ---- errors ----

TEST_F(Routing, ErrorTableLeavesNoStreamAndTheOldStatus) {
    host->add_device(out_device("sansconf", "Sans", 2));
    // The master's rate comes from the device's default configuration, so an unreadable default
    // stops the opening.
    host->device("sansconf")->default_config_error = "configuration par défaut illisible";
    host->add_device(out_device("sansplages", "Sans", 2));
    host->device("sansplages")->output_ranges_error = "plages illisibles";
    host->add_device(out_device("autretaux", "Autre", 2, 96000));
    // The default rate of 96000 Hz lies outside the only range, 44100 to 48000 Hz, so no range can
    // be chosen.
    host->device("autretaux")->output_ranges = {fake_range(2, 44100, 48000)};
    host->add_device(out_device("i24", "I24", 2, 44100, SampleFormat::I24));
    host->add_device(out_device("u8", "U8", 2, 44100, SampleFormat::U8));
    host->add_device(out_device("casse", "Cassé", 2));
    host->device("casse")->build_error = "construction refusée";
    host->add_device(out_device("bloque", "Bloqué", 2));
    // For the master a failed start is an error that ends the opening, unlike the headphones,
    // where it is a warning.
    host->device("bloque")->start_error = "démarrage refusé";
    struct Case {
        std::optional<std::string> output;
        std::string error;
    };
    // An id must name this host and an existing device: one without the host part, or with another
    // host's name, is not found, just like an unknown device.
    const Case cases[] = {
        {"wasapi:absent", "sortie son introuvable (débranchée ?)"},
        {"", "sortie son introuvable (débranchée ?)"},
        {"carte", "sortie son introuvable (débranchée ?)"},
        {"alsa:carte", "sortie son introuvable (débranchée ?)"},
        {"wasapi:sansconf", "configuration par défaut illisible"},
        {"wasapi:sansplages", "plages illisibles"},
        {"wasapi:autretaux", "configuration de sortie introuvable"},
        {"wasapi:i24", "format de sortie non géré : i24"},
        {"wasapi:u8", "format de sortie non géré : u8"},
        {"wasapi:casse", "construction refusée"},
        {"wasapi:bloque", "démarrage refusé"},
    };
    // A first good opening gives the status, routing and rate that each failure below has to leave
    // as they were.
    ASSERT_EQ(open({}), std::nullopt);
    const std::string status = handle.status;
    const AudioRouting routing = handle.routing;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        AudioRouting r = routing_with(c.output);
        r.headphones = "";
        r.headphone_pair = 1;
        EXPECT_EQ(open(r), c.error);
        // The old streams are gone even though the opening failed: they are released before the
        // new ones are tried, so a failure leaves silence and not the previous sound.
        EXPECT_TRUE(host->streams().empty());
        EXPECT_TRUE(handle.streams.empty());
        EXPECT_EQ(handle.status, status);
        EXPECT_EQ(handle.routing, routing);
        EXPECT_EQ(handle.sample_rate, 44100u);
        // Puts streams back so that the next row again starts from a playing engine and has
        // something to release.
        ASSERT_EQ(open({}), std::nullopt);
    }
    host->set_default_output(std::nullopt);
    // Asking for the default when there is none has its own message, distinct from a chosen device
    // that is missing.
    EXPECT_EQ(open({}), "aucune sortie son");
    EXPECT_TRUE(host->streams().empty());
}

TEST_F(Routing, UnusableEngineLockIsReportedAndLeavesTheEngineAlone) {
    host->add_device(out_device("casque", "Casque", 2));
    // From here the engine's lock cannot be used, so the opening has to give up with an error and
    // leave no stream, the headphone one included.
    handle.engine->poison();
    AudioRouting r;
    r.headphones = "wasapi:casque";
    EXPECT_EQ(open(r), "moteur son bloqué");
    EXPECT_TRUE(host->streams().empty());
}

// The engine receives its new route before the master stream is built, and a failed build does not
// undo it. The next successful opening writes the route again.
TEST_F(Routing, MasterBuildFailureKeepsTheNewRouteInTheEngine) {
    host->add_device(out_device("quatre", "Quatre", 4));
    host->device("quatre")->build_error = "refusé";
    AudioRouting r = routing_with("wasapi:quatre", 1);
    r.headphones = "";
    r.headphone_pair = 0;
    EXPECT_EQ(open(r), "refusé");
    EXPECT_TRUE(host->streams().empty());
    auto lock = handle.engine->lock();
    // Master pair 1 starts at channel 2, and index 1 of the route is a pair on the same card.
    EXPECT_EQ(lock->master_offset, 2u);
    EXPECT_EQ(lock->headphones.route.index(), 1u);
}

// A failed opening leaves no stream; the last routing that opened can be opened again.
TEST_F(Routing, ReopeningTheLastRoutingAfterAFailure) {
    host->add_device(out_device("quatre", "Quatre", 4));
    ASSERT_EQ(open(routing_with("wasapi:quatre", 1)), std::nullopt);
    // A failed opening does not replace the remembered routing, which is why the reopening below
    // returns to the 4-channel device.
    EXPECT_EQ(open(routing_with("wasapi:absent")), "sortie son introuvable (débranchée ?)");
    EXPECT_TRUE(host->streams().empty());
    EXPECT_EQ(reopen_last_routing(handle), std::nullopt);
    EXPECT_EQ(handle.status, "Quatre 3-4 · 44100 Hz");
    EXPECT_EQ(started(), (std::vector<std::string>{"quatre out"}));
    host->remove_device("quatre");
    EXPECT_EQ(open(routing_with("wasapi:absent")), "sortie son introuvable (débranchée ?)");
    EXPECT_EQ(reopen_last_routing(handle), "sortie son introuvable (débranchée ?)");
    // When reopening fails too, its error becomes the status, whereas a plain failed opening keeps
    // the old text.
    EXPECT_EQ(handle.status, "sortie son introuvable (débranchée ?)");
}

// ---- fallback ----

TEST(EngineNew, FallsBackToTheDefaultRouting) {
    auto host = std::make_shared<FakeAudioHost>();
    platform::ScopedAudioHost scope(host);
    host->add_device(out_device("carte", "Carte", 2, 48000));
    host->set_default_output("carte");

    // The result is either a working handle or an error text, so the test asks which one it holds
    // before reading it.
    auto ok = engine_new(routing_with("wasapi:carte"));
    ASSERT_TRUE(std::holds_alternative<EngineHandle>(ok));
    EXPECT_EQ(std::get<EngineHandle>(ok).status, "Carte 1-2 · 48000 Hz");
    EXPECT_EQ(std::get<EngineHandle>(ok).sample_rate, 48000u);
    // Assigning a string destroys the handle held until now and its streams, so the stream count
    // further down concerns the next engine alone.
    ok = std::string();

    auto fallback = engine_new(routing_with("wasapi:debranchee"));
    ASSERT_TRUE(std::holds_alternative<EngineHandle>(fallback));
    auto& handle = std::get<EngineHandle>(fallback);
    EXPECT_EQ(handle.status, "Carte 1-2 · 48000 Hz — réglages son inutilisables : sortie son introuvable (débranchée ?)");
    // The handle reports the default routing that plays, not the saved one that failed.
    EXPECT_EQ(handle.routing, AudioRouting{});
    EXPECT_EQ(host->streams().size(), 1u);
    fallback = std::string();
    EXPECT_TRUE(host->streams().empty()) << "releasing the handle stops its streams";

    host->set_default_output(std::nullopt);
    auto none = engine_new(routing_with("wasapi:debranchee"));
    ASSERT_TRUE(std::holds_alternative<std::string>(none));
    // When the fallback fails as well, both errors are given, the saved routing's first.
    EXPECT_EQ(std::get<std::string>(none), "sortie son introuvable (débranchée ?) ; aucune sortie son");
    // The default routing is not tried twice, and one error is said once.
    EXPECT_EQ(std::get<std::string>(engine_new({})), "aucune sortie son");
}

// ---- order of the steps ----

TEST_F(Routing, OrderOfStopsLookupsLockBuildsAndStarts) {
    // A first opening is needed so that the second has three streams to release.
    const AudioRouting r = open_headphones_and_micro();

    // At each build and start, note whether the audio thread could take the lock, what
    // the engine holds then, and which streams run.
    std::vector<std::string> notes;
    host->on_event = [&](const std::string& e) {
        // Lookups and releases are left out of the notes; the releases are checked separately
        // through the event list.
        if (e.rfind("build", 0) != 0 && e.rfind("start", 0) != 0) return;
        bool rendered = false;
        std::vector<float> buf(4);
        // The attempt runs on its own thread because the audio callback does too: the question is
        // whether a thread other than the one opening the devices can get the lock at that moment.
        std::thread audio([&] { rendered = handle.engine->try_render(buf, 2); });
        audio.join();
        auto lock = handle.engine->lock();
        notes.push_back(e + (rendered ? "" : " locked") +
                        (lock->headphones.route.index() == 2 ? " ring" : " noring") +
                        (lock->input ? " input" : " noinput"));
    };
    // Rewire to nothing first so that a ring seen later is the new one.
    {
        // The braces let go of the lock before the opening, which needs it to install the new
        // routes.
        auto lock = handle.engine->lock();
        lock->headphones = HeadphoneRoute::None{};
        lock->input.reset();
    }
    // Drops the events of the first opening so that the releases of the second are at the front.
    host->clear_events();
    ASSERT_EQ(open(r), std::nullopt);
    // The callback refers to this test's local list, so it is removed once the opening is done.
    host->on_event = nullptr;
    auto events = host->events();
    // Stops the test here if there are fewer events, since the next lines index the first three.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0], "release carte");
    EXPECT_EQ(events[1], "release casque");
    EXPECT_EQ(events[2], "release micro");
    // Headphones and input are built while the engine still has no route to them, then the engine
    // is wired, and the master is built after that. The master starts first, so the ring is being
    // filled before the headphones read it. No note says "locked", so rendering was possible at
    // each step.
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "build output casque noring noinput",
                         "build input micro noring noinput",
                         "build output carte ring input",
                         "start carte ring input",
                         "start casque ring input",
                         "start micro ring input",
                     }));
    EXPECT_EQ(handle.status, "Carte 1-2 · casque : Casque 1-2 · entrée : Micro 1 · 44100 Hz");
}

// ---- what the streams play ----

TEST_F(Routing, MasterAndSameCardHeadphonesPlayOnTheirPairs) {
    host->add_device(out_device("quatre", "Quatre", 4, 44100, SampleFormat::I16));
    AudioRouting r = routing_with("wasapi:quatre", 1);
    r.headphones = "";
    r.headphone_pair = 0;
    ASSERT_EQ(open(r), std::nullopt);
    play_tone_on_deck_a();
    send_engine_command(handle.commands, cmd::SetPfl{0, true});
    send_engine_command(handle.commands, cmd::SetCueMix{0.0f});
    auto* master = host->stream("quatre", true);
    ASSERT_TRUE(master);
    EXPECT_EQ(master->format, SampleFormat::I16);
    std::array<int, 4> peak{};
    // Eight blocks of 512 frames are about 93 ms at 44100 Hz, some 40 periods of the tone, which
    // leaves room for any ramp at the start.
    for (int b = 0; b < 8; ++b) {
        auto out = master->pump_output_as<std::int16_t>(512);
        // Samples are interleaved by 4, so the index modulo 4 is the channel.
        for (std::size_t i = 0; i < out.size(); ++i) peak[i % 4] = std::max(peak[i % 4], std::abs(int(out[i])));
    }
    // 3000 is about 0.09 of full scale: clearly sound, with a wide margin below the tone's
    // amplitude of 0.5.
    for (int ch = 0; ch < 4; ++ch) EXPECT_GT(peak[ch], 3000) << "channel " << ch;
}

// The headphone device has its own stream, fed from the ring that the master's rendering fills;
// pair 1 puts it on channels 3-4.
TEST_F(Routing, SecondDeviceHeadphonesReadTheRing) {
    host->add_device(out_device("casque", "Casque", 4, 44100, SampleFormat::U16));
    AudioRouting r;
    r.headphones = "wasapi:casque";
    r.headphone_pair = 1;
    ASSERT_EQ(open(r), std::nullopt);
    play_tone_on_deck_a();
    send_engine_command(handle.commands, cmd::SetPfl{0, true});
    auto* master = host->stream("carte", true);
    auto* phones = host->stream("casque", true);
    ASSERT_TRUE(master && phones);
    EXPECT_EQ(phones->config.channels, 4);
    std::array<int, 4> dev{};
    for (int b = 0; b < 8; ++b) {
        // The master goes first in each round: its callback produces the headphone samples, and
        // without it the ring would have nothing to give.
        master->pump_output(512);
        auto out = phones->pump_output_as<std::uint16_t>(512);
        // Silence in unsigned 16-bit is 32768, so the level is the distance from that value.
        for (std::size_t i = 0; i < out.size(); ++i) dev[i % 4] = std::max(dev[i % 4], std::abs(int(out[i]) - 32768));
    }
    // The channels outside the chosen pair stay exactly at the midpoint.
    EXPECT_EQ(dev[0], 0);
    EXPECT_EQ(dev[1], 0);
    EXPECT_GT(dev[2], 3000);
    EXPECT_GT(dev[3], 3000);
}

TEST_F(Routing, StreamErrorsGoToTheStandardErrorStream) {
    host->add_device(in_device("micro", "Micro", 2));
    AudioRouting r;
    r.input = "wasapi:micro";
    ASSERT_EQ(open(r), std::nullopt);
    ::testing::internal::CaptureStderr();
    // Raised without the flag that marks a stream as lost, so the error is written out and the
    // stream goes on. The prefix tells an output from an input.
    host->stream("carte", true)->raise_error("périphérique perdu");
    host->stream("micro", false)->raise_error("débordement");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "son : périphérique perdu\nentrée son : débordement\n");
    EXPECT_TRUE(host->stream("carte", true)->started) << "the stream keeps running";
}

// ---- streams lost while they play ----

// A headphone device or an input that the layer loses goes, named in the status, and the
// master plays on; the master lost takes every stream with it and stops the decks where
// they were heard; the next opening brings all back.
TEST_F(Routing, ALostStreamIsReleasedAndToldAndTheMasterTakesEverythingWithIt) {
    const AudioRouting r = open_headphones_and_micro();
    const std::string status = "Carte 1-2 · casque : Casque 1-2 · entrée : Micro 1 · 44100 Hz";
    ASSERT_EQ(handle.status, status);
    play_tone_on_deck_a();
    // Both outputs render once before the first check, so the streams count as playing and nothing
    // is reported lost.
    for (auto* s : host->streams())
        if (s->is_output) s->pump_output(256);
    EXPECT_TRUE(watch_streams(handle, host->now()).parts_lost.empty()) << "all play";

    ::testing::internal::CaptureStderr();
    // The second argument marks the stream as lost. The callback just records it; the release and
    // the status text come from the next call to watch_streams().
    host->stream("casque", true)->raise_error("casque débranché", true);
    StreamsLook look = watch_streams(handle, host->now());
    EXPECT_FALSE(look.output_lost);
    EXPECT_EQ(look.parts_lost, std::vector<StreamRole>{StreamRole::Headphones});
    EXPECT_EQ(handle.status, status + " — casque perdu");
    EXPECT_EQ(host->stream("casque", true), nullptr) << "released";
    // This loss comes without any message, so it has to be noticed from the stream's state, and
    // the captured error text below has no line for it.
    host->stream("micro", false)->stop_by_layer();
    look = watch_streams(handle, host->now());
    EXPECT_EQ(look.parts_lost, std::vector<StreamRole>{StreamRole::Input});
    // Losses add up in the status, joined like the opening's warnings.
    EXPECT_EQ(handle.status, status + " — casque perdu ; entrée perdue");
    ASSERT_EQ(handle.streams.size(), 1u);
    EXPECT_EQ(host->stream("carte", true)->pump_output_as<float>(256)[0] != 0.0f, true) << "the master plays on";
    EXPECT_FALSE(handle.output_lost);

    // Taken before the master is lost, to check that the deck stops at the place last heard and
    // does not jump.
    const double heard = handle.meters->decks[0].position.load();
    host->stream("carte", true)->raise_error("carte débranchée", true);
    look = watch_streams(handle, host->now());
    EXPECT_TRUE(look.output_lost);
    EXPECT_TRUE(handle.output_lost);
    // Losing the master releases whatever is left, since no other stream can drive the engine.
    EXPECT_TRUE(host->streams().empty());
    EXPECT_FALSE(handle.meters->decks[0].playing.load());
    EXPECT_EQ(handle.meters->decks[0].position.load(), heard);
    // The device name is still available after its stream is gone.
    EXPECT_EQ(lost_output_text(handle), "Pas de son : sortie perdue (Carte) — SON… puis Appliquer");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "son : casque débranché\nson : carte débranchée\n");

    // The streams were lost but the devices are still on the host, so the same routing opens in
    // full and clears both the flag and the warnings.
    ASSERT_EQ(open(r), std::nullopt);
    EXPECT_FALSE(handle.output_lost);
    EXPECT_EQ(handle.status, status);
    EXPECT_EQ(handle.streams.size(), 3u);
}

// ---- rate changes ----

TEST_F(Routing, TheMasterRateRetunesTheEngineOnlyWhenItChanges) {
    // A change of rate resizes the effect lines; an opening at the same rate must leave them
    // alone, or a sounding echo would be cut.
    host->add_device(out_device("rapide", "Rapide", 2, 48000));
    ASSERT_EQ(open({}), std::nullopt);
    {
        auto lock = handle.engine->lock();
        EXPECT_EQ(lock->sample_rate, 44100.0f);
        // 211680 frames are 4.8 s at 44100 Hz. The same 4.8 s at 48000 Hz make 230400, the size
        // expected after the change.
        EXPECT_EQ(lock->decks[0].fx.delay_line.size(), 211680u);
    }
    ASSERT_EQ(open(routing_with("wasapi:rapide")), std::nullopt);
    EXPECT_EQ(handle.status, "Rapide 1-2 · 48000 Hz");
    EXPECT_EQ(handle.sample_rate, 48000u);
    {
        auto lock = handle.engine->lock();
        EXPECT_EQ(lock->sample_rate, 48000.0f);
        EXPECT_EQ(lock->decks[1].fx.delay_line.size(), 230400u);
        // A mark left in the line: it would be lost if the next opening cleared or rebuilt it.
        lock->decks[0].fx.delay_line[7].left = 0.25f;  // a ringing line
    }
    ASSERT_EQ(open(routing_with("wasapi:rapide")), std::nullopt);
    auto lock = handle.engine->lock();
    EXPECT_EQ(lock->decks[0].fx.delay_line[7].left, 0.25f) << "same rate: the lines are kept";
}

// ---- configuration choice, lookup, lists ----

TEST(ChooseStreamConfig, RateRangeThenChannelsThenF32ThenLater) {
    using F = SampleFormat;
    // Puts a number in the buffer limit, which this choice does not weigh, so that the chosen
    // range can be told from otherwise equal ones.
    auto r = [](std::uint16_t ch, std::uint32_t lo, std::uint32_t hi, F f, std::uint32_t buf) {
        auto x = fake_range(ch, lo, hi, f);
        x.buffer_size.max = buf;
        return x;
    };
    struct Case {
        std::vector<platform::SupportedConfigRange> ranges;
        std::uint32_t rate;
        std::optional<std::uint32_t> chosen_tag;  // buffer max used as a tag
    };
    // The rate excludes first: 8 channels at 96000 Hz lose to 2 at 48000 Hz. Then more channels
    // win, even in I16 over F32; at equal channels F32 wins; and between equals the later range is
    // taken.
    const Case cases[] = {
        {{r(2, 44100, 48000, F::F32, 1), r(8, 96000, 96000, F::F32, 2)}, 48000, 1},
        {{r(2, 44100, 48000, F::F32, 1), r(4, 8000, 48000, F::I16, 2)}, 48000, 2},
        {{r(2, 44100, 48000, F::I16, 1), r(2, 44100, 48000, F::F32, 2), r(2, 44100, 48000, F::I32, 3)}, 44100, 2},
        {{r(2, 44100, 48000, F::F32, 1), r(2, 44100, 48000, F::F32, 2)}, 44100, 2},
        {{r(2, 44100, 44100, F::F32, 1)}, 44100, 1},
        {{r(2, 44100, 44100, F::F32, 1)}, 48000, std::nullopt},
        {{}, 48000, std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        auto chosen = choose_stream_config(cases[i].ranges, cases[i].rate);
        // Fatal on a mismatch, because the lines below read both the choice and its expected tag.
        ASSERT_EQ(chosen.has_value(), cases[i].chosen_tag.has_value());
        if (!chosen) continue;
        EXPECT_EQ(chosen->buffer_size.max, *cases[i].chosen_tag);
        // The result carries the rate asked for, not a limit of the range it came from.
        EXPECT_EQ(chosen->sample_rate, cases[i].rate);
    }
}

TEST(FindAudioDevice, HostPartWithoutRegardToCase) {
    auto host = std::make_shared<FakeAudioHost>();
    platform::ScopedAudioHost scope(host);
    // An id with dots and braces is matched as plain text after the host part. Only the host part
    // ignores case; one different character in the rest is enough to miss.
    host->add_device(out_device("{0.0.0.0}.{abc}", "Carte", 2));
    EXPECT_TRUE(find_audio_device("wasapi:{0.0.0.0}.{abc}"));
    EXPECT_TRUE(find_audio_device("WASAPI:{0.0.0.0}.{abc}"));
    EXPECT_TRUE(find_audio_device("WaSaPi:{0.0.0.0}.{abc}"));
    EXPECT_FALSE(find_audio_device("{0.0.0.0}.{abc}"));
    EXPECT_FALSE(find_audio_device("alsa:{0.0.0.0}.{abc}"));
    EXPECT_FALSE(find_audio_device("wasapi:{0.0.0.0}.{abd}"));
    EXPECT_FALSE(find_audio_device(""));
}

TEST(ListAudioDevices, EntriesByDirectionWithTheirLargestChannelCount) {
    auto host = std::make_shared<FakeAudioHost>();
    platform::ScopedAudioHost scope(host);
    // The largest range, 8 channels, sits between the smaller ones, so taking the first or the
    // last would give the wrong count.
    auto duplex = out_device("duplex", "Duplex", 2);
    duplex.output_ranges.push_back(fake_range(8, 44100, 48000));
    duplex.output_ranges.push_back(fake_range(4, 44100, 48000));
    // A device that works both ways is listed in both directions, each with its own channel count.
    duplex.input = true;
    duplex.input_ranges = {fake_range(1, 44100, 48000), fake_range(2, 44100, 48000)};
    host->add_device(duplex);
    auto anonymous = out_device("anonyme", "", 6);
    // Without a name the id is shown in its place, so the device can still be chosen.
    anonymous.name.reset();
    host->add_device(anonymous);
    auto hidden = out_device("cache", "Caché", 2);
    // A device whose id cannot be read is left out, as a routing would have no way to refer to it.
    hidden.id_readable = false;
    host->add_device(hidden);
    auto empty = out_device("vide", "Vide", 2);
    // No range in a direction means no entry there, and ranges that cannot be read, as for the
    // next device, have the same effect.
    empty.output_ranges.clear();
    host->add_device(empty);
    auto broken = out_device("casse", "Cassé", 2);
    broken.output_ranges_error = "illisible";
    host->add_device(broken);
    host->add_device(in_device("micro", "Micro", 1));

    auto lists = list_audio_devices();
    EXPECT_EQ(lists.outputs, (std::vector<AudioDeviceInfo>{{"wasapi:duplex", "Duplex", 8},
                                                           {"wasapi:anonyme", "wasapi:anonyme", 6}}));
    EXPECT_EQ(lists.inputs,
              (std::vector<AudioDeviceInfo>{{"wasapi:duplex", "Duplex", 2}, {"wasapi:micro", "Micro", 1}}));

    // A failed enumeration gives two empty lists and no error to handle.
    host->set_enumeration_error("énumération impossible");
    lists = list_audio_devices();
    EXPECT_TRUE(lists.outputs.empty());
    EXPECT_TRUE(lists.inputs.empty());
}

// Opens the headphone side alone. An unfit pair falls back to channel 0, and errors come without
// the "casque : " prefix that the status adds.
TEST(OpenRingOutput, FirstChannelAndErrors) {
    auto host = std::make_shared<FakeAudioHost>();
    platform::ScopedAudioHost scope(host);
    host->add_device(out_device("quatre", "Quatre", 4));
    host->add_device(out_device("mono", "Mono", 1));
    host->add_device(out_device("i24", "I24", 2, 44100, SampleFormat::I24));
    struct Case {
        std::string device;
        std::size_t pair;
        // Either the first channel expected or the error text; the type held decides which branch
        // is checked.
        std::variant<std::size_t, std::string> result;
    };
    const Case cases[] = {
        {"wasapi:quatre", 1, std::size_t{2}},
        {"wasapi:quatre", 3, std::size_t{0}},
        {"wasapi:mono", 1, std::size_t{0}},
        {"wasapi:quatre", 0, std::size_t{0}},
        {"wasapi:i24", 0, std::string("format de sortie non géré : i24")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device + " " + std::to_string(c.pair));
        // A new ring for each row, because the consumer end is moved into the stream.
        auto [producer, consumer] = SampleRing::create(64);
        auto opened = open_ring_output(*find_audio_device(c.device), 44100, c.pair, std::move(consumer));
        if (auto* first = std::get_if<std::size_t>(&c.result)) {
            ASSERT_TRUE(std::holds_alternative<RingOutput>(opened));
            EXPECT_EQ(std::get<RingOutput>(opened).first_channel, *first);
            // Starting is left to the caller, which lets the full opening start the master before
            // the headphones.
            EXPECT_FALSE(host->streams().back()->started) << "built, not started";
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(opened));
            EXPECT_EQ(std::get<std::string>(opened), std::get<std::string>(c.result));
        }
    }
    auto [producer, consumer] = SampleRing::create(64);
    // 22050 times 20 is 441000 Hz, above the 192000 Hz limit of the fake range, so no
    // configuration fits.
    auto opened = open_ring_output(*find_audio_device("wasapi:quatre"), 22050 * 20, 0, std::move(consumer));
    ASSERT_TRUE(std::holds_alternative<std::string>(opened));
    EXPECT_EQ(std::get<std::string>(opened), "cette sortie ne fonctionne pas à 441000 Hz");
}
