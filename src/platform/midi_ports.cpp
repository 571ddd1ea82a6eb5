#include "platform/midi_ports.h"

#include <RtMidi.h>

#include <exception>
#include <vector>

namespace quorvane::platform {
namespace {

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
            return std::make_unique<RtMidiInputConnection>(std::move(in), std::move(failed), std::move(held));
        } catch (const std::exception&) {
            return nullptr;
        }
    }

    std::unique_ptr<MidiOutputConnection> open_output(std::size_t port,
                                                      const std::string& connection_name) override {
        auto failed = std::make_unique<bool>(false);
        try {
            auto out = std::make_unique<RtMidiOut>(api_, connection_name);
            out->setErrorCallback(&note_error, failed.get());
            if (port >= out->getPortCount()) return nullptr;
            out->openPort(static_cast<unsigned>(port), connection_name);
            if (*failed || !out->isPortOpen()) return nullptr;
            return std::make_unique<RtMidiOutputConnection>(std::move(out), std::move(failed));
        } catch (const std::exception&) {
            return nullptr;
        }
    }

private:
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

std::unique_ptr<MidiPorts> rtmidi_ports(MidiApi api) {
    return std::make_unique<RtMidiPorts>(api == MidiApi::Jack ? RtMidi::UNIX_JACK : system_api());
}

MidiPorts& system_midi_ports() {
    if (replacement) return *replacement;
    static std::unique_ptr<MidiPorts> system = rtmidi_ports(MidiApi::System);
    return *system;
}

void set_system_midi_ports(MidiPorts* ports) { replacement = ports; }

}  // namespace quorvane::platform
