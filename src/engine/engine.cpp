/*
 * Carries the engine from queued commands to published meters. Each render first retries objects
 * waiting to be handed back, then applies the commands, renders the decks into their scratch
 * blocks, mixes them and publishes. Tracks and stretchers replaced by a command leave through the
 * release channel or a small waiting room, and a command that would overflow both is held together
 * with all that follow it. Deck positions run ahead of what is heard while the stretcher is
 * active, so handlers convert to the audible position before they change the state it is computed
 * from. Access goes through a mutex which refuses further use after an exception.
 */
#include "engine/engine.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <type_traits>

#include "engine/fx/denormals.h"

namespace quorvane {

namespace {
// Joins several lambdas into one visitor for `std::visit`. Without a catch-all, as in `apply`, an
// alternative that no lambda accepts fails to compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;
}  // namespace

// ---- Deck ----

void Deck::set_eq(const std::array<float, EQ_THREE_BANDS>& gains_db, float rate) {
    design_three_band(eq_filters, gains_db, rate);
    // Kept so that `change_sample_rate` can design the same curve again for another rate.
    eq_gains = gains_db;
    // Flat gains let `render_deck` skip the filters altogether.
    eq_bypass = eq_gains_flat(gains_db.data(), gains_db.size());
}

void Deck::set_graphic_eq(const std::array<float, EQ_BAND_COUNT>& gains_db, bool on, float rate) {
    design_graphic_eq(geq_filters, gains_db, rate);
    geq_gains = gains_db;
    geq_on = on;
    // Independent of the on switch: `render_deck` runs this equaliser only when it is on and its
    // gains are not flat.
    geq_bypass = eq_gains_flat(gains_db.data(), gains_db.size());
}

// Track frames covered by one engine frame, negative when moving backwards. A 44100 Hz track in a
// 48000 Hz engine at speed 1 gives 0.91875. The track is read without a check, so the deck must
// hold one.
double Deck::stretch_step(float engine_rate) const {
    const double step = double(track->sample_rate) / double(engine_rate) * speed;
    return moving_backwards() ? -step : step;
}

// How far, in track frames, the position is ahead of the sound heard. A pending restart gives 0,
// since the position is then already the audible one. A standing deck counts the tail still
// playing out, which `render_deck` shortens frame by frame. Otherwise it is the stretcher's full
// delay: 4800 frames at a step of 0.91875 make 4410.
double Deck::stretch_latency(float engine_rate) const {
    if (!key_lock_running() || stretch_restart) return 0.0;
    if (silent()) return double(tail_frames) * tail_step;
    const std::uint64_t latency = stretcher->input_latency() + stretcher->output_latency();
    return double(latency) * stretch_step(engine_rate);
}

// Moving backwards the latency is negative, so the subtraction puts the audible position after the
// read position, which is where the sound still comes from.
double Deck::audible_position(float engine_rate) const {
    return clamp_position(position - stretch_latency(engine_rate));
}

double Deck::clamp_position(double position) const {
    // A non-number lands on 0, like any position below the start.
    if (!(position > 0.0)) return 0.0;
    return std::min(position, last_position());
}

double Deck::last_position() const {
    // The test for 0 comes before the subtraction, as an unsigned count would wrap round. A track
    // of 1000 frames ends at 999, the same place where `render_deck` stops a deck.
    if (!track || track->frames == 0) return 0.0;
    return double(track->frames - 1);
}

// ---- construction ----

Engine::Engine(EngineCommandReceiver commands, ReleaseSender release,
               std::shared_ptr<EngineMeters> meters_block, std::shared_ptr<SharedLevel> master,
               std::shared_ptr<SharedLevel> input_lvl, TimeStretcherFactory factory)
    : release_tx(std::move(release)),
      commands_rx(std::move(commands)),
      meters(std::move(meters_block)),
      master_level(std::move(master)),
      input_level(std::move(input_lvl)),
      stretcher_factory(std::move(factory)) {
    // Reserving here lets `render_deck` and `apply_key_lock` resize these blocks without
    // allocating. The room is counted in samples, so it holds half as many stereo frames; a larger
    // block would make the vector grow during a render.
    for (std::size_t d = 0; d < DECK_COUNT; ++d) {
        scratch[d].reserve(ENGINE_BLOCK_ROOM);
        stretch_out[d].reserve(ENGINE_BLOCK_ROOM);
    }
}

EngineHandle Engine::build() { return build(make_time_stretcher); }

// Creates both channels and splits their ends: the engine receives commands and sends releases,
// the handle does the opposite. Meters and levels are shared by both sides.
EngineHandle Engine::build(TimeStretcherFactory stretcher_factory) {
    EngineChannels channels = EngineChannels::create();
    auto meters = std::make_shared<EngineMeters>();
    auto master_level = std::make_shared<SharedLevel>();
    auto input_level = std::make_shared<SharedLevel>();

    EngineHandle handle;
    // The shared blocks are copied into the engine here and moved into the handle only afterwards;
    // the other order would give the engine null pointers.
    handle.engine = std::make_shared<EngineMutex>(std::move(channels.command_rx), std::move(channels.release_tx),
                                                  meters, master_level, input_level,
                                                  std::move(stretcher_factory));
    handle.commands = std::move(channels.command_tx);
    handle.released = std::move(channels.release_rx);
    handle.meters = std::move(meters);
    handle.master_level = std::move(master_level);
    handle.input_level = std::move(input_level);
    return handle;
}

EngineHandle::~EngineHandle() {
    // The streams go first: their callbacks stop before the engine and channels are released.
    streams.clear();
}

// ---- the sample-rate change rule ----

bool Engine::change_sample_rate(float rate) {
    // Differences under half a hertz are ignored, such as 48000 against 48000.3. Written as a
    // negated `>=`, the test also turns away a rate that is not a number. The result tells whether
    // anything was redesigned.
    if (!(std::fabs(rate - sample_rate) >= 0.5f)) return false;
    sample_rate = rate;
    for (Deck& deck : decks) {
        deck.set_eq(deck.eq_gains, rate);
        deck.set_graphic_eq(deck.geq_gains, deck.geq_on, rate);
        deck.analyser_filters = design_band_analyser(rate);
        deck.fx.rebuild(rate);
        if (deck.stretcher) {
            // Cuts the rate to whole hertz, 44100.7 becoming 44100. Both ends are handled first
            // because converting a float outside the range of the integer type is undefined.
            const auto whole_hz = rate >= 4294967295.0f ? std::uint32_t(4294967295u)
                                  : rate > 0.0f        ? std::uint32_t(rate)
                                                       : std::uint32_t(0);
            // The old stretcher is destroyed right here and does not pass through the release
            // channel, so this belongs on a thread that may free memory. Without a factory the
            // deck is left with none, and the key lock steps check for that.
            TimeStretcherPtr replacement = stretcher_factory ? stretcher_factory(whole_hz) : nullptr;
            deck.stretcher = std::move(replacement);
            // `give_transpose` compares with this value, so the next transposition that differs
            // from 1 by more than 1e-5 is sent to the new stretcher.
            deck.last_transpose = 1.0f;
        }
    }
    return true;
}

// ---- commands ----

namespace {
// Empty means either no alternative or a null pointer, the state left after a move.
bool holds_something(const Released& item) {
    return std::visit(Overloaded{[](const std::monostate&) { return false; },
                                 [](const auto& owned) { return owned != nullptr; }},
                      item);
}
}  // namespace

// The caller made sure there is a place (must_wait): the channel, else the waiting room.
void Engine::hand_back(Released item) {
    if (!holds_something(item)) return;
    // Only a full channel leads on to the waiting room. If no slot were free there, the item would
    // be destroyed on return, on the rendering thread; `must_wait` exists to rule that out.
    if (release_tx.try_send(item) != ReleaseSender::Result::Full) return;  // sent, or nobody to take it
    for (Released& slot : pending_) {
        if (!holds_something(slot)) {
            slot = std::move(item);
            return;
        }
    }
}

void Engine::retry_hand_backs() {
    for (Released& slot : pending_) {
        if (!holds_something(slot)) continue;
        const auto result = release_tx.try_send(slot);
        // A full channel would refuse the following slots too, so the pass ends and resumes at the
        // next render.
        if (result == ReleaseSender::Result::Full) return;
        if (result == ReleaseSender::Result::Gone) slot = std::monostate{};  // the engine goes too
    }
}

std::size_t Engine::pending_releases() const {
    return std::size_t(std::count_if(pending_.begin(), pending_.end(), holds_something));
}

// Foresees, without changing anything, whether `apply` would hand something back with nowhere to
// put it. The catch-all answers no, so a new command that replaces an owned object needs its own
// case here.
bool Engine::must_wait(const EngineCommand& command) const {
    auto deck_at = [this](std::uint64_t index) -> const Deck* {
        return index < DECK_COUNT ? &decks[index] : nullptr;
    };
    const bool hands_back = std::visit(
        Overloaded{
            [&](const cmd::LoadTrack& c) {
                const Deck* deck = deck_at(c.deck);
                return deck ? deck->track != nullptr : c.track != nullptr;
            },
            [&](const cmd::SetKeyLock& c) {
                const Deck* deck = deck_at(c.deck);
                // A stretcher comes back when the deck already has one or when the index names no
                // deck; otherwise the deck keeps it.
                return c.stretcher != nullptr && (!deck || deck->stretcher != nullptr);
            },
            [](const auto&) { return false; },
        },
        command);
    // All three must hold: something to return, a full channel and every waiting slot taken. One
    // free place is enough, as a command hands back at most one object.
    return hands_back && !release_tx.has_room() && pending_releases() == PENDING_ROOM;
}

// Commands in send order. One that would hand something back while the release channel and
// its waiting room are full waits, and everything behind it, until the interface has taken
// things back: the engine never frees what the interface should.
void Engine::drain_commands() {
    // The held command is older than anything still in the channel, so it goes first, and nothing
    // is received while it cannot be applied.
    if (held_) {
        if (must_wait(*held_)) return;
        apply(*held_);
        held_.reset();
    }
    EngineCommand command;
    while (commands_rx.try_receive(command)) {
        if (must_wait(command)) {
            // It has already left the channel, so it has to be stored. One place is enough,
            // because the loop stops here and starts again with this command.
            held_.emplace(std::move(command));
            return;
        }
        apply(command);
    }
}

void Engine::apply(EngineCommand& command) {
    // An index outside the decks gives null and the handlers leave the decks alone.
    auto deck_of = [this](std::uint64_t index) -> Deck* {
        return index < DECK_COUNT ? &decks[index] : nullptr;  // senders only use 0 and 1
    };
    std::visit(
        Overloaded{
            [&](cmd::LoadTrack& c) {
                Deck* deck = deck_of(c.deck);
                if (!deck) return;
                if (!deck) {
                    hand_back(std::move(c.track));
                    return;
                }
                // Stops at once with the ramp at 0, without a fade, so the new track's next start
                // rises from silence.
                deck->playing = false;
                deck->declick = 0.0f;
                deck->position = 0.0;
                deck->loop_region.reset();
                deck->unlock_fade = 0;
                // The former track is swapped out and handed back, so that its last reference need
                // not be dropped on the rendering thread.
                SharedTrackAudio old = std::exchange(deck->track, std::move(c.track));
                hand_back(std::move(old));
                // The stretcher holds the former track: it starts again, on silence.
                deck->stretch_restart = false;
                restart_on_silence(*deck);
            },
            [&](cmd::SetPlaying& c) {
                Deck* deck = deck_of(c.deck);
                if (!deck) return;
                // A start on an empty deck leaves it stopped.
                const bool start = c.playing && deck->track != nullptr;
                if (start && deck->silent() && deck->key_lock_running()) {
                    // From silence the stretcher starts again on the sound, from the audible
                    // position, so that the first frames after the start are heard at once.
                    deck->position = deck->audible_position(sample_rate);
                    // Cleared only after the audible position was read, which depends on it:
                    // position 5000 with 100 tail frames at step 1 restarts at 4900.
                    deck->tail_frames = 0;
                    deck->stretch_restart = true;
                }
                deck->playing = start;
            },
            [&](cmd::Seek& c) {
                Deck* deck = deck_of(c.deck);
                if (!deck) return;
                if (!deck->track) {
                    deck->position = 0.0;
                    return;
                }
                if (deck->key_lock_running() && !deck->stretch_restart && !deck->silent()) {
                    // Playing: the stretcher starts again from the new position.
                    deck->position = deck->clamp_position(c.position);
                    // The flag also makes `stretch_latency` return 0, so the meters show the new
                    // position itself until the restart.
                    deck->stretch_restart = true;
                    return;
                }
                // Silent, or the stretcher starts again anyway: the position is the audible one.
                deck->position = deck->clamp_position(c.position);
                // Otherwise the old tail would still be subtracted from the position just set.
                deck->tail_frames = 0;
            },
            [&](cmd::SetSpeed& c) {
                if (Deck* deck = deck_of(c.deck)) {
                    // A glide left running would pull the speed away again at the next frame.
                    deck->speed = c.speed;
                    deck->glide.reset();
                }
            },
            [&](cmd::GlideSpeed& c) {
                Deck* deck = deck_of(c.deck);
                if (!deck) return;
                // Length of the glide in engine frames, from at least 10 ms: 480 frames at 48000
                // Hz. Going from 1.0 to 1.08 in 2 s takes 96000 steps of about 8.3e-7.
                const float span = std::max(c.seconds, 0.01f) * sample_rate;
                const double step = std::fabs(c.target - deck->speed) / double(span);
                // The floor keeps the step above zero. `render_deck` lands exactly on the target
                // once the distance left is no larger than a step. A glide already under way is
                // replaced and starts from the present speed.
                deck->glide = SpeedGlide{c.target, std::max(step, 1e-12)};
            },
            [&](cmd::SetNudge& c) {
                if (Deck* deck = deck_of(c.deck)) deck->nudge = c.nudge;
            },
            [&](cmd::SetReverse& c) {
                Deck* deck = deck_of(c.deck);
                if (!deck) return;
                if (c.reverse != deck->reverse && deck->key_lock_running() && !deck->stretch_restart &&
                    !deck->silent()) {
                    // The stretcher holds sound ahead in the former direction: it starts again
                    // from the audible position, in the new one.
                    deck->position = deck->clamp_position(deck->position - deck->stretch_latency(sample_rate));
                    deck->stretch_restart = true;
                }
                // Set last, because the latency above takes its sign from the former direction.
                deck->reverse = c.reverse;
            },
            [&](cmd::SetPingPong& c) {
                if (Deck* deck = deck_of(c.deck)) {
                    deck->ping_pong = c.on;
                    // Any change of the mode starts again on the forward leg.
                    deck->ping_pong_back = false;
                }
            },
            [&](cmd::SetFx& c) {
                if (Deck* deck = deck_of(c.deck)) deck->fx.set_settings(c.settings);
            },
            [&](cmd::SetBeatPeriod& c) {
                if (Deck* deck = deck_of(c.deck)) deck->fx.set_beat_period(c.seconds);
            },
            [&](cmd::SetLoop& c) {
                // The position is not moved here; `apply_loop` wraps it once it is past the edge
                // in the direction of travel.
                if (Deck* deck = deck_of(c.deck)) deck->loop_region = c.loop;
            },
            [&](cmd::SetFader& c) {
                if (Deck* deck = deck_of(c.deck)) deck->fader = c.level;
            },
            [&](cmd::SetEq& c) {
                if (Deck* deck = deck_of(c.deck)) deck->set_eq(c.gains, sample_rate);
            },
            [&](cmd::SetCrossfader& c) { crossfader = std::clamp(c.position, 0.0f, 1.0f); },
            [&](cmd::SetMaster& c) { master_volume = c.volume; },
            [&](cmd::AttachRecorder& c) {
                recorder.reset();
                lost_frames.reset();
                recorder.emplace(std::move(c.producer));
                lost_frames = std::move(c.lost_frames);
            },
            [&](cmd::DetachRecorder&) {
                recorder.reset();
                lost_frames.reset();
            },
            [&](cmd::SetPfl& c) {
                if (Deck* deck = deck_of(c.deck)) deck->pfl = c.on;
            },
            [&](cmd::SetCueMix& c) { cue_mix = std::clamp(c.mix, 0.0f, 1.0f); },
            [&](cmd::SetCueVolume& c) { cue_volume = c.volume; },
            [&](cmd::SetInputMonitor& c) {
                input_monitor = c.on;
                input_gain = c.gain;
            },
            [&](cmd::SetGraphicEq& c) {
                if (Deck* deck = deck_of(c.deck)) deck->set_graphic_eq(c.gains, c.on, sample_rate);
            },
            [&](cmd::SetKeyLock& c) {
                Deck* deck = deck_of(c.deck);
                // The deck takes the stretcher only if it has none. A move leaves the command's
                // pointer null, and handing back a null does nothing.
                if (deck && !deck->stretcher) deck->stretcher = std::move(c.stretcher);
                hand_back(std::move(c.stretcher));  // a stretcher no deck took
                if (!deck) return;
                if (c.on) {
                    // Switching on twice changes nothing, and without a stretcher key lock stays
                    // off.
                    if (deck->stretcher && !deck->key_lock) {
                        deck->key_lock = true;
                        deck->unlock_fade = 0;
                        if (deck->silent() || !deck->track) {
                            restart_on_silence(*deck);
                        } else {
                            // The stretcher starts at the next render on the sound from here
                            // on; the position stays the audible one until then.
                            deck->stretch_restart = true;
                        }
                    }
                } else if (deck->key_lock) {
                    // This and the audible position are taken before the flags below are cleared,
                    // since both depend on key lock still being active. The plain sound then
                    // continues from what was heard, not from the frames read ahead.
                    const bool heard = !deck->stretch_restart && deck->key_lock_running() && !deck->silent();
                    deck->position = deck->audible_position(sample_rate);
                    deck->key_lock = false;
                    deck->stretch_restart = false;
                    deck->tail_frames = 0;
                    if (heard) {
                        // The plain sound takes over from the stretched one within a few ms.
                        deck->unlock_fade_length = key_lock_crossfade_frames(double(sample_rate));
                        // Counts the frames of the fade still to come. `fade_out_stretch` lowers
                        // it block by block and drains the stretcher, which stays in the deck
                        // after key lock is off.
                        deck->unlock_fade = deck->unlock_fade_length;
                    }
                }
            },
        },
        command);
}

// ---- render ----

void Engine::render(std::span<float> out, std::size_t channels) {
    ScopedFlushDenormals flush_denormals;
    // Avoids dividing by zero when the frames are counted below.
    if (channels == 0) return;
    // Done before the commands: a slot freed here may let the held one through in this same
    // buffer.
    retry_hand_backs();

    // 1. Commands, in send order, before anything of this buffer is rendered.
    drain_commands();

    // 2 and 3. Deck gains of the master bus, input trim.
    begin_buses();

    // 4.
    const std::size_t frames = out.size() / channels;

    // 5. Decks, whether they hold a track or not.
    for (std::size_t d = 0; d < DECK_COUNT; ++d) {
        // A restart renders the lead-in through the same scratch block, so it has to finish before
        // the deck's own block is written there. `apply_key_lock` then replaces that block with
        // the stretched sound, ready for the mix.
        if (decks[d].stretch_restart) restart_stretch(d);
        render_deck(d, frames);
        apply_key_lock(d, frames);
    }

    // 6.
    mix_frames(out, channels, frames);

    // 7.
    publish();
    // After `publish`, as in `apply_without_output`, so the mark stands for meters that already
    // show the commands just applied.
    commands_rx.mark_published();
}

void Engine::apply_without_output() {
    retry_hand_backs();
    drain_commands();
    // Runs after the commands, so a start sent while there is no output does not last, whereas
    // loads, seeks and settings do.
    for (Deck& deck : decks) {
        // Stopped as a pause leaves a deck once faded out: a start plays from here.
        deck.playing = false;
        deck.declick = 0.0f;
        deck.unlock_fade = 0;
        // No render will refresh the levels, which would otherwise stay at their last values on
        // the meters.
        deck.vu = 0.0f;
        deck.band_levels = {};
    }
    master_peak = 0.0f;
    input_peak = 0.0f;
    publish();
    commands_rx.mark_published();
}

void Engine::publish() {
    for (std::size_t d = 0; d < DECK_COUNT; ++d) {
        const Deck& deck = decks[d];
        DeckMeters& m = meters->decks[d];
        // The meters get the position heard, not the one read. The stores are relaxed and
        // separate, so a reader may catch values from two neighbouring buffers.
        m.position.store(deck.audible_position(sample_rate), std::memory_order_relaxed);
        m.speed.store(deck.speed, std::memory_order_relaxed);
        m.playing.store(deck.playing, std::memory_order_relaxed);
        m.level.store(deck.vu, std::memory_order_relaxed);
        for (std::size_t b = 0; b < EQ_BAND_COUNT; ++b) {
            m.bands[b].store(deck.band_levels[b], std::memory_order_relaxed);
        }
    }
    master_level->store(master_peak);
    input_level->store(input_peak);
}

// ---- the lock ----

EngineMutex::Lock::Lock(Lock&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      engine_(std::exchange(other.engine_, nullptr)),
      lock_(std::move(other.lock_)),
      exceptions_(other.exceptions_) {}

// Compares the number of exceptions in flight with the one noted when the lock was taken, so a
// lock used during an unwinding already under way does not count as failed. A moved-from lock has
// no owner and does nothing.
EngineMutex::Lock::~Lock() {
    // Leaving the scope by an exception marks the lock unusable, as a failed render does.
    if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poison();
}

EngineMutex::Lock EngineMutex::lock() {
    Lock l;
    std::unique_lock<std::mutex> guard(mutex_);
    // Tested with the mutex held. The empty lock converts to false, which callers must check
    // before using the engine.
    if (poisoned()) return l;  // released on return
    l.owner_ = this;
    l.engine_ = &engine_;
    l.lock_ = std::move(guard);
    l.exceptions_ = std::uncaught_exceptions();
    return l;
}

// Does not wait for the mutex: if another thread holds it, this buffer is silent and the result is
// false. Being `noexcept`, it must stop every exception here, as one that escaped would end the
// program.
bool EngineMutex::try_render(std::span<float> out, std::size_t channels) noexcept {
    std::unique_lock<std::mutex> guard(mutex_, std::try_to_lock);
    if (!guard.owns_lock() || poisoned() || channels == 0) {
        std::fill(out.begin(), out.end(), 0.0f);
        return false;
    }
    try {
        engine_.render(out, channels);
        return true;
    } catch (...) {
        // The engine may have stopped halfway through a change, so it is marked unusable before
        // the mutex is released. The buffer is then cleared, since part of it may already be
        // written.
        poison();
        std::fill(out.begin(), out.end(), 0.0f);
        return false;
    }
}

}  // namespace quorvane
