#pragma once
// The playback engine: two decks, the mix settings, the device-dependent routing, the
// channel halves and the render's scratch blocks. It lives in an EngineMutex; the master
// output callback only tries that lock (EngineMutex::try_render), the UI thread takes it
// only to retune and rewire the engine when devices are opened.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine/audio_routing.h"
#include "engine/commands.h"
#include "engine/fx/deck_fx.h"
#include "engine/fx/equalisers.h"
#include "engine/fx/mix_bus.h"
#include "engine/sample_ring.h"
#include "engine/time_stretcher.h"
#include "engine/track_audio.h"
#include "platform/audio_device.h"

namespace quorvane {

inline constexpr float ENGINE_DEFAULT_RATE = 44100.0f;
// Room of each scratch and key-lock block, in samples (8192 stereo frames).
inline constexpr std::size_t ENGINE_BLOCK_ROOM = 16384;
// The text open_audio_devices gives when a thread failed while holding the engine lock.
inline constexpr const char* ENGINE_LOCK_UNUSABLE_TEXT = "moteur son bloqué";

// Where the headphone mix goes.
struct HeadphoneRoute {
    struct None {};
    // The first of the two master-device channels that carry the headphone mix.
    struct Pair {
        std::uint64_t first_channel = 0;
    };
    // The writing half of the ring that a second output device reads.
    struct Ring {
        SampleProducer producer;
    };

    std::variant<None, Pair, Ring> route;

    HeadphoneRoute() = default;
    HeadphoneRoute(None) {}
    HeadphoneRoute(Pair pair) : route(pair) {}
    HeadphoneRoute(Ring ring) : route(std::move(ring)) {}
};

struct SpeedGlide {
    double target = 1.0;
    double step = 1e-12;  // per output frame, > 0
};

struct Deck {
    std::optional<SpeedGlide> glide;
    std::optional<LoopRegion> loop_region;
    DeckFx fx{ENGINE_DEFAULT_RATE};
    SharedTrackAudio track;
    double position = 0.0;  // source frames, fractional
    double speed = 1.0;
    double nudge = 0.0;
    TimeStretcherPtr stretcher;
    GraphicEqFilters geq_filters{};
    std::array<float, EQ_BAND_COUNT> geq_gains{};
    BandAnalyser analyser_filters = design_band_analyser(ENGINE_DEFAULT_RATE);
    BandLevels band_levels{};
    float declick = 0.0f;
    float fader = 1.0f;
    ThreeBandFilters eq_filters{};
    std::array<float, EQ_THREE_BANDS> eq_gains{};
    float last_transpose = 1.0f;
    float vu = 0.0f;
    bool playing = false;
    bool reverse = false;
    bool eq_bypass = true;
    bool key_lock = false;
    bool pfl = false;
    bool geq_on = true;
    bool geq_bypass = true;
    bool ping_pong = false;
    bool ping_pong_back = false;
    // Key lock starts its stretcher afresh at the next render (switched on, a jump while it
    // plays, a start from silence); until then `position` is the audible position.
    bool stretch_restart = false;
    // Once a key-locked deck has stopped and faded out, its stretcher still plays what it
    // holds of the sound before the stop: frames of it left, and the source frames each of
    // them stands for (negative backwards). When they have played, `position` is the
    // audible position, as it is on any silent deck.
    std::size_t tail_frames = 0;
    double tail_step = 0.0;
    // The crossfade from the stretched sound back to the plain one after key lock went off:
    // frames left, and its whole length.
    std::size_t unlock_fade = 0;
    std::size_t unlock_fade_length = 0;

    // Redesign the three-band / 16-band equaliser at `rate`; filter states run on.
    void set_eq(const std::array<float, EQ_THREE_BANDS>& gains_db, float rate);
    void set_graphic_eq(const std::array<float, EQ_BAND_COUNT>& gains_db, bool on, float rate);

