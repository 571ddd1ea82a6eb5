#pragma once
// What the interface says to the playing engine, and what the engine publishes back.
//
// The UI thread sends EngineCommand values through send_engine_command; Engine::render
// drains them without waiting at the start of every device buffer, so they act at buffer
// boundaries in send order. Replaced track buffers and untaken stretchers come back on the
// release channel so that neither is freed on the audio thread. Meters and levels are relaxed atomics
// read without a lock.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "engine/eq_bands.h"
#include "engine/fx/fx_settings.h"
#include "engine/sample_ring.h"
#include "engine/time_stretcher.h"
#include "engine/track_audio.h"

namespace quorvane {

inline constexpr std::uint64_t DECK_A = 0;
inline constexpr std::uint64_t DECK_B = 1;
inline constexpr std::size_t DECK_COUNT = 2;

// A loop in source frames; one whose end is not greater than its start acts as no loop.
struct LoopRegion {
    double start = 0.0;
    double end = 0.0;
    bool operator==(const LoopRegion&) const = default;
};

using LostFrameCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

// The 23 kinds, in their fixed order (the variant index is the kind number).
namespace cmd {
struct LoadTrack { std::uint64_t deck = 0; SharedTrackAudio track; };                 // 0
struct SetPlaying { std::uint64_t deck = 0; bool playing = false; };                  // 1
struct Seek { std::uint64_t deck = 0; double position = 0.0; };                       // 2
struct SetSpeed { std::uint64_t deck = 0; double speed = 1.0; };                      // 3
struct GlideSpeed { std::uint64_t deck = 0; double target = 1.0; float seconds = 0.0f; };  // 4
struct SetNudge { std::uint64_t deck = 0; double nudge = 0.0; };                      // 5
struct SetReverse { std::uint64_t deck = 0; bool reverse = false; };                  // 6
struct SetPingPong { std::uint64_t deck = 0; bool on = false; };                      // 7
struct SetFx { std::uint64_t deck = 0; FxSettings settings; };                        // 8
struct SetBeatPeriod { std::uint64_t deck = 0; float seconds = 0.5f; };               // 9
struct SetLoop { std::uint64_t deck = 0; std::optional<LoopRegion> loop; };           // 10
struct SetFader { std::uint64_t deck = 0; float level = 1.0f; };                      // 11
struct SetEq { std::uint64_t deck = 0; std::array<float, 3> gains{}; };               // 12 dB: low, mid, high
struct SetCrossfader { float position = 0.5f; };                                      // 13
struct SetMaster { float volume = 0.9f; };                                            // 14
struct AttachRecorder { SampleProducer producer; LostFrameCounter lost_frames; };     // 15
struct DetachRecorder {};                                                             // 16
struct SetPfl { std::uint64_t deck = 0; bool on = false; };                           // 17
struct SetCueMix { float mix = 0.5f; };                                               // 18
struct SetCueVolume { float volume = 0.8f; };                                         // 19
struct SetInputMonitor { bool on = false; float gain = 1.0f; };                       // 20
struct SetGraphicEq { std::uint64_t deck = 0; bool on = true; std::array<float, EQ_BAND_COUNT> gains{}; };  // 21
struct SetKeyLock { std::uint64_t deck = 0; bool on = false; TimeStretcherPtr stretcher; };  // 22
}  // namespace cmd

using EngineCommand =
    std::variant<cmd::LoadTrack, cmd::SetPlaying, cmd::Seek, cmd::SetSpeed, cmd::GlideSpeed,
                 cmd::SetNudge, cmd::SetReverse, cmd::SetPingPong, cmd::SetFx, cmd::SetBeatPeriod,
                 cmd::SetLoop, cmd::SetFader, cmd::SetEq, cmd::SetCrossfader, cmd::SetMaster,
                 cmd::AttachRecorder, cmd::DetachRecorder, cmd::SetPfl, cmd::SetCueMix,
                 cmd::SetCueVolume, cmd::SetInputMonitor, cmd::SetGraphicEq, cmd::SetKeyLock>;
static_assert(std::variant_size_v<EngineCommand> == 23);

// ---- channels ----

namespace detail {
struct CommandChannelBlock;
struct ReleaseChannelBlock;
}  // namespace detail

// Sending half of the command channel (UI side). Copyable: every copy feeds the same engine.
class EngineCommandSender {
public:
    EngineCommandSender() = default;
    // False when the engine side no longer exists; the command was then released here.
    bool send(EngineCommand command) const;
    bool connected() const;
    // Whether commands were sent that the engine has not yet applied and published the
    // meters of (what the interface shows of them may still be the former state).
    bool awaiting_engine() const;

private:
    friend struct EngineChannels;
    std::shared_ptr<detail::CommandChannelBlock> block_;
};

// Receiving half of the command channel (engine side). Never blocks, never allocates.
class EngineCommandReceiver {
public:
    EngineCommandReceiver() = default;
    EngineCommandReceiver(EngineCommandReceiver&&) noexcept = default;
    EngineCommandReceiver& operator=(EngineCommandReceiver&& other) noexcept;
    EngineCommandReceiver(const EngineCommandReceiver&) = delete;
    EngineCommandReceiver& operator=(const EngineCommandReceiver&) = delete;
    ~EngineCommandReceiver();  // later sends fail and release their payload

