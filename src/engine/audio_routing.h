#pragma once
// Where the master, the headphones and the input go. Devices are named by the device
// layer's identifier text, never by their shown names.
#include <cstddef>
#include <optional>
#include <string>

namespace quorvane {

struct AudioRouting {
    // Absent: the system's default output.
    std::optional<std::string> output;
    // 0-based pair: the master goes to channels 2p+1 and 2p+2 (counted from 1).
    std::size_t master_pair = 0;
    // Absent: no headphones. Empty: another pair of the master device. Else a second device.
    std::optional<std::string> headphones;
    std::size_t headphone_pair = 0;
    // Absent: no input. Empty: the system's default input. Else an input device.
    std::optional<std::string> input;
    std::size_t input_channel = 0;
    bool input_stereo = false;

    bool operator==(const AudioRouting&) const = default;
};

}  // namespace quorvane
