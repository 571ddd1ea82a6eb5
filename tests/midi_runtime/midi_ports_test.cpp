// The system's MIDI port layer as the program starts it: with or without a sequencer, the
// libraries under it write nothing on the standard error stream, which capture mode keeps
// for its own lines.
#include <gtest/gtest.h>

#include "midi/midi_state.h"
#include "platform/midi_ports.h"

namespace quorvane {
namespace {

TEST(SystemMidiPortsTest, ListingAndOpeningWriteNothingOnStandardError) {
    ::testing::internal::CaptureStderr();
    {
        auto layer = platform::rtmidi_ports(platform::MidiApi::System);
        MidiState midi = MidiState::open(nullptr, std::nullopt, *layer);
        const std::size_t inputs = layer->input_port_count();
        EXPECT_FALSE(layer->open_input(inputs + 3, "Quorvane", [](double, std::span<const std::uint8_t>) {}));
        EXPECT_FALSE(layer->open_output(layer->output_port_count() + 3, "Quorvane"));
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace quorvane
