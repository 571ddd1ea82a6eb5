#pragma once
// The heaviest engine a DJ sets up: both decks playing `track` key-locked at +6 % with
// everything on (three-band and graphic equalisers on both decks, the three effects on deck
// A), deck B a little further in, on an engine retuned for `rate`.
#include <array>

#include "engine/engine.h"

namespace quorvane::bench {

inline EngineHandle key_locked_set(std::uint32_t rate, const SharedTrackAudio& track) {
    EngineHandle handle = Engine::build();
    {
        auto engine = handle.engine->lock();
        engine->change_sample_rate(float(rate));
    }
    for (std::uint64_t d = 0; d < 2; ++d) {
        send_engine_command(handle.commands, cmd::LoadTrack{d, track});
        send_engine_command(handle.commands, cmd::SetSpeed{d, 1.06});
        send_engine_command(handle.commands, cmd::SetKeyLock{d, true, make_time_stretcher(rate)});
        send_engine_command(handle.commands, cmd::SetEq{d, {3.0f, -2.0f, 1.0f}});
        std::array<float, EQ_BAND_COUNT> g{};
        g.fill(2.0f);
        send_engine_command(handle.commands, cmd::SetGraphicEq{d, true, g});
        FxSettings fx;
        fx.on = {d == 0, d == 0, d == 0};
        send_engine_command(handle.commands, cmd::SetFx{d, fx});
        send_engine_command(handle.commands, cmd::Seek{d, d == 0 ? 0.0 : 123456.0});
        send_engine_command(handle.commands, cmd::SetPlaying{d, true});
    }
    return handle;
}

}  // namespace quorvane::bench