    bool moving_backwards() const { return reverse != ping_pong_back; }
    // Key lock on, with a stretcher and a track: the deck plays through the stretcher.
    bool key_lock_running() const { return key_lock && stretcher && track; }
    // Stopped and faded out: the deck outputs zeros without moving.
    bool silent() const { return !playing && declick == 0.0f; }
    // The time-stretch latency L in source frames (0 unless key lock runs on a loaded track
    // with a stretcher, and while its restart is pending); negative when the deck moves
    // backwards. On a silent deck only what is left of the stretcher's tail counts.
    double stretch_latency(float engine_rate) const;
    // Source frames per output frame, as the stretcher's latency counts them (signed).
    double stretch_step(float engine_rate) const;
    // Where the sound is: the position less L, held inside the track.
    double audible_position(float engine_rate) const;
    // Largest valid position: frames − 1, or 0 without a track.
    double last_position() const;
    // `position` limited to 0 .. last_position().
    double clamp_position(double position) const;
};

struct EngineHandle;
class EngineMutex;

class Engine {
public:
    // The engine with every default and no device, inside a new mutex, and its handle:
    // 2 channels, 44100 Hz, default routing, no stream. Engine::new of the device layer
    // opens the devices on this handle.
    static EngineHandle build();
    // Same, with the factory that makes stretchers at a rate change (tests pass a fake).
    static EngineHandle build(TimeStretcherFactory stretcher_factory);

    Engine(EngineCommandReceiver commands, ReleaseSender release,
           std::shared_ptr<EngineMeters> meters, std::shared_ptr<SharedLevel> master_level,
           std::shared_ptr<SharedLevel> input_level, TimeStretcherFactory stretcher_factory);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Renders one device buffer in place: `out` holds whole interleaved frames of
    // `channels` (>= 1) channels and every sample of it is written. The caller holds the lock.
    void render(std::span<float> out, std::size_t channels);

    // The sample-rate change rule, applied by the device opening under the lock: when
    // |rate − sample_rate| >= 0.5 Hz, retunes both decks (equalisers, analyser, effect
    // lines, stretcher) for `rate`; returns whether it did.
    bool change_sample_rate(float rate);

    // ---- state (touched only under the lock) ----
    std::array<Deck, DECK_COUNT> decks;
    ReleaseSender release_tx;
    HeadphoneRoute headphones;
    std::uint64_t master_offset = 0;
    std::optional<SampleConsumer> input;
    EngineCommandReceiver commands_rx;
    std::array<std::vector<float>, DECK_COUNT> scratch;
    std::array<std::vector<float>, DECK_COUNT> stretch_out;
    std::shared_ptr<EngineMeters> meters;
    std::shared_ptr<SharedLevel> master_level;
    std::shared_ptr<SharedLevel> input_level;
    std::optional<SampleProducer> recorder;
    LostFrameCounter lost_frames;
    float sample_rate = ENGINE_DEFAULT_RATE;
    float crossfader = 0.5f;
    float master_volume = 0.9f;
    float master_peak = 0.0f;
    float cue_mix = 0.5f;
    float cue_volume = 0.8f;
    float input_gain = 1.0f;
    float input_peak = 0.0f;
    bool input_monitor = false;
    // Makes the replacement stretchers of a rate change (runs on the UI thread).
    TimeStretcherFactory stretcher_factory;

    // While no stream renders (the output was lost): takes the commands sent so far, as a
    // buffer would, keeps both decks stopped where they are and publishes the meters, so
    // that what the interface shows is what the engine holds. The caller holds the lock.
    void apply_without_output();

    // What the release channel could not take yet (full); retried every buffer.
    std::size_t pending_releases() const;
    // A command that waits for room in the release channel (nothing more is drained meanwhile).
    bool command_waiting() const { return held_.has_value(); }

private:
    void drain_commands();
    // Whether the command would hand something back and no place is free for it.
    bool must_wait(const EngineCommand& command) const;
    void apply(EngineCommand& command);
    void hand_back(Released item);
    void retry_hand_backs();
    // Step 5 (per deck): the block of `frames` frames, then key lock.
    void restart_stretch(std::size_t d);
    // The stretcher starts again on silence (the deck is silent); the position stays.
    void restart_on_silence(Deck& deck);
    void render_deck(std::size_t d, std::size_t frames);
    void apply_key_lock(std::size_t d, std::size_t frames);
    void fade_out_stretch(std::size_t d);
    // Steps 2 and 3: the deck gains of the master bus and the input trim.
    void begin_buses();
    // Step 6: effects, analyser, VU, buses, input, master, record, output, headphones.
    void mix_frames(std::span<float> out, std::size_t channels, std::size_t frames);
    // Step 7.
    void publish();

