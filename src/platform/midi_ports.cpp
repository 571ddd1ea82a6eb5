#include "platform/midi_ports.h"

#include <RtMidi.h>

#include <algorithm>
#include <exception>
#include <vector>

#if defined(QUORVANE_ALSA) && !defined(_WIN32)
#include <alsa/asoundlib.h>
#endif

#ifdef _WIN32
#include <windows.h>
#include <mmsystem.h>
#endif

namespace quorvane::platform {
namespace {

#if defined(QUORVANE_ALSA) && !defined(_WIN32)
// The ALSA library writes its errors on the standard error stream unless given a handler.
void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}

// Whether the ALSA sequencer can be opened. RtMidi writes a line of its own on the standard
// error stream when it cannot, before any error callback can be set: it is asked only when
// this succeeds.
bool alsa_sequencer_reachable() {
    quiet_system_library_messages();
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return false;
    snd_seq_close(seq);
    return true;
}
#endif

bool service_reachable(RtMidi::Api api) {
#if defined(QUORVANE_ALSA) && !defined(_WIN32)
    if (api == RtMidi::LINUX_ALSA) return alsa_sequencer_reachable();
#endif
    return api != RtMidi::RTMIDI_DUMMY;
}

// Whether the service has a device of that direction now. WinMM started without one makes
// RtMidi write a warning on the standard error stream before any error callback can be set:
// the lister is made only once there is a device, and asked again on each listing until then.
bool has_devices(RtMidi::Api api, bool input) {
#ifdef _WIN32
    if (api == RtMidi::WINDOWS_MM) return (input ? midiInGetNumDevs() : midiOutGetNumDevs()) > 0;
#endif
    (void)api;
    (void)input;
    return true;
}

// The ports this process's connections show in the listing, by listed name.
struct OwnPorts {
    std::vector<std::string> inputs, outputs;
};

// The names of `after` that `before` does not hold, counted with their repeats, and that
// carry our connection name: the ports a connection just made.
std::vector<std::string> new_names(std::vector<std::string> before, const std::vector<std::string>& after,
                                   const std::string& connection_name) {
    std::vector<std::string> made;
    for (const std::string& name : after) {
        auto it = std::find(before.begin(), before.end(), name);
        if (it != before.end()) before.erase(it);
        else if (name.find(connection_name) != std::string::npos) made.push_back(name);
    }
    return made;
}

// Holds the names a connection added to the record of own ports until it closes.
class OwnPortRecord {
public:
    OwnPortRecord(std::shared_ptr<OwnPorts> own, std::vector<std::string> OwnPorts::*list,
                  std::vector<std::string> names)
        : own_(std::move(own)), list_(list), names_(std::move(names)) {
        auto& held = (*own_).*list_;
        held.insert(held.end(), names_.begin(), names_.end());
    }
    ~OwnPortRecord() {
        auto& held = (*own_).*list_;
        for (const std::string& name : names_)
            if (auto it = std::find(held.begin(), held.end(), name); it != held.end()) held.erase(it);
    }
    OwnPortRecord(const OwnPortRecord&) = delete;
    OwnPortRecord& operator=(const OwnPortRecord&) = delete;

private:
    std::shared_ptr<OwnPorts> own_;
    std::vector<std::string> OwnPorts::*list_;
    std::vector<std::string> names_;
};

// RtMidi reports through this callback instead of throwing and writing to the console once
// an object exists; the flag tells the caller that the last call failed.
void note_error(RtMidiError::Type type, const std::string&, void* user_data) {
    if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING) return;
    *static_cast<bool*>(user_data) = true;
}

class RtMidiInputConnection final : public MidiInputConnection {
public:
    RtMidiInputConnection(std::unique_ptr<RtMidiIn> in, std::unique_ptr<bool> failed,
                          std::unique_ptr<MidiInputCallback> callback)
        : in_(std::move(in)), failed_(std::move(failed)), callback_(std::move(callback)) {}
    std::unique_ptr<OwnPortRecord> own_port;
    ~RtMidiInputConnection() override {
        try {
            // Stops the layer's thread before the callback it calls is released.
            in_->closePort();
            in_->cancelCallback();
        } catch (const std::exception&) {
        }
        in_.reset();
    }

