/*
 * Opens the sound output, the optional headphone and input parts, and keeps them under watch. An
 * opening releases the old streams, settles the master's rate and channels, plans the headphones
 * and input at that rate, rewires the engine under its lock, then starts the master before the
 * other two. Only the master is required: trouble with another part becomes a warning in the
 * status text. Streams and their watches sit in two parallel vectors that must grow and shrink
 * together. While no output runs, `output_lost` is set and commands are applied through
 * `deliver_commands` instead of a stream.
 */
#include "engine/devices.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "engine/stream_callbacks.h"

namespace quorvane {

using platform::AudioDevice;
using platform::AudioStream;
using platform::StreamConfig;
using platform::SupportedConfig;
using platform::SupportedConfigRange;

namespace {

// The separator goes before each part but the first: "a" and "b" with " ; " give "a ; b", and an
// empty list gives an empty text.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// What the headphone step leaves for the engine and the status.
struct HeadphonePlan {
    HeadphoneRoute route;
    std::optional<AudioStream> stream;  // second device, built, not started
    // Ready to append to the status line, with its own leading " · "; it stays empty when no
    // headphone output was obtained.
    std::string text;
};

// Picks between two ways out. An empty device text means a second channel pair of the master
// device, so only an offset is needed; a named device gets its own stream, fed through a ring. A
// refusal adds a warning and returns the plan with its default route, which leaves the master's
// opening unaffected.
HeadphonePlan plan_headphones(const AudioRouting& routing, std::size_t pairs, std::size_t master_pair,
                              std::uint32_t rate, std::vector<std::string>& warnings) {
    HeadphonePlan plan;
    if (!routing.headphones) return plan;
    const std::size_t pair = routing.headphone_pair;
    if (routing.headphones->empty()) {
        // The pair must exist on the master device and differ from the master's own, since both
        // would otherwise be written to the same channels. With 4 channels there are pairs 0 and
        // 1; a master on 0 leaves only 1.
        if (pair >= pairs || pair == master_pair) {
            warnings.emplace_back("casque : choisis une autre paire de canaux que le master");
            return plan;
        }
        plan.route = HeadphoneRoute::Pair{2 * pair};
        // Channels are shown counted from 1: pair 1 starts at offset 2 and reads "3-4".
        plan.text = fmt::format(" · casque {}-{}", 2 * pair + 1, 2 * pair + 2);
        return plan;
    }
    auto device = find_audio_device(*routing.headphones);
    if (!device) {
        warnings.emplace_back("sortie casque introuvable");
        return plan;
    }
    // The two halves part ways: the producer ends up in the engine's route, the consumer in the
    // second device's callback. The ring is asked to run at the master's rate, as nothing here
    // resamples between them.
    auto [producer, consumer] = SampleRing::create(DEVICE_RING_SAMPLES);
    auto opened = open_ring_output(*device, rate, pair, std::move(consumer));
    if (auto* error = std::get_if<std::string>(&opened)) {
        warnings.push_back(fmt::format("casque : {}", *error));
        return plan;  // the producer goes with this scope
    }
    auto& ring = std::get<RingOutput>(opened);
    plan.stream = std::move(ring.stream);
    plan.route = HeadphoneRoute::Ring{std::move(producer)};
    plan.text = fmt::format(" · casque : {} {}-{}", audio_device_name(*device), ring.first_channel + 1,
                            ring.first_channel + 2);
    return plan;
}

// The reverse of the headphone plan: here the engine gets the consumer and the input stream's
// callback the producer.
struct InputPlan {
    std::optional<SampleConsumer> consumer;
    std::optional<AudioStream> stream;  // built, not started
    std::string text;
};

// An empty device text stands for the host's default input. Each failure goes through `fail` or
// returns the still empty plan, so a consumer is never given to the engine without a stream that
// feeds it.
InputPlan plan_input(const AudioRouting& routing, std::uint32_t rate, std::vector<std::string>& warnings) {
    InputPlan plan;
    if (!routing.input) return plan;
    auto device = routing.input->empty() ? platform::audio_host().default_input_device()
                                         : find_audio_device(*routing.input);
    if (!device) {
        warnings.emplace_back("entrée introuvable");
        return plan;
    }
    auto [producer, consumer] = SampleRing::create(DEVICE_RING_SAMPLES);
    auto fail = [&](std::string e) {
        warnings.push_back(fmt::format("entrée : {}", e));
        return InputPlan{};  // both ring halves go with this scope
    };
    auto ranges = device->supported_input_configs();
    if (!ranges) return fail(ranges.error());
    auto config = choose_stream_config(std::move(ranges.value()), rate);
    if (!config) return fail(fmt::format("cette entrée ne fonctionne pas à {} Hz", rate));
    if (!input_format_supported(config->sample_format))
        return fail(fmt::format("format d'entrée non géré : {}", platform::sample_format_name(config->sample_format)));
    const std::size_t ci = config->channels;
    // The channels asked for are held within those the device has. On a 2-channel input `last` is
    // 1, so channel 5 becomes 1; in stereo the right side is then min(2, 1) = 1, the same channel
    // on both sides. The test for 0 keeps `ci - 1` from wrapping round.
    const std::size_t last = ci == 0 ? 0 : ci - 1;
    const std::size_t left = std::min(routing.input_channel, last);
    const std::size_t right = routing.input_stereo ? std::min(left + 1, last) : left;
    InputCaptureState state{std::move(producer), ci, left, right};
    auto stream = device->build_input_stream(StreamConfig{config->channels, rate, 0}, config->sample_format,
                                             make_input_capture_handler(std::move(state)),
                                             &report_stream_error_input);
    if (!stream) return fail(stream.error());
    // The consumer moves into the plan only once the stream is built; before that an error still
    // releases it with this scope.
    plan.consumer = std::move(consumer);
    plan.stream = std::move(stream.value());
    const std::string label = routing.input_stereo
                                  ? fmt::format("{}-{}", routing.input_channel + 1, routing.input_channel + 2)
                                  : fmt::format("{}", routing.input_channel + 1);
    plan.text = fmt::format(" · entrée : {} {}", audio_device_name(*device), label);
    return plan;
}

}  // namespace

namespace {

// The list is moved out first, so the handle already shows no streams or watches while the old
// ones are being closed. They close in the order they were opened, the master first.
void release_streams(EngineHandle& handle) {
    auto old = std::move(handle.streams);
    handle.streams.clear();
    handle.watches.clear();
    for (auto& s : old) s.reset();
}

// Every failed opening ends with no stream: the interface takes the commands from here on.
std::optional<std::string> without_output(EngineHandle& handle, std::string error) {
    // A time already set is kept: when a reopening fails again, the loss still dates from the
    // first failure. It must be set before the next call, which does nothing without it.
    if (!handle.output_lost) handle.output_lost = platform::audio_host().now();
    deliver_commands(handle);
    return error;
}

std::optional<std::string> open_streams(EngineHandle& handle, AudioRouting routing);

}  // namespace

std::optional<std::string> open_audio_devices(EngineHandle& handle, AudioRouting routing) {
    // 1. The old streams stop before any device is looked up.
    release_streams(handle);
    auto error = open_streams(handle, std::move(routing));
    if (error) return without_output(handle, std::move(*error));
    handle.output_lost.reset();
    return std::nullopt;
}

namespace {

// Streams are held in locals until the master plays, so an early return releases whatever was
// built and leaves the handle's list empty. The handle's status, routing, rate and channels are
// written only at the end, past the last possible error.
std::optional<std::string> open_streams(EngineHandle& handle, AudioRouting routing) {
    // 2.
    std::vector<std::string> warnings;
    // 3. Master device.
    std::optional<AudioDevice> master;
    if (routing.output) {
        master = find_audio_device(*routing.output);
        if (!master) return std::string("sortie son introuvable (débranchée ?)");
    } else {
        master = platform::audio_host().default_output_device();
        if (!master) return std::string("aucune sortie son");
    }
    // 4. Master rate.
    auto default_config = master->default_output_config();
    if (!default_config) return default_config.error();
    // The default configuration gives only the rate; the channel count and sample format come from
    // the choice below, which looks for the widest range containing that rate. Headphones and
    // input must then accept the same rate.
    const std::uint32_t rate = default_config->sample_rate;
    // 5. Master configuration.
    auto ranges = master->supported_output_configs();
    if (!ranges) return ranges.error();
    auto config = choose_stream_config(std::move(ranges.value()), rate);
    if (!config) return std::string("configuration de sortie introuvable");
    const std::uint16_t channels = config->channels;
    // Whole pairs only: 6 channels make 3 pairs and 5 make 2. A mono device still counts as one
    // pair, so pair 0 is valid on it.
    const std::size_t pairs = std::max<std::size_t>(channels / 2, 1);
    // A pair the device does not have falls back to the first one, without a warning: pair 3 on a
    // 4-channel card becomes 0.
    const std::size_t master_pair = routing.master_pair < pairs ? routing.master_pair : 0;
    // 6. and 7.
    HeadphonePlan headphones = plan_headphones(routing, pairs, master_pair, rate, warnings);
    InputPlan input = plan_input(routing, rate, warnings);
    // 8. Engine, under its lock, held only for the retune and the exchange.
    {
        EngineMutex::Lock engine = handle.engine->lock();
        // The lock comes back unusable once a render or a holder of the lock has ended in an
        // exception.
        if (!engine) return std::string(ENGINE_LOCK_UNUSABLE_TEXT);
        // Rate, route, offset and input are all in place before the master stream starts, so its
        // first buffer is rendered with the new settings. Assigning the route and the input also
        // drops the ring halves left from the previous opening; with no input planned, the
        // engine's input becomes empty.
        engine->change_sample_rate(static_cast<float>(rate));
        engine->headphones = std::move(headphones.route);
        engine->master_offset = 2 * static_cast<std::uint64_t>(master_pair);
        engine->input = std::move(input.consumer);
    }
    // 9. Master stream.
    if (!output_format_supported(config->sample_format))
        return fmt::format("format de sortie non géré : {}", platform::sample_format_name(config->sample_format));
    auto stream = master->build_output_stream(StreamConfig{channels, rate, 0}, config->sample_format,
                                              make_master_output_handler(MasterOutputState(handle.engine, channels)),
                                              &report_stream_error_output);
    if (!stream) return stream.error();
    // 10. Start, master first.
    if (auto error = stream->play()) return *error;
    // No error is returned from here on. The master is pushed first and thus sits at index 0,
    // which `watch_streams` counts on.
    handle.streams.push_back(std::move(stream.value()));
    handle.watches.push_back(StreamWatch{StreamRole::Master});
    const std::pair<std::optional<AudioStream>*, StreamRole> extras[] = {{&headphones.stream, StreamRole::Headphones},
                                                                         {&input.stream, StreamRole::Input}};
    for (auto [extra, role] : extras) {
        // A part that was not asked for or could not be built has no stream, and gets no watch
        // either.
        if (!*extra) continue;
        auto error = (*extra)->play();
        if (error) warnings.push_back(*error);
        // A part that would not start is kept all the same, to hold both vectors in step, but its
        // watch is marked as not started and later looks pass over it.
        handle.streams.push_back(std::move(**extra));
        handle.watches.push_back(StreamWatch{role, !error});
    }
    // 11. Status.
    handle.sample_rate = rate;
    handle.channels = channels;
    // For a master on pair 0 with headphones on pair 1, this gives "name 1-2 · casque 3-4 · 48000
    // Hz"; a warning then follows after " — ".
    std::string status = fmt::format("{} {}-{}{}{} · {} Hz", audio_device_name(*master), 2 * master_pair + 1,
                                     2 * master_pair + 2, headphones.text, input.text, rate);
    if (!warnings.empty()) status = fmt::format("{} — {}", status, join(warnings, " ; "));
    handle.status = std::move(status);
    // Moved only after the status text has read them. The list staying empty or not decides which
    // separator `watch_streams` uses later.
    handle.unopened = std::move(warnings);
    handle.output_name = audio_device_name(*master);
    // 12.
    routing.master_pair = master_pair;
    // The master pair stored is the one really used, after the fallback, so `reopen_last_routing`
    // asks for a pair that existed.
    handle.routing = std::move(routing);
    return std::nullopt;
}

}  // namespace

// Compares each stream's callback count with the one at the last look. With looks every 16 ms, a
// count that stands still for 1000 ms makes the stream silent; a gap of 5 s between two looks
// restarts the timing instead, because the count could not be followed meanwhile.
StreamsLook watch_streams(EngineHandle& handle, platform::AudioClock::time_point now) {
    StreamsLook look;
    // The loss was already reported and its streams released, so it is not announced again.
    if (handle.output_lost) return look;
    std::vector<std::size_t> lost;
    for (std::size_t i = 0; i < handle.streams.size() && i < handle.watches.size(); ++i) {
        StreamWatch& watch = handle.watches[i];
        if (!watch.started) continue;
        const platform::StreamHealth health = handle.streams[i].health();
        bool silent = false;
        if (!watch.looked_once || now - watch.looked >= STREAM_SILENCE_LIMIT || health.callbacks != watch.callbacks) {
            // The first look, a look after the interface itself was away (only the time
            // from here counts), or a stream that called back: it runs.
            watch.callbacks = health.callbacks;
            watch.changed = now;
        } else {
            silent = now - watch.changed >= STREAM_SILENCE_LIMIT;
        }
        watch.looked = now;
        watch.looked_once = true;
        // A reported failure or a stream no longer running counts at once, even if its callback
        // count has moved; only silence has to last.
        if (health.failed || !health.running || silent) lost.push_back(i);
    }
    if (lost.empty()) return look;
    // Indices were collected in rising order and the master is at 0, so looking at the first one
    // is enough. Losing the master takes the other streams with it, and they are not listed one by
    // one.
    if (handle.watches[lost.front()].role == StreamRole::Master) {
        // Released here, on the interface's thread; the decks stop where they were heard.
        release_streams(handle);
        handle.output_lost = now;
        look.output_lost = true;
        deliver_commands(handle);
        return look;
    }
    // Told as the warnings of the opening are: after " — ", joined by " ; ".
    for (const std::size_t i : lost) {
        const StreamRole role = handle.watches[i].role;
        look.parts_lost.push_back(role);
        // The separator depends on whether a warning is already there, so the text must be built
        // before the list grows. Losing both parts after a clean opening adds " — casque perdu ;
        // entrée perdue".
        handle.status = fmt::format("{}{}{}", handle.status, handle.unopened.empty() ? " — " : " ; ",
                                    role == StreamRole::Headphones ? "casque perdu" : "entrée perdue");
        handle.unopened.emplace_back(role == StreamRole::Headphones ? "casque perdu" : "entrée perdue");
    }
    // Erased from the back so that the remaining indices stay right: with 1 and 2 lost, erasing 1
    // first would move the other stream to index 1. The roles are read above, before any entry
    // goes.
    for (auto it = lost.rbegin(); it != lost.rend(); ++it) {
        handle.streams.erase(handle.streams.begin() + static_cast<std::ptrdiff_t>(*it));
        handle.watches.erase(handle.watches.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    return look;
}

void deliver_commands(EngineHandle& handle) {
    if (!handle.output_lost || !handle.engine) return;
    EngineMutex::Lock engine = handle.engine->lock();
    // An unusable lock leaves the commands where they are.
    if (engine) engine->apply_without_output();
}

std::string lost_output_text(const EngineHandle& handle) {
    if (handle.output_name.empty()) return "Pas de son : sortie perdue — SON… puis Appliquer";
    return fmt::format("Pas de son : sortie perdue ({}) — SON… puis Appliquer", handle.output_name);
}

std::optional<std::string> reopen_last_routing(EngineHandle& handle) {
    // The routing is passed by value, so the handle's own copy survives a failure and can be tried
    // again.
    auto error = open_audio_devices(handle, handle.routing);
    if (error) handle.status = *error;
    return error;
}

std::optional<AudioDevice> find_audio_device(std::string_view identifier) {
    return platform::find_device_by_identifier(platform::audio_host(), identifier);
}

// Ranges are compared as (channels, is F32), channels first: 8 channels in another format beat 2
// channels in F32. `>=` lets a later equal range win. `best` points into the by-value vector, so
// the result is copied out before returning.
std::optional<SupportedConfig> choose_stream_config(std::vector<SupportedConfigRange> ranges, std::uint32_t rate) {
    const SupportedConfigRange* best = nullptr;
    auto key = [](const SupportedConfigRange& r) {
        return std::pair<int, int>(r.channels, r.sample_format == SampleFormat::F32 ? 1 : 0);
    };
    for (const auto& r : ranges) {
        if (r.min_sample_rate > rate || rate > r.max_sample_rate) continue;
        if (!best || key(r) >= key(*best)) best = &r;
    }
    if (!best) return std::nullopt;
    return SupportedConfig{best->channels, rate, best->buffer_size, best->sample_format};
}

std::variant<RingOutput, std::string> open_ring_output(const AudioDevice& device, std::uint32_t rate,
                                                       std::size_t pair, SampleConsumer consumer) {
    auto ranges = device.supported_output_configs();
    if (!ranges) return ranges.error();
    auto config = choose_stream_config(std::move(ranges.value()), rate);
    if (!config) return fmt::format("cette sortie ne fonctionne pas à {} Hz", rate);
    const std::size_t channels = config->channels;
    const std::size_t pairs = std::max<std::size_t>(channels / 2, 1);
    // Counts in channels, not pairs: pair 1 gives channel 2 on a 4-channel device and falls back
    // to 0 on a stereo one. The caller receives it, so the status names the channels really used.
    const std::size_t first = pair < pairs ? 2 * pair : 0;
    if (!output_format_supported(config->sample_format))
        return fmt::format("format de sortie non géré : {}", platform::sample_format_name(config->sample_format));
    auto stream = device.build_output_stream(
        StreamConfig{config->channels, config->sample_rate, 0}, config->sample_format,
        make_headphone_output_handler(HeadphoneRingState(std::move(consumer), first, channels)),
        &report_stream_error_output);
    if (!stream) return stream.error();
    return RingOutput{std::move(stream.value()), first};
}

std::string audio_device_name(const AudioDevice& device) {
    auto name = device.name();
    return name ? name.value() : std::string("carte son");
}

std::uint16_t max_channel_count(const std::vector<SupportedConfigRange>& ranges, std::uint16_t first) {
    std::uint16_t most = first;
    for (const auto& r : ranges) most = std::max(most, r.channels);
    return most;
}

// A device without a readable identifier, or without a configuration in the direction asked, is
// left out of the lists; a missing name is replaced by the identifier.
std::optional<AudioDeviceInfo> describe_audio_device(const AudioDevice& device, bool is_output) {
    auto id = device.id();
    if (!id) return std::nullopt;
    auto name = device.name();
    auto ranges = is_output ? device.supported_output_configs() : device.supported_input_configs();
    if (!ranges || ranges->empty()) return std::nullopt;
    const std::vector<SupportedConfigRange> rest(ranges->begin() + 1, ranges->end());
    // The first range seeds the maximum and the others can only raise it; the check for an empty
    // list above makes `front()` valid.
    return AudioDeviceInfo{*id, name ? name.value() : *id, max_channel_count(rest, ranges->front().channels)};
}

AudioDeviceLists list_audio_devices() {
    AudioDeviceLists lists;
    // One enumeration serves both lists: both show the same moment, and a JACK host opens a
    // server client per device at each enumeration.
    auto devices = platform::audio_host().devices();
    if (!devices) return lists;
    for (bool output : {true, false}) {
        auto& list = output ? lists.outputs : lists.inputs;
        // A device with both directions appears in both lists, described each time by the
        // configurations of that direction. A failed enumeration gives two empty lists.
        for (const auto& device : devices.value()) {
            if (!(output ? device.has_output() : device.has_input())) continue;
            if (auto info = describe_audio_device(device, output)) list.push_back(std::move(*info));
        }
    }
    return lists;
}

namespace {

// The opening with fallback: the routing given, else the default routing.
std::variant<EngineHandle, std::string> open_with_fallback(EngineHandle handle, AudioRouting routing) {
    const bool default_routing = routing == AudioRouting{};
    auto first = open_audio_devices(handle, std::move(routing));
    if (!first) return handle;
    // The default routing failed already: trying it again would only say the same twice.
    if (default_routing) return *first;
    auto second = open_audio_devices(handle, AudioRouting{});
    // The same error twice is told once; different ones are joined below.
    if (second && *second == *first) return *first;
    if (!second) {
        // The default routing works, yet the status keeps the reason why the chosen one was set
        // aside.
        handle.status = fmt::format("{} — réglages son inutilisables : {}", handle.status, *first);
        return handle;
    }
    return fmt::format("{} ; {}", *first, *second);
}

}  // namespace

std::variant<EngineHandle, std::string> engine_new(AudioRouting routing, TimeStretcherFactory stretcher_factory) {
    return open_with_fallback(Engine::build(std::move(stretcher_factory)), std::move(routing));
}

std::variant<EngineHandle, std::string> engine_new(AudioRouting routing) {
    return open_with_fallback(Engine::build(), std::move(routing));
}

}  // namespace quorvane