    BusGains bus_gains_;
    static constexpr std::size_t PENDING_ROOM = 16;
    std::array<Released, PENDING_ROOM> pending_;
    std::optional<EngineCommand> held_;
};

// The engine behind its one lock. A thread that fails while holding the lock (an exception
// escapes the render, or leaves a Lock scope) marks it unusable: the master callback then
// outputs silence and the device opening reports ENGINE_LOCK_UNUSABLE_TEXT.
class EngineMutex {
public:
    template <class... Args>
    explicit EngineMutex(Args&&... args) : engine_(std::forward<Args>(args)...) {}

    class Lock {
    public:
        Lock() = default;
        Lock(Lock&& other) noexcept;
        Lock& operator=(Lock&&) = delete;
        ~Lock();
        // False when the lock was unusable (it has then already been released).
        explicit operator bool() const { return engine_ != nullptr; }
        Engine& operator*() const { return *engine_; }
        Engine* operator->() const { return engine_; }

    private:
        friend class EngineMutex;
        EngineMutex* owner_ = nullptr;
        Engine* engine_ = nullptr;
        std::unique_lock<std::mutex> lock_;
        int exceptions_ = 0;
    };

    // Waits for the lock (UI thread). An empty Lock when the lock is unusable.
    Lock lock();
    // The master output callback's path: never waits. Renders `out` when the lock is free
    // and usable, else fills it with silence. True when it rendered.
    bool try_render(std::span<float> out, std::size_t channels) noexcept;
    bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }
    // Marks the lock unusable (for a failure detected by its holder).
    void poison() { poisoned_.store(true, std::memory_order_release); }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    Engine engine_;
};

// Which part of the routing a stream plays.
enum class StreamRole : std::uint8_t { Master, Headphones, Input };

// What the watch of the sound output (devices.h) keeps of one stream.
struct StreamWatch {
    StreamRole role = StreamRole::Master;
    bool started = true;  // a stream that did not start is not watched
    std::uint64_t callbacks = 0;                // the count last seen
    platform::AudioClock::time_point changed{};  // when it last moved
    platform::AudioClock::time_point looked{};   // the last look; none before the first
    bool looked_once = false;
};

// What the application object keeps of a running engine.
struct EngineHandle {
    EngineCommandSender commands;
    ReleaseReceiver released;
    std::string status;
    std::vector<platform::AudioStream> streams;  // master, second-device headphones, input; released they stop
    std::vector<StreamWatch> watches;            // one per stream, in the same order
    // Since when no master stream plays (it was lost, or the last opening failed): the
    // interface then applies the commands itself. None while the output plays.
    std::optional<platform::AudioClock::time_point> output_lost;
    std::string output_name;  // the master device's name, as the status shows it
    AudioRouting routing;
    // What of the routing did not open or was lost since (the headphones, the input), as
    // the status tells it.
    std::vector<std::string> unopened;
    std::shared_ptr<EngineMeters> meters;
    std::shared_ptr<SharedLevel> master_level;
    std::shared_ptr<SharedLevel> input_level;
    std::shared_ptr<EngineMutex> engine;
    std::uint64_t channels = 2;
    std::uint32_t sample_rate = 44100;

    EngineHandle() = default;
    EngineHandle(EngineHandle&&) noexcept = default;
    EngineHandle& operator=(EngineHandle&&) noexcept = default;
    // Stops the streams first, then releases the engine and the channel halves.
    ~EngineHandle();
};

}  // namespace quorvane