    static void deliver(double delta_seconds, std::vector<unsigned char>* message, void* user_data) {
        if (!message) return;
        (*static_cast<MidiInputCallback*>(user_data))(delta_seconds * 1e6,
                                                       std::span<const std::uint8_t>(*message));
    }

private:
    std::unique_ptr<RtMidiIn> in_;
    std::unique_ptr<bool> failed_;
    std::unique_ptr<MidiInputCallback> callback_;
};

class RtMidiOutputConnection final : public MidiOutputConnection {
public:
    RtMidiOutputConnection(std::unique_ptr<RtMidiOut> out, std::unique_ptr<bool> failed)
        : out_(std::move(out)), failed_(std::move(failed)) {}
    std::unique_ptr<OwnPortRecord> own_port;
    ~RtMidiOutputConnection() override {
        try {
            out_->closePort();
        } catch (const std::exception&) {
        }
    }
    bool send(std::span<const std::uint8_t> bytes) override {
        *failed_ = false;
        try {
            out_->sendMessage(bytes.data(), bytes.size());
        } catch (const std::exception&) {
            return false;
        }
        return !*failed_;
    }

private:
    std::unique_ptr<RtMidiOut> out_;
    std::unique_ptr<bool> failed_;
};

class RtMidiPorts final : public MidiPorts {
public:
    explicit RtMidiPorts(RtMidi::Api api) : api_(api) {}

    bool is_own_input_port(std::size_t port) override {
        const auto name = input_port_name(port);
        return name && std::find(own_->inputs.begin(), own_->inputs.end(), *name) != own_->inputs.end();
    }
    bool is_own_output_port(std::size_t port) override {
        const auto name = output_port_name(port);
        return name && std::find(own_->outputs.begin(), own_->outputs.end(), *name) != own_->outputs.end();
    }

    std::size_t input_port_count() override {
        if (!lister_in()) return 0;
        try {
            return lister_in_->getPortCount();
        } catch (const std::exception&) {
            return 0;
        }
    }
    std::optional<std::string> input_port_name(std::size_t port) override {
        if (!lister_in()) return std::nullopt;
        return name_of(*lister_in_, port);
    }
    std::size_t output_port_count() override {
        if (!lister_out()) return 0;
        try {
            return lister_out_->getPortCount();
        } catch (const std::exception&) {
            return 0;
        }
    }
    std::optional<std::string> output_port_name(std::size_t port) override {
        if (!lister_out()) return std::nullopt;
        return name_of(*lister_out_, port);
    }

    std::unique_ptr<MidiInputConnection> open_input(std::size_t port, const std::string& connection_name,
                                                    MidiInputCallback callback) override {
        if (!lister_in()) return nullptr;
        // The connection's own port appears among the outputs.
        const std::vector<std::string> before = output_names();
        auto failed = std::make_unique<bool>(false);
        auto held = std::make_unique<MidiInputCallback>(std::move(callback));
        try {
            auto in = std::make_unique<RtMidiIn>(api_, connection_name);
            in->setErrorCallback(&note_error, failed.get());
            // Nothing is filtered here: the decoder drops what it does not use.
            in->ignoreTypes(false, false, false);
            in->setCallback(&RtMidiInputConnection::deliver, held.get());
            // Some services "open" a port that is gone without a word: check it is listed.
            if (port >= in->getPortCount()) return nullptr;
            in->openPort(static_cast<unsigned>(port), connection_name);
            if (*failed || !in->isPortOpen()) return nullptr;
            auto connection =
                std::make_unique<RtMidiInputConnection>(std::move(in), std::move(failed), std::move(held));
            connection->own_port = std::make_unique<OwnPortRecord>(
                own_, &OwnPorts::outputs, new_names(before, output_names(), connection_name));
            return connection;
        } catch (const std::exception&) {
            return nullptr;
        }
    }