    bool try_receive(EngineCommand& out);
    // After the meters of a buffer are published: every command received so far shows.
    void mark_published();

private:
    friend struct EngineChannels;
    void disconnect() noexcept;
    std::shared_ptr<detail::CommandChannelBlock> block_;
    std::uint64_t received_ = 0;
};

// What the engine hands back on the release channel, to be freed on the interface thread:
// a track buffer that a load replaced, or a stretcher that no deck took. The empty
// alternative is an unused place.
using Released = std::variant<std::monostate, SharedTrackAudio, TimeStretcherPtr>;

// Sending half of the release channel (engine side): a fixed ring, so handing something
// back never allocates.
class ReleaseSender {
public:
    ReleaseSender() = default;
    ReleaseSender(ReleaseSender&&) noexcept = default;
    ReleaseSender& operator=(ReleaseSender&&) noexcept = default;

    enum class Result { Sent, Full, Gone };
    // On Sent the item moved into the channel; otherwise `item` is left untouched.
    Result try_send(Released& item);
    // False while all the channel's places are taken (the interface has not read them yet).
    bool has_room() const;

private:
    friend struct EngineChannels;
    std::shared_ptr<detail::ReleaseChannelBlock> block_;
};

// Receiving half of the release channel (UI side).
class ReleaseReceiver {
public:
    ReleaseReceiver() = default;
    ReleaseReceiver(ReleaseReceiver&&) noexcept = default;
    ReleaseReceiver& operator=(ReleaseReceiver&& other) noexcept;
    ReleaseReceiver(const ReleaseReceiver&) = delete;
    ReleaseReceiver& operator=(const ReleaseReceiver&) = delete;
    ~ReleaseReceiver();

    // One handed-back item, or none when the channel is empty.
    std::optional<Released> try_receive();
    // Takes and frees every handed-back item; returns how many.
    std::size_t drain();

private:
    friend struct EngineChannels;
    void disconnect() noexcept;
    std::shared_ptr<detail::ReleaseChannelBlock> block_;
};

// Makes both channels and splits their halves.
struct EngineChannels {
    EngineCommandSender command_tx;
    EngineCommandReceiver command_rx;
    ReleaseSender release_tx;
    ReleaseReceiver release_rx;

    static EngineChannels create();
};

// Moves the command onto the channel; never blocks. When the engine side is gone the
// command is released with what it owns (track reference, recorder producer, stretcher).
void send_engine_command(const EngineCommandSender& commands, EngineCommand command);

// ---- published meters ----

struct DeckMeters {
    std::array<std::atomic<float>, EQ_BAND_COUNT> bands{};
    std::atomic<double> position{0.0};  // audible position, source frames
    std::atomic<double> speed{0.0};
    std::atomic<float> level{0.0f};
    std::atomic<bool> playing{false};
};

struct EngineMeters {
    std::array<DeckMeters, DECK_COUNT> decks;
};

// One published peak level (relaxed stores and loads).
struct SharedLevel {
    std::atomic<float> value{0.0f};
    float load() const { return value.load(std::memory_order_relaxed); }
    void store(float v) { value.store(v, std::memory_order_relaxed); }
};

static_assert(std::atomic<float>::is_always_lock_free && std::atomic<double>::is_always_lock_free);

}  // namespace quorvane