    std::unique_ptr<MidiOutputConnection> open_output(std::size_t port,
                                                      const std::string& connection_name) override {
        if (!lister_out()) return nullptr;
        // The connection's own port appears among the inputs.
        const std::vector<std::string> before = input_names();
        auto failed = std::make_unique<bool>(false);
        try {
            auto out = std::make_unique<RtMidiOut>(api_, connection_name);
            out->setErrorCallback(&note_error, failed.get());
            if (port >= out->getPortCount()) return nullptr;
            out->openPort(static_cast<unsigned>(port), connection_name);
            if (*failed || !out->isPortOpen()) return nullptr;
            auto connection = std::make_unique<RtMidiOutputConnection>(std::move(out), std::move(failed));
            connection->own_port = std::make_unique<OwnPortRecord>(
                own_, &OwnPorts::inputs, new_names(before, input_names(), connection_name));
            return connection;
        } catch (const std::exception&) {
            return nullptr;
        }
    }

private:
    std::vector<std::string> input_names() {
        std::vector<std::string> names;
        for (std::size_t i = 0, n = input_port_count(); i < n; ++i)
            if (auto name = input_port_name(i)) names.push_back(std::move(*name));
        return names;
    }
    std::vector<std::string> output_names() {
        std::vector<std::string> names;
        for (std::size_t i = 0, n = output_port_count(); i < n; ++i)
            if (auto name = output_port_name(i)) names.push_back(std::move(*name));
        return names;
    }

    template <class Port>
    std::optional<std::string> name_of(Port& lister, std::size_t port) {
        lister_failed_ = false;
        try {
            std::string name = lister.getPortName(static_cast<unsigned>(port));
            if (lister_failed_) return std::nullopt;
            return name;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    // The objects that list the ports, made once: each RtMidi object is a client of the
    // MIDI service, so listing does not open a new one every time.
    RtMidiIn* lister_in() {
        if (!lister_in_ && !in_unavailable_) {
            in_unavailable_ = !service_reachable(api_);
            if (in_unavailable_ || !has_devices(api_, true)) return nullptr;
            try {
                lister_in_ = std::make_unique<RtMidiIn>(api_, "Quorvane");
                lister_in_->setErrorCallback(&note_error, &lister_failed_);
            } catch (const std::exception&) {
                in_unavailable_ = true;
            }
        }
        return lister_in_.get();
    }
    RtMidiOut* lister_out() {
        if (!lister_out_ && !out_unavailable_) {
            out_unavailable_ = !service_reachable(api_);
            if (out_unavailable_ || !has_devices(api_, false)) return nullptr;
            try {
                lister_out_ = std::make_unique<RtMidiOut>(api_, "Quorvane");
                lister_out_->setErrorCallback(&note_error, &lister_failed_);
            } catch (const std::exception&) {
                out_unavailable_ = true;
            }
        }
        return lister_out_.get();
    }

    RtMidi::Api api_;
    std::shared_ptr<OwnPorts> own_ = std::make_shared<OwnPorts>();
    bool lister_failed_ = false;
    bool in_unavailable_ = false, out_unavailable_ = false;
    std::unique_ptr<RtMidiIn> lister_in_;
    std::unique_ptr<RtMidiOut> lister_out_;
};

// The system's own MIDI service: WinMM on Windows, ALSA here. JACK is used only when asked
// for: a controller reaches it through ALSA's bridge, and a JACK server that is slow to
// answer must not hold up the start of the program. When the service cannot be reached
// (no sequencer) no port is listed.
RtMidi::Api system_api() {
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    for (RtMidi::Api api : apis)
        if (api != RtMidi::UNIX_JACK && api != RtMidi::RTMIDI_DUMMY) return api;
    return RtMidi::RTMIDI_DUMMY;
}

MidiPorts* replacement = nullptr;

}  // namespace

void quiet_system_library_messages() {
#if defined(QUORVANE_ALSA) && !defined(_WIN32)
    snd_lib_error_set_handler(&ignore_alsa_error);
#endif
}

std::unique_ptr<MidiPorts> rtmidi_ports(MidiApi api) {
    quiet_system_library_messages();
    return std::make_unique<RtMidiPorts>(api == MidiApi::Jack ? RtMidi::UNIX_JACK : system_api());
}

MidiPorts& system_midi_ports() {
    if (replacement) return *replacement;
    static std::unique_ptr<MidiPorts> system = rtmidi_ports(MidiApi::System);
    return *system;
}

void set_system_midi_ports(MidiPorts* ports) { replacement = ports; }

}  // namespace quorvane::platform
